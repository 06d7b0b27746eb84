// Cloud backup's service: the account found by e-mail, its keys in the vault, the backup run
// with its optimistic versions, key and address changes, restoring on a new computer, and the
// status the windows and the cloud status summary read.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn, setServiceEnabled } from "../../shell/store/services";
import { persistence } from "../../state/store/persistence";
import { pageVault } from "../../vault/store/pageVault";
import { META_KEY } from "../../vault/store/credentialVault";
import type { SavedHost } from "../../hosts/model/normalise";
import { LABELS, MailboxClient, MailboxError, fromBase64url, principalIdOf, randomBytes, resolveMailboxUrl, toBase64url, type MailboxAuth } from "../model/mailboxClient";
import {
  BackupDamagedError,
  DEFAULT_BACKUP_KDF,
  checkSecretKey,
  keyFileSecretKeyRef,
  makePasswordBox,
  makePhraseBox,
  newPhrase,
  newSecretKey,
  newSlotKey,
  openWithPassword,
  openWithPhrase,
  parseKeyFile,
  secretKeyRef,
  slotPublicKey,
  unwrapSecretKeyBox,
  wrapWithSecretKey,
  type KeyFile,
  type Progress,
  type SecretKey,
} from "../model/backupKeys";
import {
  CLOUD_BACKUP_RECORD,
  PENDING_SECRET,
  STATE_SECRET,
  buildPayload,
  changeHash,
  errorText,
  isPersonalSpaceState,
  kitIdOf,
  lostAccessText,
  openPayload,
  planCloudRestore,
  platformCodec,
  sealPayload,
  summarizePayload,
  type BackupPayload,
  type Codec,
  type PayloadSummary,
  type RestoreMode,
  type RestorePlan,
} from "../model/backupPayload";
import { DEFAULT_MAILBOX_URL, syncSettings } from "./deviceSyncService";
import { cloudDialogs } from "./cloudWindows";
import { publishBackupStatus } from "./cloudStatus";

export { errorText } from "../model/backupPayload";
export * from "../model/backupKeys";

export const LOCAL_KEY = CLOUD_BACKUP_RECORD;
const SERVICE = "cloud-backup";
export const LOCKED_TEXT = "Unlock the vault first. Backup keys are kept in the vault.";
export const NO_MASTER_TEXT = "Cloud backup needs a master password on the vault.";
export const NOT_MASTER_TEXT = "That is not the vault’s master password.";
export const NOT_LISTED_TEXT = "The backup was uploaded, but the server doesn’t list it. Press Back up now to try again.";
export const SECRET_KEY_MISSING_TEXT = "The Secret Key of this backup is missing on this computer.";
const CONFLICT_RETRIES = 2;

// What new key files and uploads use; tests lighten the derivation.
export const cloudBackupOptions: { kdf: { m: number; t: number; p: number }; codec: () => Codec } = {
  kdf: { ...DEFAULT_BACKUP_KDF },
  codec: platformCodec,
};

// ---- settings and the mailbox ----

export interface CloudBackupSettings {
  mailboxUrl?: string;
  auto?: boolean;
}

export function cloudSettings(): CloudBackupSettings {
  const c = useTerminalStore.getState().settings.cloudBackup;
  return c && typeof c === "object" ? (c as CloudBackupSettings) : {};
}

export function updateCloudSettings(patch: Partial<CloudBackupSettings>): void {
  const next: Record<string, unknown> = { ...cloudSettings(), ...patch };
  for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
  useTerminalStore.getState().updateSettings({ cloudBackup: next } as never);
}

export function backupMailboxUrl(address?: string): string {
  return resolveMailboxUrl("cloudBackup", [address, cloudSettings().mailboxUrl, syncSettings().mailboxUrl, DEFAULT_MAILBOX_URL]);
}

// The address used when none is set for the backup: device sync's, else the built-in one.
export function defaultBackupMailbox(): string {
  try {
    return resolveMailboxUrl("cloudBackup", [syncSettings().mailboxUrl, DEFAULT_MAILBOX_URL]);
  } catch {
    return "";
  }
}

const isAutomatic = () => isServiceOn(SERVICE) && cloudSettings().auto !== false;

// ---- secrets in the vault ----

export interface CloudBackupSecrets {
  v: 1;
  email: string;
  mailboxUrl: string;
  slotId: string;
  signSecret: string;
  dataKey: string;
  keys: string;
  secretKey?: string;
  keysRev: number;
  vaultSalt?: string;
}

