// What a cloud backup holds and how it travels: the payload built from the page's data, sealed
// (gzip where the platform offers it, padded to 1 KiB) under a key of its own, the change hash
// that spares uploads of an unchanged setup, the reading and filtering of a downloaded payload,
// and the plan of restoring it on this computer. The texts of the service's failures live here too.
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { planBackupMerge, summarizeBackup, addedSecrets, type BackupSummary } from "../../state/model/backupPlan";
import { stripSecrets } from "../../state/model/secrets";
import type { SavedHost } from "../../hosts/model/normalise";
import { LABELS, canonicalJson, framed, fromUtf8, toBase64url, utf8 } from "./encoding";
import { MailboxError } from "./mailboxClient";

// Where this computer keeps its backup slot, its kept keys and its last run.
export const CLOUD_BACKUP_RECORD = "quenvel_cloud_backup_v1";
import { openString, pad, sealString, unpad } from "./sealing";
import { BackupDamagedError } from "./backupKeys";

export const PAYLOAD_BLOCK = 1024;

export type Compression = "gzip" | "none";

export interface BackupMeta {
  format: number;
  createdAt: number;
  compression: Compression | string;
}

export interface PayloadVault {
  hosts: Record<string, unknown>;
  apiKeys: Record<string, string>;
  items: unknown[];
  sync?: Record<string, string>;
}

export interface BackupPayload {
  app: "quenvel";
  kind: "cloud-backup";
  version: 1;
  createdAt: string;
  hosts: Record<string, unknown>[];
  snippets: Record<string, unknown>[];
  settings: Record<string, unknown>;
  workspaces: Record<string, unknown>[];
  activeWorkspaceId?: string;
  localProjects: Record<string, unknown>[];
  vault: PayloadVault;
  sync?: { v: 1; space: unknown };
  syncClosed?: true;
}

export interface PayloadSources {
  hosts: readonly unknown[];
  snippets: readonly unknown[];
  settings: Record<string, unknown>;
  workspaces: readonly unknown[];
  activeWorkspaceId?: string;
  localProjects: readonly unknown[];
  vault: { hosts: Record<string, unknown>; apiKeys: Record<string, string>; items: unknown[]; sync?: Record<string, string> };
  // What the account link adds: the sync space, or that signing in to sync is closed.
  sync?: { v: 1; space: unknown } | { closed: true };
}

export const PENDING_SECRET = "cloud-backup.pending";
export const STATE_SECRET = "cloud-backup.state";

export const groupOf = (key: string) => key.split(".")[0];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";

// The vault's sync secrets that travel: never device sync's own keys, never a half-done set-up.
export function travellingSecrets(sync: Record<string, unknown> | undefined): Record<string, string> | undefined {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(sync ?? {})) if (isText(v) && groupOf(k) !== "device-sync" && k !== PENDING_SECRET) out[k] = v;
  return Object.keys(out).length ? out : undefined;
}

export function buildPayload(src: PayloadSources, now: Date = new Date()): BackupPayload {
  const sync = travellingSecrets(src.vault.sync);
  const payload: BackupPayload = {
    app: "quenvel",
    kind: "cloud-backup",
    version: 1,
    createdAt: now.toISOString(),
    hosts: structuredClone(src.hosts as Record<string, unknown>[]).map((h) => stripSecrets(h)),
    snippets: structuredClone(src.snippets as Record<string, unknown>[]),
    settings: structuredClone(src.settings),
    workspaces: (src.workspaces as Record<string, unknown>[]).map((w) => {
      const copy: Record<string, unknown> = { ...structuredClone(w), sessionIds: [] };
      delete copy.activeSessionId;
      return copy;
    }),
    activeWorkspaceId: src.activeWorkspaceId,
    localProjects: structuredClone(src.localProjects as Record<string, unknown>[]),
    vault: { hosts: structuredClone(src.vault.hosts), apiKeys: { ...src.vault.apiKeys }, items: structuredClone(src.vault.items), ...(sync ? { sync } : {}) },
  };
  if (src.sync && "closed" in src.sync) payload.syncClosed = true;
  else if (src.sync) payload.sync = src.sync;
  return payload;
}

// ---- keys of the payload ----

export const payloadKey = (dataKey: Uint8Array) => hkdf(sha256, dataKey, utf8(LABELS.backup), utf8(LABELS.payloadInfo), 32);

export function changeHash(dataKey: Uint8Array, payload: BackupPayload): string {
  const key = hkdf(sha256, dataKey, utf8(LABELS.backup), utf8(LABELS.changeHashInfo), 32);
  return toBase64url(hmac(sha256, key, utf8(canonicalJson({ ...payload, createdAt: "" }))).subarray(0, 18));
}

