// What device sync reads from and writes to this page: saved hosts, snippets, the synced
// settings groups and, while it is open, the vault. Device-local host fields and host secrets
// never leave the device; team items are the teams' own.
import type { SavedHost } from "../../hosts/model/normalise";
import type { Snippet } from "../../tools/store/snippetsSlice";
import type { HostCredentials, VaultItem } from "../../vault/model/data";
import type { SyncedChanges, VaultContents } from "../../vault/store/credentialVault";
import { SETTINGS_GROUPS, categoryOf, conflictLabel, type SyncCategory } from "../model/deviceSyncModel";
import type { Change, Conflict, SyncAdapter } from "../model/syncEngine";

const KEPT_OFF_HOSTS = ["privateKeyPath", "password", "privateKey", "privateKeyPassphrase"] as const;
const COPY_FIELDS: Record<VaultItem["kind"], readonly (keyof VaultItem)[]> = {
  ssh_key: ["privateKey", "passphrase", "publicKey", "certificate", "notes"],
  password: ["username", "password", "notes"],
};
export const MAX_CONFLICTS = 50;

export interface ConflictEntry {
  id: string;
  label: string;
  at: number;
  kept: "this device" | "other device";
  copyName?: string;
}

// The page as the adapter sees it; the service passes the real stores, tests plain objects.
export interface SyncSources {
  savedHosts(): SavedHost[];
  snippets(): Snippet[];
  settings(): Record<string, unknown>;
  applySyncedState(state: { savedHosts?: unknown[]; snippets?: unknown[] }): void;
  updateSettings(patch: Record<string, unknown>): void;
  vault: {
    isLocked(): boolean;
    exportContents(): VaultContents | null;
    applySyncedChanges(changes: SyncedChanges): Promise<void>;
    saveItem(input: Partial<VaultItem> & { kind: VaultItem["kind"] }): Promise<VaultItem>;
  };
  excluded(category: SyncCategory): boolean;
  now(): number;
}

const deepCopy = <T>(v: T): T => structuredClone(v);

export function includesKey(src: SyncSources, key: string): boolean {
  const c = categoryOf(key);
  if (!c) return false;
  if (c === "vault" && src.vault.isLocked()) return false;
  return !src.excluded(c);
}

export function collectRecords(src: SyncSources): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const h of src.savedHosts()) {
    const v: Record<string, unknown> = deepCopy(h);
    for (const f of KEPT_OFF_HOSTS) delete v[f];
    out["host:" + h.id] = v;
  }
  for (const s of src.snippets()) out["snippet:" + s.id] = deepCopy(s);
  const settings = src.settings();
  for (const [group, members] of Object.entries(SETTINGS_GROUPS)) {
    const v: Record<string, unknown> = {};
    for (const m of members) if (settings[m] !== undefined) v[m] = deepCopy(settings[m]);
    if (Object.keys(v).length) out["setting:" + group] = v;
  }
  const vault = src.vault.isLocked() ? null : src.vault.exportContents();
  if (vault) {
    for (const item of vault.items) out["vault-item:" + item.id] = item;
    for (const [id, c] of Object.entries(vault.hosts)) {
      if (c.password !== undefined || c.privateKey !== undefined || c.privateKeyPassphrase !== undefined) out["vault-host:" + id] = c;
    }
    for (const [name, key] of Object.entries(vault.apiKeys)) if (key) out["vault-apikey:" + name] = key;
  }
  return Object.fromEntries(Object.entries(out).filter(([k]) => includesKey(src, k)));
}

const rest = (key: string) => key.slice(key.indexOf(":") + 1);

export async function applyChanges(src: SyncSources, changes: Change[]): Promise<void> {
  const hosts = new Map(src.savedHosts().map((h) => [h.id, h]));
  const snippets = new Map(src.snippets().map((s) => [s.id, s]));
  let hostsMoved = false;
  let snippetsMoved = false;
  const settings: Record<string, unknown> = {};
  const vault: Required<SyncedChanges> = { upsertItems: [], removeItems: [], hosts: {}, apiKeys: {} };
  let vaultMoved = false;
  for (const { key, value } of changes) {
    const id = rest(key);
    const gone = value === null || value === undefined;
    if (key.startsWith("host:")) {
      if (gone) hosts.delete(id);
      else hosts.set(id, { ...(value as SavedHost), id });
      hostsMoved = true;
    } else if (key.startsWith("snippet:")) {
      if (gone) snippets.delete(id);
      else snippets.set(id, { ...(value as Snippet), id });
      snippetsMoved = true;
    } else if (key.startsWith("setting:")) {
      for (const m of SETTINGS_GROUPS[id] ?? []) settings[m] = gone ? undefined : (value as Record<string, unknown>)[m];
    } else if (key.startsWith("vault-item:")) {
      if (gone) vault.removeItems.push(id);
      else vault.upsertItems.push({ ...(value as VaultItem), id });
      vaultMoved = true;
    } else if (key.startsWith("vault-host:")) {
      vault.hosts[id] = gone ? null : (value as HostCredentials);
      vaultMoved = true;
    } else if (key.startsWith("vault-apikey:")) {
      vault.apiKeys[id] = gone ? null : value;
      vaultMoved = true;
    }
  }
  if (hostsMoved || snippetsMoved) {
    src.applySyncedState({
      ...(hostsMoved ? { savedHosts: [...hosts.values()] } : {}),
      ...(snippetsMoved ? { snippets: [...snippets.values()] } : {}),
    });
  }
  if (Object.keys(settings).length) src.updateSettings(settings);
  if (vaultMoved) await src.vault.applySyncedChanges(vault);
}

// Every conflict of a synced category is listed; a vault item whose edit lost is also kept as a
// copy, so no secret is lost.
export async function conflictEntries(src: SyncSources, conflicts: Conflict[]): Promise<ConflictEntry[]> {
  const hostName = (id: string) => {
    const h = src.savedHosts().find((x) => x.id === id);
    return h ? h.name || h.host : undefined;
  };
  const entries: ConflictEntry[] = [];
  for (const c of conflicts) {
    const kept = c.winner === "local" ? "this device" : "other device";
    const winning = c.winner === "local" ? c.local : c.remote;
    const losing = c.winner === "local" ? c.remote : c.local;
    const entry: ConflictEntry = { id: c.key + "@" + c.remoteAt, label: conflictLabel(c.key, winning ?? losing, hostName(rest(c.key))), at: src.now(), kept };
    if (c.key.startsWith("vault-item:") && losing && typeof losing === "object" && !src.vault.isLocked()) {
      const lost = losing as VaultItem;
      const copy: Partial<VaultItem> & { kind: VaultItem["kind"] } = { kind: lost.kind, name: lost.name + " (conflict copy)" };
      for (const f of COPY_FIELDS[lost.kind] ?? []) if (lost[f] !== undefined) (copy as Record<string, unknown>)[f] = lost[f];
      try {
        await src.vault.saveItem(copy);
        entry.copyName = copy.name;
      } catch (e) {
        console.warn("Could not save the conflicting vault item", e);
      }
    }
    entries.push(entry);
  }
  return entries;
}

export function deviceSyncAdapter(src: SyncSources, onEntries: (entries: ConflictEntry[]) => void): SyncAdapter {
  return {
    includes: (key) => includesKey(src, key),
    collect: () => collectRecords(src),
    apply: (changes) => applyChanges(src, changes),
    onConflict: async (conflicts) => onEntries(await conflictEntries(src, conflicts)),
  };
}