export interface PendingSetup {
  secrets: CloudBackupSecrets;
  phrase: string;
  existingVersion: number;
  keepInSync?: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function validSecrets(v: unknown): v is CloudBackupSecrets {
  return isObject(v) && v.v === 1 && typeof v.slotId === "string" && typeof v.dataKey === "string" && typeof v.signSecret === "string" && typeof v.keys === "string";
}

function readSecret<T>(key: string, valid: (v: unknown) => v is T): T | null {
  const v = pageVault();
  if (v.isLocked()) return null;
  try {
    const parsed = JSON.parse(v.getSyncSecret(key) ?? "null");
    return valid(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

export function loadSecrets(): CloudBackupSecrets | null {
  return readSecret(STATE_SECRET, validSecrets);
}

export function loadPendingSetup(): PendingSetup | null {
  return readSecret(PENDING_SECRET, (v): v is PendingSetup => isObject(v) && validSecrets(v.secrets) && typeof v.phrase === "string");
}

async function storeSecrets(s: CloudBackupSecrets): Promise<void> {
  await pageVault().setSyncSecrets({ [STATE_SECRET]: JSON.stringify(s) });
}

export async function discardPendingSetup(): Promise<void> {
  if (!pageVault().isLocked()) await pageVault().setSyncSecrets({ [PENDING_SECRET]: null });
  refreshStatus();
}

// The salt of the vault's master password, as its header holds it.
function currentVaultSalt(): string | undefined {
  try {
    const meta = JSON.parse(localStorage.getItem(META_KEY) ?? "null");
    return meta?.mode === "encrypted" && typeof meta.salt === "string" ? meta.salt : undefined;
  } catch {
    return undefined;
  }
}

const hasMasterPassword = () => pageVault().getVaultState().mode === "encrypted";

function requireReady(): void {
  if (pageVault().isLocked()) throw new Error(LOCKED_TEXT);
  if (!hasMasterPassword()) throw new Error(NO_MASTER_TEXT);
}

function authOf(s: CloudBackupSecrets): MailboxAuth {
  const signSecret = fromBase64url(s.signSecret);
  return { spaceId: s.slotId, principalId: principalIdOf(slotPublicKey(signSecret)), signSecret, prefix: LABELS.backup };
}

const clientOf = (s: CloudBackupSecrets) => new MailboxClient(s.mailboxUrl, authOf(s));

// The Secret Key held here when it parses and is the one the key file names.
function heldSecretKey(s: CloudBackupSecrets, keys: KeyFile): SecretKey | null {
  if (!s.secretKey) return null;
  const r = checkSecretKey(s.secretKey);
  if (!r.ok) return null;
  return keys.v === 2 && keys.password.secretKey === secretKeyRef(r.secretKey.id) ? r.secretKey : null;
}

export function kitIdOfSecrets(s: CloudBackupSecrets): string | undefined {
  try {
    const ref = keyFileSecretKeyRef(parseKeyFile(s.keys));
    return ref ? kitIdOf(s.email, ref) : undefined;
  } catch {
    return undefined;
  }
}

// ---- the local record ----

export interface LocalBackupState {
  slotId?: string;
  version?: number;
  lastHash?: string;
  lastBackupAt?: number;
  lastSize?: number;
  lastCheckAt?: number;
  versions?: BackupVersion[];
  lastError?: { at: number; text: string };
  pendingSince?: number;
  lostAccess?: "replaced" | "deleted";
  kitNotice?: { id: string; reason: "secret-key" | "email" };
  linkReplace?: boolean;
}

export interface BackupVersion {
  version: number;
  size: number;
  createdAt: number;
}

export function readLocal(): LocalBackupState {
  try {
    const v = JSON.parse(localStorage.getItem(LOCAL_KEY) ?? "null");
    return isObject(v) ? (v as LocalBackupState) : {};
  } catch {
    return {};
  }
}

function writeLocal(patch: Partial<LocalBackupState> | null): void {
  if (patch === null) localStorage.removeItem(LOCAL_KEY);
  else {
    const next: Record<string, unknown> = { ...readLocal(), ...patch };
    for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
    localStorage.setItem(LOCAL_KEY, JSON.stringify(next));
  }
  refreshStatus();
}

function noteKit(s: CloudBackupSecrets, reason: "secret-key" | "email"): void {
  const id = kitIdOfSecrets(s);
  if (id) writeLocal({ kitNotice: { id, reason } });
}

// ---- status ----

export type BackupStatusName = "not-set-up" | "locked" | "ready" | "no-master-password";

export interface Confirmation {
  version: number;
  size: number;
  createdAt: number;
  versions: number;
  checkedAt: number;
}

export interface CloudBackupState {
  status: BackupStatusName;
  busy: boolean;
  email?: string;
  mailboxUrl?: string;
  versions: BackupVersion[];
  version?: number;
  lastBackupAt?: number;
  lastSize?: number;
  lastCheckAt?: number;
  pending: boolean;
  lastError?: { at: number; text: string };
  lostAccess?: "replaced" | "deleted";
  passwordStale: boolean;
  secretKeyMissing: boolean;
  kitNotice?: { id: string; reason: "secret-key" | "email" };
  setupUnfinished: boolean;
  confirmation: Confirmation | null;
  error: string | null;
}

export const useCloudBackup = create<CloudBackupState>(() => ({
  status: "not-set-up",
  busy: false,
  versions: [],
  pending: false,
  passwordStale: false,
  secretKeyMissing: false,
  setupUnfinished: false,
  confirmation: null,
  error: null,
}));

const patch = (p: Partial<CloudBackupState>) => useCloudBackup.setState(p);

export function refreshStatus(): void {
  const local = readLocal();
  const vault = pageVault();
  const locked = vault.isLocked();
  const secrets = locked ? null : loadSecrets();
  const pending = locked ? null : loadPendingSetup();
  let status: BackupStatusName;
  if (locked) status = local.slotId ? "locked" : "not-set-up";
  else if (!secrets) status = "not-set-up";
  else status = hasMasterPassword() ? "ready" : "no-master-password";
  let secretKeyMissing = false;
  let kitId: string | undefined;
  if (secrets) {
    try {
      const keys = parseKeyFile(secrets.keys);
      secretKeyMissing = keys.v === 2 && !heldSecretKey(secrets, keys);
    } catch {
      secretKeyMissing = true;
    }
    kitId = kitIdOfSecrets(secrets);
  }
  const salt = currentVaultSalt();
  const same = secrets && local.slotId === secrets.slotId;
  patch({
    status,
    email: secrets?.email ?? pending?.secrets.email,
    mailboxUrl: secrets?.mailboxUrl ?? pending?.secrets.mailboxUrl,
    versions: same ? (local.versions ?? []) : [],
    version: same ? local.version : undefined,
    lastBackupAt: same ? local.lastBackupAt : undefined,
    lastSize: same ? local.lastSize : undefined,
    lastCheckAt: same ? local.lastCheckAt : undefined,
    pending: typeof local.pendingSince === "number",
    lastError: local.lastError,
    lostAccess: local.lostAccess,
    secretKeyMissing,
    passwordStale: !!secrets && (secretKeyMissing || (!!secrets.vaultSalt && !!salt && secrets.vaultSalt !== salt)),
    kitNotice: local.kitNotice && kitId && local.kitNotice.id === kitId ? local.kitNotice : undefined,
    setupUnfinished: !!pending,
  });
}

// A server's failure as the user reads it; the service's own errors keep their kind.
function userFacing(e: unknown): unknown {
  return e instanceof MailboxError ? new Error(errorText(e), { cause: e }) : e;
}

async function friendly<T>(work: Promise<T>): Promise<T> {
  try {
    return await work;
  } catch (e) {
    throw userFacing(e);
  }
}

// Work in progress, counted: a set-up that backs up stays busy until both have ended.
let working = 0;
function setWorking(on: boolean): void {
  working = Math.max(0, working + (on ? 1 : -1));
  patch(on ? { busy: true, error: null } : { busy: working > 0 });
}

async function busy<T>(work: () => Promise<T>): Promise<T> {
  setWorking(true);
  try {
    return await work();
  } catch (e) {
    patch({ error: errorText(e) });
    throw userFacing(e);
  } finally {
    setWorking(false);
  }
}

// ---- hooks of the account link ----

type PayloadSync = () => Promise<{ v: 1; space: unknown } | { closed: true } | undefined> | { v: 1; space: unknown } | { closed: true } | undefined;
let payloadSync: PayloadSync = () => undefined;
let afterKeysChanged: () => Promise<void> = async () => {};

export function setPayloadSync(hook: PayloadSync | null): void {
  payloadSync = hook ?? (() => undefined);
}

export function setAfterKeysChanged(hook: (() => Promise<void>) | null): void {
  afterKeysChanged = hook ?? (async () => {});
}

export function linkReplacePending(): boolean {
  return readLocal().linkReplace === true;
}

export function clearLinkReplace(): void {
  writeLocal({ linkReplace: undefined });
}

// ---- the mailbox's backup endpoints ----

interface KeyReply {
  slot: string;
  version: number;
  existed: boolean;
}

interface LatestReply {
  version: number;
  keys: string;
  meta: unknown;
  data: string;
  versions: BackupVersion[];
}

const tokenHeader = (token: string) => ({ auth: false as const, headers: { "X-Backup-Token": token } });

export async function requestCode(email: string, purpose: "setup" | "restore" | "delete", mailbox?: string): Promise<string> {
  const client = new MailboxClient(backupMailboxUrl(mailbox));
  const reply = await friendly(client.request<{ message?: string }>("POST", "/v1/backup/code", { email: email.trim(), purpose }, { auth: false }));
  return typeof reply?.message === "string" ? reply.message : "";
}

async function verifyCode(client: MailboxClient, email: string, code: string, purpose: string): Promise<string> {
  const reply = await client.request<{ token: string }>("POST", "/v1/backup/verify", { email: email.trim(), code: code.trim(), purpose }, { auth: false });
  return reply.token;
}

function registerKey(client: MailboxClient, token: string, signSecret: Uint8Array): Promise<KeyReply> {
  return client.request<KeyReply>("POST", "/v1/backup/key", { signPub: toBase64url(slotPublicKey(signSecret)) }, tokenHeader(token));
}

// ---- set-up ----

export async function verifySetup(email: string, code: string, password: string, progress?: Progress, mailbox?: string, keepInSync?: boolean): Promise<PendingSetup> {
  return busy(async () => {
    requireReady();
    if (!(await pageVault().verifyMasterPassword(password))) throw new Error(NOT_MASTER_TEXT);
    const url = backupMailboxUrl(mailbox);
    const client = new MailboxClient(url);
    const token = await verifyCode(client, email, code, "setup");
    const dataKey = randomBytes(32);
    const { phrase, entropy } = newPhrase();
    const sk = newSecretKey();
    const inner = await makePasswordBox(dataKey, password, progress, cloudBackupOptions.kdf);
    const keys: KeyFile = { v: 2, password: wrapWithSecretKey(inner, sk), phrase: makePhraseBox(dataKey, entropy) };
    const signSecret = newSlotKey();
    const reg = await registerKey(client, token, signSecret);
    const pending: PendingSetup = {
      secrets: {
        v: 1,
        email: email.trim(),
        mailboxUrl: url,
        slotId: reg.slot,
        signSecret: toBase64url(signSecret),
        dataKey: toBase64url(dataKey),
        keys: JSON.stringify(keys),
        secretKey: sk.text,
        keysRev: Date.now(),
        vaultSalt: currentVaultSalt(),
      },
      phrase,
      existingVersion: reg.version,
      ...(keepInSync === undefined ? {} : { keepInSync }),
    };
    await pageVault().setSyncSecrets({ [PENDING_SECRET]: JSON.stringify(pending) });
    refreshStatus();
    return pending;
  });
}

// Set-ups being finished: their own forced backup is the first with the new keys and the one they
// confirm, so the background uploads nothing until they end.
let finishing = 0;
let waitingForSetups: (() => void)[] = [];

// Resolves once no set-up is being finished: for forced backups that other services schedule.
export function whenSetupsFinished(): Promise<void> {
  if (finishing === 0) return Promise.resolve();
  return new Promise((resolve) => waitingForSetups.push(resolve));
}

export async function finishSetup(pending: PendingSetup): Promise<Confirmation> {
  return busy(async () => {
    requireReady();
    finishing++;
    try {
      await pageVault().setSyncSecrets({ [STATE_SECRET]: JSON.stringify(pending.secrets), [PENDING_SECRET]: null });
      writeLocal(null);
      writeLocal({ slotId: pending.secrets.slotId, version: pending.existingVersion, linkReplace: true });
      try {
        await afterKeysChanged();
      } catch (e) {
        console.warn("The account link after new backup keys failed:", e);
      }
      const outcome = await backupNow({ force: true });
      if (!outcome.ok) throw new Error(outcome.error ?? "Backup failed");
      const reply = await clientOf(pending.secrets).request<{ version: number; versions: BackupVersion[] }>("GET", "/v1/backup/versions");
      const first = reply.versions?.[0];
      if (!first || first.version !== outcome.version) throw new Error(NOT_LISTED_TEXT);
      const checkedAt = Date.now();
      writeLocal({ versions: reply.versions, lastCheckAt: checkedAt });
      const confirmation = { version: first.version, size: first.size, createdAt: first.createdAt * 1000, versions: reply.versions.length, checkedAt };
      patch({ confirmation });
      return confirmation;
    } finally {
      if (--finishing === 0) {
        const waiting = waitingForSetups;
        waitingForSetups = [];
        for (const resolve of waiting) resolve();
      }
    }
  });
}

export function dismissConfirmation(): void {
  patch({ confirmation: null });
}

// ---- the backup run ----

export interface BackupOutcome {
  ok: boolean;
  skipped?: boolean;
  version?: number;
  error?: string;
}

function pageSources() {
  const s = useTerminalStore.getState();
  return {
    hosts: s.savedHosts,
    snippets: s.snippets,
    settings: s.settings as Record<string, unknown>,
    workspaces: s.workspaces as unknown as Record<string, unknown>[],
    activeWorkspaceId: s.activeWorkspaceId,
    localProjects: s.localProjects as unknown as Record<string, unknown>[],
  };
}

async function currentPayload(): Promise<BackupPayload | null> {
  const vault = pageVault().exportFullContents();
  if (!vault) return null;
  let sync;
  try {
    sync = await payloadSync();
  } catch (e) {
    console.warn("The account link's part of the backup failed:", e);
  }
  return buildPayload({ ...pageSources(), vault, sync });
}

function failWith(e: unknown, prefix: string): BackupOutcome {
  const now = Date.now();
  if (e instanceof MailboxError && (e.code === "key_replaced" || e.code === "unknown_backup")) {
    const lostAccess = e.code === "key_replaced" ? "replaced" : "deleted";
    writeLocal({ lostAccess });
    const text = lostAccessText(lostAccess, !!loadPendingSetup());
    patch({ error: text });
    return { ok: false, error: text };
  }
  const text = errorText(e);
  writeLocal({ lastError: { at: now, text } });
  patch({ error: prefix + text });
  return { ok: false, error: prefix + text };
}

// Another computer's newer keys (a new Secret Key or password wrap) from the latest backup.
async function adoptNewerKeys(s: CloudBackupSecrets): Promise<boolean> {
  try {
    const latest = await clientOf(s).request<LatestReply>("GET", "/v1/backup");
    const payload = await openPayload(fromBase64url(s.dataKey), latest.meta, latest.data, latest.version, cloudBackupOptions.codec());
    const theirs = JSON.parse(payload.vault.sync?.[STATE_SECRET] ?? "null");
    if (!validSecrets(theirs) || theirs.slotId !== s.slotId || theirs.dataKey !== s.dataKey) return false;
    if (theirs.keys === s.keys || !(theirs.keysRev > s.keysRev)) return false;
    const keys = parseKeyFile(theirs.keys);
    if (keys.v !== 2 || !heldSecretKey(theirs, keys)) return false;
    const before = kitIdOfSecrets(s);
    const next = { ...s, keys: theirs.keys, secretKey: theirs.secretKey, keysRev: theirs.keysRev };
    await storeSecrets(next);
    if (kitIdOfSecrets(next) !== before) noteKit(next, "secret-key");
    return true;
  } catch (e) {
    console.warn("Could not read newer backup keys:", e);
    return false;
  }
}

async function upgradeFormOne(s: CloudBackupSecrets): Promise<CloudBackupSecrets> {
  const keys = parseKeyFile(s.keys);
  if (keys.v !== 1) return s;
  const sk = newSecretKey();
  const upgraded: KeyFile = { v: 2, password: wrapWithSecretKey(keys.password, sk), phrase: keys.phrase };
  const next = { ...s, keys: JSON.stringify(upgraded), secretKey: sk.text, keysRev: Date.now() };
  await storeSecrets(next);
  noteKit(next, "secret-key");
  cloudDialogs.getState().show("cloudBackup");
  return next;
}

async function runOnce(force: boolean): Promise<BackupOutcome> {
  if (!isServiceOn(SERVICE)) return { ok: false, skipped: true };
  await persistence.whenHydrated();
  refreshStatus();
  let s = loadSecrets();
  if (useCloudBackup.getState().status !== "ready" || !s) return { ok: false, skipped: true };
  // A lost access stops uploads until this computer signs in or sets up again.
  const lost = readLocal();
  if (lost.lostAccess && lost.slotId === s.slotId) return { ok: false, skipped: true, error: lostAccessText(lost.lostAccess, !!loadPendingSetup()) };
  setWorking(true);
  try {
    try {
      const before = s.keys;
      s = await upgradeFormOne(s);
      if (s.keys !== before) force = true;
    } catch (e) {
      return failWith(e, "Backup failed: ");
    }
    const payload = await currentPayload();
    if (!payload) return { ok: false, skipped: true };
    const dataKey = fromBase64url(s.dataKey);
    const hash = changeHash(dataKey, payload);
    const local = readLocal();
    const sameSlot = local.slotId === s.slotId;
    if (!force && sameSlot && local.lastHash === hash) {
      writeLocal({ pendingSince: undefined });
      return { ok: true, skipped: true, version: local.version };
    }
    let base = sameSlot && typeof local.version === "number" ? local.version : 0;
    const client = clientOf(s);
    const codec = cloudBackupOptions.codec();
    for (let retry = 0; ; retry++) {
      const { meta, data } = await sealPayload(dataKey, payload, base + 1, codec);
      try {
        const reply = await client.request<{ version: number; versions: BackupVersion[] }>("PUT", "/v1/backup", { baseVersion: base, keys: s.keys, meta, data });
        const now = Date.now();
        writeLocal({
          slotId: s.slotId,
          version: reply.version,
          lastBackupAt: now,
          lastCheckAt: now,
          lastSize: data.length,
          lastHash: hash,
          versions: reply.versions,
          lastError: undefined,
          pendingSince: undefined,
          lostAccess: undefined,
        });
        return { ok: true, version: reply.version };
      } catch (e) {
        const stored = e instanceof MailboxError && e.code === "conflict" && isObject(e.body) ? e.body.version : undefined;
        if (typeof stored !== "number" || retry >= CONFLICT_RETRIES) throw e;
        if (await adoptNewerKeys(s)) return await runOnce(true);
        base = stored;
      }
    }
  } catch (e) {
    return failWith(e, "Backup failed: ");
  } finally {
    setWorking(false);
  }
}

let running: Promise<BackupOutcome> | null = null;
let queued: Promise<BackupOutcome> | null = null;

// One run at a time: a call during a run shares it; a forced one runs once more after it. Only
// the background asks without force, and it waits while a set-up is being finished.
export function backupNow(options: { force?: boolean } = {}): Promise<BackupOutcome> {
  if (!options.force && finishing > 0) return running ?? Promise.resolve({ ok: false, skipped: true });
  if (!running) {
    running = runOnce(!!options.force).finally(() => (running = null));
    return running;
  }
  if (!options.force) return running;
  queued ??= running
    .catch(() => undefined)
    .then(() => {
      queued = null;
      return backupNow({ force: true });
    });
  return queued;
}

export async function checkBackup(): Promise<BackupOutcome | undefined> {
  if (finishing > 0 || !isServiceOn(SERVICE) || pageVault().isLocked()) return undefined;
  const s = loadSecrets();
  if (!s) return undefined;
  try {
    const reply = await clientOf(s).request<{ version: number; versions: BackupVersion[] }>("GET", "/v1/backup/versions");
    // A set-up that began meanwhile makes and confirms its own backup.
    if (finishing > 0) return undefined;
    const local = readLocal();
    writeLocal({ versions: reply.versions, lastCheckAt: Date.now(), lastError: undefined });
    if (local.slotId === s.slotId && reply.version !== local.version) {
      writeLocal({ version: reply.version });
      await adoptNewerKeys(s);
      return backupNow({ force: true });
    }
    return backupNow();
  } catch (e) {
    if (finishing > 0) return undefined;
    if (e instanceof MailboxError && (e.code === "key_replaced" || e.code === "unknown_backup")) return backupNow({ force: true });
    return failWith(e, "Couldn’t check the backup: ");
  }
}

export async function verifyAccess(): Promise<boolean> {
  const s = loadSecrets();
  if (!s) return false;
  try {
    await clientOf(s).request("GET", "/v1/backup/versions");
    return true;
  } catch (e) {
    if (e instanceof MailboxError && (e.code === "key_replaced" || e.code === "unknown_backup")) return false;
    throw e;
  }
}

export async function readLatestBackup(): Promise<{ payload: BackupPayload; version: number; createdAt: number } | null> {
  const s = loadSecrets();
  if (!s) return null;
  const latest = await clientOf(s).request<LatestReply>("GET", "/v1/backup");
  const payload = await openPayload(fromBase64url(s.dataKey), latest.meta, latest.data, latest.version, cloudBackupOptions.codec());
  return { payload, version: latest.version, createdAt: Number((latest.meta as { createdAt?: number })?.createdAt) || 0 };
}

export function backupDataKey(): Uint8Array | null {
  const s = loadSecrets();
  return s ? fromBase64url(s.dataKey) : null;
}

// ---- key changes ----

function needSecrets(): CloudBackupSecrets {
  const s = loadSecrets();
  if (!s) throw new Error("Cloud backup is not set up on this computer.");
  return s;
}

export async function updatePasswordWrap(password: string, check = true): Promise<void> {
  await busy(async () => {
    requireReady();
    if (check && !(await pageVault().verifyMasterPassword(password))) throw new Error(NOT_MASTER_TEXT);
    const s = needSecrets();
    const keys = parseKeyFile(s.keys);
    const held = heldSecretKey(s, keys);
    const sk = held ?? newSecretKey();
    const inner = await makePasswordBox(fromBase64url(s.dataKey), password, undefined, cloudBackupOptions.kdf);
    const next: CloudBackupSecrets = {
      ...s,
      keys: JSON.stringify({ v: 2, password: wrapWithSecretKey(inner, sk), phrase: keys.phrase } satisfies KeyFile),
      secretKey: sk.text,
      keysRev: Date.now(),
      vaultSalt: currentVaultSalt(),
    };
    await storeSecrets(next);
    if (!held) noteKit(next, "secret-key");
    refreshStatus();
  });
  await backupNow({ force: true });
}

export async function makeNewSecretKey(): Promise<void> {
  await busy(async () => {
    requireReady();
    const s = needSecrets();
    const keys = parseKeyFile(s.keys);
    let inner;
    if (keys.v === 1) inner = keys.password;
    else {
      const held = heldSecretKey(s, keys);
      if (!held) throw new Error(SECRET_KEY_MISSING_TEXT);
      inner = unwrapSecretKeyBox(keys.password, held);
    }
    const sk = newSecretKey();
    const next = { ...s, keys: JSON.stringify({ v: 2, password: wrapWithSecretKey(inner, sk), phrase: keys.phrase } satisfies KeyFile), secretKey: sk.text, keysRev: Date.now() };
    await storeSecrets(next);
    noteKit(next, "secret-key");
  });
  await backupNow({ force: true });
}

export async function makeNewPhrase(): Promise<{ phrase: string; secrets: CloudBackupSecrets }> {
  requireReady();
  let s = needSecrets();
  s = await upgradeFormOne(s);
  const keys = parseKeyFile(s.keys);
  const { phrase, entropy } = newPhrase();
  const next: KeyFile = { ...keys, phrase: makePhraseBox(fromBase64url(s.dataKey), entropy) } as KeyFile;
  return { phrase, secrets: { ...s, keys: JSON.stringify(next), keysRev: Date.now() } };
}

export async function saveNewPhrase(secrets: CloudBackupSecrets): Promise<void> {
  requireReady();
  await storeSecrets(secrets);
  refreshStatus();
  await backupNow({ force: true });
}

export async function changeEmail(email: string, code: string): Promise<void> {
  let old: CloudBackupSecrets | null = null;
  let next: CloudBackupSecrets | null = null;
  await busy(async () => {
    requireReady();
    old = needSecrets();
    const client = new MailboxClient(old.mailboxUrl);
    const token = await verifyCode(client, email, code, "setup");
    const reg = await registerKey(client, token, fromBase64url(old.signSecret));
    next = { ...old, email: email.trim(), slotId: reg.slot };
    await storeSecrets(next);
    writeLocal(null);
    writeLocal({ slotId: reg.slot, version: reg.version });
    noteKit(next, "email");
  });
  const outcome = await backupNow({ force: true });
  if (outcome.ok && old && next && (old as CloudBackupSecrets).slotId !== (next as CloudBackupSecrets).slotId) {
    try {
      await clientOf(old).request("DELETE", "/v1/backup");
    } catch (e) {
      console.warn("Could not remove the backup at the old address:", e);
    }
  }
}

export async function deleteWithCode(code: string): Promise<void> {
  await busy(async () => {
    const s = needSecrets();
    const client = new MailboxClient(s.mailboxUrl);
    const token = await verifyCode(client, s.email, code, "delete");
    await client.request("DELETE", "/v1/backup", undefined, tokenHeader(token));
    await forgetHere();
  });
}

export async function forgetHere(): Promise<void> {
  if (!pageVault().isLocked()) await pageVault().setSyncSecrets({ [STATE_SECRET]: null, [PENDING_SECRET]: null });
  writeLocal(null);
  patch({ confirmation: null, error: null });
}

export async function turnOff(): Promise<void> {
  await forgetHere();
  setServiceEnabled(SERVICE, false);
}

// ---- the Emergency Kit ----

export interface Kit {
  email: string;
  secretKey?: string;
  phrase?: string;
  kitId?: string;
}

export function currentKit(): Kit | null {
  const pending = loadPendingSetup();
  if (pending) return { email: pending.secrets.email, secretKey: pending.secrets.secretKey, phrase: pending.phrase, kitId: kitIdOfSecrets(pending.secrets) };
  const s = loadSecrets();
  return s ? { email: s.email, secretKey: s.secretKey, kitId: kitIdOfSecrets(s) } : null;
}

export function acknowledgeKit(): void {
  writeLocal({ kitNotice: undefined });
}

// ---- restoring ----

export interface OpenedBackup {
  payload: BackupPayload;
  summary: PayloadSummary;
  createdAt: number;
  version: number;
}

export type SyncAuthority =
  | { snapshot: unknown; dataKey: Uint8Array; createdAt: number }
  | { closed: true }
  | { space: unknown; identity: unknown }
  | null;

// What a backup offers for joining sync: the space with its sign-in key, a closed sign-in, or the
// keys of the computer that made an older backup.
export function syncAuthorityOf(payload: BackupPayload, dataKey: Uint8Array, createdAt: number): SyncAuthority {
  if (payload.sync) return { snapshot: payload.sync.space, dataKey, createdAt };
  if (payload.syncClosed) return { closed: true };
  try {
    const space = JSON.parse(payload.vault.sync?.["device-sync.space"] ?? "null");
    const identity = JSON.parse(payload.vault.sync?.["device-sync.identity"] ?? "null");
    if (isPersonalSpaceState(space) && isObject(identity)) return { space, identity };
  } catch {
    // an unreadable legacy entry offers nothing
  }
  return null;
}

// Signing in with the e-mail on a computer, opening the backup, and what it offers.
export class RestoreSession {
  readonly client: MailboxClient;
  email = "";
  private token = "";
  latest: LatestReply | null = null;
  private dataKey: Uint8Array | null = null;
  private typedSecretKey: SecretKey | null = null;
  openedWithPassword: string | null = null;

  constructor(mailbox?: string) {
    this.client = new MailboxClient(backupMailboxUrl(mailbox));
  }

  requestCode(email: string): Promise<string> {
    this.email = email.trim();
    return requestCode(email, "restore", this.client.baseUrl);
  }

  async verify(code: string, email = this.email): Promise<BackupVersion[]> {
    this.email = email.trim();
    this.token = await friendly(verifyCode(this.client, email, code, "restore"));
    this.latest = await friendly(this.client.request<LatestReply>("GET", "/v1/backup", undefined, tokenHeader(this.token)));
    return this.latest.versions ?? [];
  }

  private keys(): KeyFile {
    if (!this.latest) throw new Error("Check the email code first.");
    return parseKeyFile(this.latest.keys);
  }

  keysFormat(): { v: 2; secretKeyId: string } | { v: 1 } {
    const keys = this.keys();
    return keys.v === 2 ? { v: 2, secretKeyId: keys.password.secretKey } : { v: 1 };
  }

  // The data key, from the password (with the Secret Key for keys of form 2) or from the phrase.
  async unlock(secret: { password: string; secretKey?: string; progress?: Progress } | { phrase: string }): Promise<Uint8Array> {
    const keys = this.keys();
    if ("phrase" in secret) {
      this.dataKey = openWithPhrase(keys, secret.phrase);
      this.openedWithPassword = null;
      return this.dataKey;
    }
    let sk: SecretKey | undefined;
    if (keys.v === 2 && secret.secretKey !== undefined && secret.secretKey.trim() !== "") {
      const r = checkSecretKey(secret.secretKey);
      if (!r.ok) throw new Error(r.error);
      sk = r.secretKey;
    }
    this.dataKey = await openWithPassword(keys, secret.password, sk, secret.progress);
    this.typedSecretKey = sk ?? null;
    this.openedWithPassword = secret.password;
    return this.dataKey;
  }

  async open(version?: number): Promise<OpenedBackup> {
    if (!this.dataKey || !this.latest) throw new Error("Open the backup with your master password or recovery phrase first.");
    const reply =
      version === undefined || version === this.latest.version
        ? this.latest
        : await friendly(this.client.request<LatestReply>("GET", `/v1/backup?version=${version}`, undefined, tokenHeader(this.token)));
    const asked = version ?? this.latest.version;
    if (reply.version !== asked) throw new BackupDamagedError("The server answered with another backup version than the one asked for.");
    const payload = await openPayload(this.dataKey, reply.meta, reply.data, reply.version, cloudBackupOptions.codec());
    const createdAt = Number((reply.meta as { createdAt?: number })?.createdAt) || Date.parse(payload.createdAt) || 0;
    return { payload, summary: summarizePayload(payload), createdAt, version: reply.version };
  }

  async syncAuthority(): Promise<SyncAuthority> {
    const { payload, createdAt } = await this.open();
    return syncAuthorityOf(payload, this.dataKey!, createdAt);
  }

  // The secrets with the latest key file, when it holds the same data key and the Secret Key typed here.
  currentKeys(secrets: CloudBackupSecrets): CloudBackupSecrets {
    if (!this.latest || !this.dataKey || secrets.dataKey !== toBase64url(this.dataKey) || !this.typedSecretKey) return secrets;
    try {
      const keys = parseKeyFile(this.latest.keys);
      if (keys.v !== 2 || keys.password.secretKey !== secretKeyRef(this.typedSecretKey.id)) return secrets;
      return { ...secrets, keys: this.latest.keys, secretKey: this.typedSecretKey.text };
    } catch {
      return secrets;
    }
  }
}

function hereData() {
  const s = useTerminalStore.getState();
  const vault = pageVault().exportFullContents() ?? { hosts: {}, apiKeys: {}, items: [] };
  return {
    hosts: s.savedHosts as SavedHost[],
    snippets: s.snippets as unknown as Record<string, unknown>[],
    workspaces: s.workspaces as unknown as Record<string, unknown>[],
    activeWorkspaceId: s.activeWorkspaceId,
    localProjects: s.localProjects as unknown as Record<string, unknown>[],
    vault: { hosts: vault.hosts as Record<string, unknown>, apiKeys: vault.apiKeys, items: vault.items as unknown[], sync: vault.sync },
  };
}

export function previewRestore(payload: BackupPayload, mode: RestoreMode, keepBackingUp: boolean): RestorePlan {
  return planCloudRestore(payload, hereData(), mode, keepBackingUp);
}

export interface ApplyRestoreOptions {
  session: RestoreSession;
  opened: OpenedBackup;
  mode: RestoreMode;
  keepBackingUp: boolean;
  // A master password for this computer's vault when it has none.
  masterPassword?: string;
}

export async function applyRestore(o: ApplyRestoreOptions): Promise<RestorePlan> {
  await persistence.whenHydrated();
  const vault = pageVault();
  if (vault.isLocked()) throw new Error("Unlock this computer’s vault first.");
  const needsPassword = !hasMasterPassword();
  if (needsPassword && !o.masterPassword) throw new Error("Choose a master password for this computer’s vault first.");
  // What is replaced is kept first: without that copy nothing changes.
  try {
    await persistence.snapshotOrThrow("before-restore");
  } catch (e) {
    if (o.mode === "replace") throw new Error("Couldn’t restore: " + (e instanceof Error ? e.message : String(e)));
    console.warn("Could not back up the state before a restore:", e);
  }
  if (needsPassword && !(await vault.setupMasterPassword(o.masterPassword!))) throw new Error("Couldn’t set the master password.");
  const hadSecrets = !!loadSecrets();
  const plan = previewRestore(o.opened.payload, o.mode, o.keepBackingUp);
  await vault.restoreCloudContents(plan.vault, plan.vaultMode);
  const store = useTerminalStore.getState();
  store.replaceSavedHosts(plan.hosts);
  store.replaceSnippets(plan.snippets as never);
  if (plan.settings) store.updateSettings(plan.settings as never);
  store.applyRestoredLayout({ workspaces: plan.workspaces, activeWorkspaceId: plan.activeWorkspaceId, localProjects: plan.localProjects });
  const restored = loadSecrets();
  if (o.keepBackingUp && !hadSecrets && restored) {
    const current = o.session.currentKeys(restored);
    writeLocal(null);
    writeLocal({ slotId: current.slotId, version: o.opened.version });
    const samePassword = o.session.openedWithPassword !== null && (await vault.verifyMasterPassword(o.session.openedWithPassword));
    setServiceEnabled(SERVICE, true);
    if (samePassword) await storeSecrets({ ...current, vaultSalt: currentVaultSalt() });
    else {
      await storeSecrets(current);
      // Without the password that opened it, the wrap follows this vault's new master password.
      if (needsPassword) await updatePasswordWrap(o.masterPassword!, false);
    }
    if (kitIdOfSecrets(current) !== kitIdOfSecrets(restored)) noteKit(current, "secret-key");
  } else if (!hadSecrets && !o.keepBackingUp) setServiceEnabled(SERVICE, false);
  refreshStatus();
  return plan;
}

// ---- background ----

export const CHANGE_DELAY_MS = 3_000;
export const BACKUP_DELAY_MS = 120_000;
export const FIRST_TICK_MS = 5_000;
export const TICK_MS = 1_800_000;
export const CHECK_EVERY_MS = 86_400_000;

async function comparePending(): Promise<boolean> {
  const s = loadSecrets();
  if (!s) return false;
  const payload = await currentPayload();
  if (!payload) return false;
  const local = readLocal();
  const changed = local.slotId !== s.slotId || local.lastHash !== changeHash(fromBase64url(s.dataKey), payload);
  if (changed && local.pendingSince === undefined) writeLocal({ pendingSince: Date.now() });
  else if (!changed && local.pendingSince !== undefined) writeLocal({ pendingSince: undefined });
  return changed;
}

export function startCloudBackupBackground(): () => void {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  };
  let scheduled: ReturnType<typeof setTimeout> | null = null;
  const schedule = () => {
    if (scheduled) return;
    scheduled = later(() => {
      scheduled = null;
      if (isAutomatic()) void backupNow();
    }, BACKUP_DELAY_MS);
  };
  let changeTimer: ReturnType<typeof setTimeout> | null = null;
  const changed = () => {
    if (changeTimer) clearTimeout(changeTimer), timers.delete(changeTimer);
    changeTimer = later(async () => {
      changeTimer = null;
      if (useCloudBackup.getState().status !== "ready") return;
      if ((await comparePending()) && isAutomatic()) schedule();
    }, CHANGE_DELAY_MS);
  };
  const tick = () => {
    refreshStatus();
    if (finishing > 0 || !isAutomatic() || useCloudBackup.getState().status !== "ready") return;
    const s = loadSecrets();
    if (!s) return;
    let formOne = false;
    try {
      formOne = parseKeyFile(s.keys).v === 1;
    } catch {
      formOne = false;
    }
    const local = readLocal();
    if (formOne) void backupNow({ force: true });
    else if (Date.now() - (local.lastCheckAt ?? 0) > CHECK_EVERY_MS) void checkBackup();
    else if (local.pendingSince !== undefined && !scheduled) void backupNow();
  };

  void persistence.whenHydrated().then(() => refreshStatus());
  refreshStatus();
  later(tick, FIRST_TICK_MS);
  const every = setInterval(tick, TICK_MS);
  const stopStore = useTerminalStore.subscribe((s, prev) => {
    if (
      s.savedHosts !== prev.savedHosts ||
      s.snippets !== prev.snippets ||
      s.settings !== prev.settings ||
      s.workspaces !== prev.workspaces ||
      s.activeWorkspaceId !== prev.activeWorkspaceId ||
      s.localProjects !== prev.localProjects
    )
      changed();
  });
  const stopVault = pageVault().subscribeChanges(() => {
    changed();
    tick();
  });
  const stopPassword = pageVault().onMasterPasswordSet((pw) => {
    if (!loadSecrets()) return;
    updatePasswordWrap(pw, false).catch((e) => {
      const text = "Couldn’t update the backup for the new master password: " + errorText(e);
      writeLocal({ lastError: { at: Date.now(), text } });
      patch({ error: text });
    });
  });

  const publish = (s = useCloudBackup.getState()) =>
    publishBackupStatus({
      status: s.status,
      busy: s.busy,
      lastBackupAt: s.lastBackupAt,
      lastSize: s.lastSize,
      versions: s.versions.length,
      pending: s.pending,
      auto: cloudSettings().auto !== false,
      lastError: s.lastError,
      lostAccess: s.lostAccess,
      passwordStale: s.passwordStale,
      kitNotice: !!s.kitNotice,
      setupUnfinished: s.setupUnfinished,
    });
  publish();
  const stopPublish = useCloudBackup.subscribe((s) => publish(s));
  const stopSettings = useTerminalStore.subscribe((s, prev) => s.settings !== prev.settings && publish());

  return () => {
    for (const t of timers) clearTimeout(t);
    clearInterval(every);
    stopStore();
    stopVault();
    stopPassword();
    stopPublish();
    stopSettings();
    publishBackupStatus(undefined);
  };
}