// ---- compression ----

export interface Codec {
  gzip?: (bytes: Uint8Array) => Promise<Uint8Array>;
  gunzip?: (bytes: Uint8Array) => Promise<Uint8Array>;
}

async function through(bytes: Uint8Array, stream: { readable: ReadableStream<Uint8Array>; writable: WritableStream<BufferSource> }): Promise<Uint8Array> {
  const writer = stream.writable.getWriter();
  // A failure shows on the readable side, where the caller waits.
  writer.write(bytes as BufferSource).then(() => writer.close()).catch(() => {});
  return new Uint8Array(await new Response(stream.readable).arrayBuffer());
}

// The platform's gzip streams, where it has them.
export function platformCodec(): Codec {
  const codec: Codec = {};
  if (typeof CompressionStream === "function") codec.gzip = (b) => through(b, new CompressionStream("gzip"));
  if (typeof DecompressionStream === "function") codec.gunzip = (b) => through(b, new DecompressionStream("gzip"));
  return codec;
}

const dataAad = (meta: BackupMeta, version: number) =>
  framed(LABELS.backupData, String(meta.format), String(version), String(meta.createdAt), String(meta.compression));

export async function sealPayload(dataKey: Uint8Array, payload: BackupPayload, version: number, codec: Codec, now: number = Date.now()): Promise<{ meta: BackupMeta; data: string }> {
  const meta: BackupMeta = { format: 1, createdAt: now, compression: codec.gzip ? "gzip" : "none" };
  const plain = utf8(JSON.stringify(payload));
  const body = codec.gzip ? await codec.gzip(plain) : plain;
  return { meta, data: sealString(payloadKey(dataKey), pad(body, PAYLOAD_BLOCK), dataAad(meta, version)) };
}

export const DECRYPT_FAILED = "The backup could not be decrypted: it is damaged or was changed.";

export async function openPayload(dataKey: Uint8Array, meta: unknown, data: unknown, version: number, codec: Codec): Promise<BackupPayload> {
  const m = isObject(meta) ? (meta as unknown as BackupMeta) : ({} as BackupMeta);
  if (m.format !== 1) throw new BackupDamagedError("This backup was made by a newer version of Quenvel.");
  if ((m.compression !== "gzip" && m.compression !== "none") || !isText(data)) throw new BackupDamagedError(DECRYPT_FAILED);
  let body: Uint8Array;
  try {
    body = unpad(openString(payloadKey(dataKey), data, dataAad(m, version)));
  } catch {
    throw new BackupDamagedError(DECRYPT_FAILED);
  }
  if (m.compression === "gzip") {
    if (!codec.gunzip) throw new BackupDamagedError("This system cannot unpack the backup.");
    try {
      body = await codec.gunzip(body);
    } catch {
      throw new BackupDamagedError(DECRYPT_FAILED);
    }
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(fromUtf8(body));
  } catch {
    parsed = null;
  }
  return readPayload(parsed);
}

// ---- reading a payload ----

export function isPersonalSpaceState(v: unknown): boolean {
  if (!isObject(v)) return false;
  const r = v.roster;
  return (
    v.kind === "personal" &&
    isText(v.mailboxUrl) &&
    isText(v.spaceId) &&
    isText(v.key) &&
    Number.isInteger(v.epoch) &&
    Number.isInteger(v.rosterVersion) &&
    isObject(r) &&
    isObject(r.members)
  );
}

const textValues = (v: unknown): Record<string, string> => {
  const out: Record<string, string> = {};
  if (isObject(v)) for (const [k, x] of Object.entries(v)) if (isText(x)) out[k] = x;
  return out;
};

const listOf = (v: unknown, keep: (x: Record<string, unknown>) => boolean) => (Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => isObject(x) && keep(x)) : []);

export function readPayload(v: unknown): BackupPayload {
  if (!isObject(v)) throw new BackupDamagedError("The backup is damaged.");
  if (v.app !== "quenvel" || v.kind !== "cloud-backup") throw new BackupDamagedError("This is not a Quenvel cloud backup.");
  if (v.version !== 1) throw new BackupDamagedError("This backup was made by a newer version of Quenvel. Update Quenvel and try again.");
  const vault = isObject(v.vault) ? v.vault : {};
  const sync = textValues(vault.sync);
  const out: BackupPayload = {
    app: "quenvel",
    kind: "cloud-backup",
    version: 1,
    createdAt: isText(v.createdAt) ? v.createdAt : "",
    hosts: listOf(v.hosts, (h) => isText(h.id) && isText(h.host)).map((h) => stripSecrets(h)),
    snippets: listOf(v.snippets, (s) => isText(s.id) && isText(s.launchCommand)),
    settings: isObject(v.settings) ? v.settings : {},
    workspaces: listOf(v.workspaces, (w) => isText(w.id) && isText(w.name) && isText(w.layoutMode)),
    activeWorkspaceId: isText(v.activeWorkspaceId) ? v.activeWorkspaceId : undefined,
    localProjects: listOf(v.localProjects, (p) => isText(p.path) && p.path.trim() !== ""),
    vault: {
      hosts: isObject(vault.hosts) ? vault.hosts : {},
      apiKeys: textValues(vault.apiKeys),
      items: Array.isArray(vault.items) ? vault.items : [],
      ...(Object.keys(sync).length ? { sync } : {}),
    },
  };
  if (isObject(v.sync) && v.sync.v === 1 && isPersonalSpaceState(v.sync.space)) out.sync = { v: 1, space: v.sync.space };
  else if (v.syncClosed === true) out.syncClosed = true;
  return out;
}

export interface PayloadSummary extends BackupSummary {
  workspaces: number;
  projects: number;
  keyGroups: string[];
}

export function summarizePayload(p: BackupPayload): PayloadSummary {
  const groups = [...new Set(Object.keys(p.vault.sync ?? {}).map(groupOf))].filter((g) => g !== "device-sync").sort();
  return {
    ...summarizeBackup({ hosts: p.hosts, snippets: p.snippets, settings: p.settings, vault: p.vault }),
    settings: Object.keys(p.settings).length > 0,
    workspaces: p.workspaces.length,
    projects: p.localProjects.length,
    keyGroups: groups,
  };
}

// ---- the restore plan ----

export type RestoreMode = "replace" | "merge";

export interface HereData {
  hosts: readonly SavedHost[];
  snippets: readonly Record<string, unknown>[];
  workspaces: readonly Record<string, unknown>[];
  activeWorkspaceId?: string;
  localProjects: readonly Record<string, unknown>[];
  vault: PayloadVault;
}

export interface RestorePlan {
  mode: RestoreMode;
  hosts: SavedHost[];
  snippets: Record<string, unknown>[];
  settings?: Record<string, unknown>;
  workspaces: Record<string, unknown>[];
  activeWorkspaceId?: string;
  localProjects: Record<string, unknown>[];
  vault: PayloadVault;
  vaultMode: "overwrite" | "merge";
  counts: {
    hostsAdded: number;
    hostsRemoved: number;
    hostsSkipped: number;
    hostsAfter: number;
    snippets: number;
    vaultItems: number;
    apiKeys: number;
    workspaces: number;
    projects: number;
  };
}

const projectKey = (p: Record<string, unknown>) => String(p.path).replace(/[\\/]+$/, "").toLowerCase();
const hasSessions = (w: Record<string, unknown>) => Array.isArray(w.sessionIds) && w.sessionIds.length > 0;

export function planCloudRestore(payload: BackupPayload, here: HereData, mode: RestoreMode, keepBackingUp: boolean): RestorePlan {
  const sync: Record<string, string> = {};
  for (const [k, v] of Object.entries(payload.vault.sync ?? {})) {
    const g = groupOf(k);
    if (g === "device-sync" || here.vault.sync?.[k] !== undefined || (!keepBackingUp && g === "cloud-backup")) continue;
    sync[k] = v;
  }
  const seen = new Set(here.localProjects.map(projectKey));
  const addedProjects = payload.localProjects.filter((p) => {
    const k = projectKey(p);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
  const localProjects = [...here.localProjects, ...addedProjects];
  const withSync = (v: Omit<PayloadVault, "sync">): PayloadVault => (Object.keys(sync).length ? { ...v, sync } : v);
  const hereWorkspaceIds = new Set(here.workspaces.map((w) => w.id));

  if (mode === "replace") {
    const backupIds = new Set(payload.hosts.map((h) => h.id));
    const hereIds = new Set(here.hosts.map((h) => h.id));
    const wsIds = new Set(payload.workspaces.map((w) => w.id));
    const workspaces = payload.workspaces.length
      ? [...payload.workspaces, ...here.workspaces.filter((w) => !wsIds.has(w.id) && hasSessions(w))]
      : [...here.workspaces];
    const hereKeys = here.vault.apiKeys;
    const hereItems = new Set(here.vault.items.map((i) => (isObject(i) ? i.id : undefined)));
    return {
      mode,
      hosts: payload.hosts as SavedHost[],
      snippets: payload.snippets,
      settings: payload.settings,
      workspaces,
      activeWorkspaceId: payload.workspaces.length ? (payload.activeWorkspaceId ?? here.activeWorkspaceId) : here.activeWorkspaceId,
      localProjects,
      vault: withSync({ hosts: payload.vault.hosts, apiKeys: payload.vault.apiKeys, items: payload.vault.items }),
      vaultMode: "overwrite",
      counts: {
        hostsAdded: payload.hosts.filter((h) => !hereIds.has(h.id as string)).length,
        hostsRemoved: here.hosts.filter((h) => !backupIds.has(h.id)).length,
        hostsSkipped: 0,
        hostsAfter: payload.hosts.length,
        snippets: payload.snippets.length,
        vaultItems: payload.vault.items.filter((i) => !(isObject(i) && hereItems.has(i.id))).length + Object.keys(payload.vault.hosts).length,
        apiKeys: Object.keys(payload.vault.apiKeys).filter((k) => hereKeys[k] !== payload.vault.apiKeys[k]).length,
        workspaces: payload.workspaces.filter((w) => !hereWorkspaceIds.has(w.id)).length,
        projects: addedProjects.length,
      },
    };
  }

  const merge = planBackupMerge(
    { app: "quenvel", version: 1, createdAt: payload.createdAt, hosts: payload.hosts, snippets: payload.snippets, settings: payload.settings, vault: payload.vault },
    { hosts: here.hosts, snippets: here.snippets, vault: here.vault },
  );
  const newWorkspaces = payload.workspaces.filter((w) => !hereWorkspaceIds.has(w.id));
  return {
    mode,
    hosts: [...here.hosts, ...merge.hosts],
    snippets: [...here.snippets, ...merge.snippets],
    workspaces: [...here.workspaces, ...newWorkspaces],
    activeWorkspaceId: here.activeWorkspaceId,
    localProjects,
    vault: withSync({ hosts: merge.vault.hosts, apiKeys: merge.vault.apiKeys as Record<string, string>, items: merge.vault.items }),
    vaultMode: "merge",
    counts: {
      hostsAdded: merge.hosts.length,
      hostsRemoved: 0,
      hostsSkipped: merge.skippedHosts,
      hostsAfter: here.hosts.length + merge.hosts.length,
      snippets: merge.snippets.length,
      vaultItems: addedSecrets(merge),
      apiKeys: Object.keys(merge.vault.apiKeys).length,
      workspaces: newWorkspaces.length,
      projects: addedProjects.length,
    },
  };
}

// ---- texts ----

export function errorText(e: unknown): string {
  if (e instanceof MailboxError) {
    const body = isObject(e.body) ? e.body : {};
    switch (e.code) {
      case "network":
        return "Could not reach the backup server. Check your connection.";
      case "clock":
        return "This computer's clock is off by more than 5 minutes. Correct it and try again.";
      case "rate_limited":
        return isText(body.message) && body.message ? body.message : "Too many requests. Wait a while and try again.";
      case "bad_code": {
        const left = Number(body.attemptsLeft);
        return left > 0
          ? `That code is wrong or has expired (${left} ${left === 1 ? "try" : "tries"} left).`
          : "That code is wrong or has expired. Request a new one.";
      }
      case "bad_token":
        return "The email check expired. Request a new code.";
      case "not_mailbox":
        return "That address is not a Quenvel mailbox.";
      case "not_found":
        if (/no backup/i.test(e.message)) return "There is no cloud backup for this email address.";
    }
    return e.message;
  }
  return e instanceof Error ? e.message : String(e);
}

export const LOST_ACCESS_TEXTS = {
  replaced:
    "The account keys were replaced on another computer, so this one no longer backs up. Sign in again here with the new Emergency Kit. (Setting up again here instead takes the account over and signs the other computers out.)",
  replacedPending:
    "Setting up the new account keys isn’t finished on this computer, so nothing is backed up. Open Cloud sync and backup to save the new Emergency Kit and finish.",
  deleted: "The cloud backup was deleted. Set it up again to keep backing up.",
} as const;

export function lostAccessText(kind: "replaced" | "deleted", pendingSetup: boolean): string {
  if (kind === "deleted") return LOST_ACCESS_TEXTS.deleted;
  return pendingSetup ? LOST_ACCESS_TEXTS.replacedPending : LOST_ACCESS_TEXTS.replaced;
}

export const kitIdOf = (email: string, secretKeyRefText: string) => email.trim().toLowerCase() + " " + secretKeyRefText;
