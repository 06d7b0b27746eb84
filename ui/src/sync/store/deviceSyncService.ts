// Device sync's service: the keys in the vault, the local record, the settings, the sync run with
// its deletion guard, restoring from the space, members, pairing through the driver, and the
// status the panels and the cloud status read.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn } from "../../shell/store/services";
import { persistence } from "../../state/store/persistence";
import { pageVault } from "../../vault/store/pageVault";
import { MailboxClient, MailboxError, fromBase64url, isActive, randomBytes, resolveMailboxUrl, toBase64url, type Member } from "../model/mailboxClient";
import {
  DEVICE_SYNC_RECORD,
  REMOVAL_CODES,
  REMOVED_TEXT,
  categoryOf,
  dataSignature,
  defaultDeviceName as nameFromAgent,
  guardCategoryOf,
  heldByCategory,
  signatureOfHashes,
  syncErrorText,
  valueHash,
  type SyncCategory,
} from "../model/deviceSyncModel";
import {
  DELETED,
  SpaceSession,
  mergeMissing,
  newIdentity,
  newSyncState,
  readIdentity,
  resetForEpoch,
  seedSyncState,
  storeIdentity,
  syncRecords,
  type HeldGroup,
  type Identity,
  type SpaceState,
  type StoredIdentity,
  type SyncState,
} from "../model/recordSync";
import { collectRecords, deviceSyncAdapter, MAX_CONFLICTS, type ConflictEntry, type SyncSources } from "./deviceSyncAdapter";
import { DEVICE_PAIRING_TEXTS, PairingDriver, type PairingStatus } from "./pairingDriver";

// The built-in default mailbox is a build setting; this build names none.
export const DEFAULT_MAILBOX_URL: string = import.meta.env.VITE_QUENVEL_MAILBOX_URL ?? "";
const CLOCK_TOLERANCE_S = 240;
export const MAX_JOINED = 20;
const SECRET = { identity: "device-sync.identity", space: "device-sync.space", hashKey: "device-sync.hashKey" } as const;
const LOCKED_TEXT = "Unlock the vault first. Sync keys are kept in the vault.";
export const NO_SYNC_KEYS_TEXT =
  "This computer has no sync keys (they are kept in the vault), so it can’t read your synced data. The phone app can’t send hosts back: it only reads them. To download everything again, pair this computer as a new device from another computer that syncs (Cloud sync and backup, Devices, Add a device): a newly paired device receives everything in the mailbox. If the phone is your only other device, restore the hosts from a backup instead.";

export { describeRestore } from "../model/deviceSyncModel";

// ---- settings and the mailbox ----

export interface DeviceSyncSettings {
  mailboxUrl?: string;
  include?: Partial<Record<SyncCategory, boolean>>;
  auto?: boolean;
}

export function syncSettings(): DeviceSyncSettings {
  const ds = useTerminalStore.getState().settings.deviceSync;
  return ds && typeof ds === "object" ? (ds as DeviceSyncSettings) : {};
}

export function updateSyncSettings(patch: Partial<DeviceSyncSettings>): void {
  const next: Record<string, unknown> = { ...syncSettings(), ...patch };
  for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
  useTerminalStore.getState().updateSettings({ deviceSync: next });
}

export function deviceSyncMailboxUrl(address?: string): string {
  const configured = syncSettings().mailboxUrl;
  return resolveMailboxUrl("deviceSync", [address, typeof configured === "string" ? configured : undefined, DEFAULT_MAILBOX_URL]);
}

export async function testMailbox(address?: string, now: () => number = Date.now): Promise<string> {
  const health = await new MailboxClient(deviceSyncMailboxUrl(address), undefined, undefined, now).health();
  if (health?.api !== "quenvel-sync") throw new Error("That address is not a Quenvel mailbox.");
  if (health.signatures !== true) throw new Error("The mailbox runs, but it cannot check signatures on the server.");
  if (typeof health.time === "number" && Math.abs(health.time - now() / 1000) > CLOCK_TOLERANCE_S) {
    throw new Error("The mailbox works, but this computer's clock is off by several minutes.");
  }
  return "The mailbox is reachable";
}

export function defaultDeviceName(): string {
  return nameFromAgent(typeof navigator === "undefined" ? "" : navigator.userAgent);
}

// ---- the local record ----

export interface JoinedEntry {
  id: string;
  name: string;
  at: number;
  signedIn: boolean;
}

interface LocalRecord {
  spaceId?: string;
  deviceId?: string;
  engine?: SyncState;
  lastSyncAt?: number;
  lastSignature?: string;
  conflicts?: ConflictEntry[];
  joined?: JoinedEntry[];
  knownDevices?: string[];
}

function readRecord(): LocalRecord {
  try {
    const v = JSON.parse(localStorage.getItem(DEVICE_SYNC_RECORD) ?? "null");
    return v && typeof v === "object" ? (v as LocalRecord) : {};
  } catch {
    return {};
  }
}

function writeRecord(patch: LocalRecord | null): void {
  if (patch === null) return localStorage.removeItem(DEVICE_SYNC_RECORD);
  const next: Record<string, unknown> = { ...readRecord(), ...patch };
  for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
  localStorage.setItem(DEVICE_SYNC_RECORD, JSON.stringify(next));
}

export function storedSignature(): string | undefined {
  return readRecord().lastSignature;
}

export function syncsHere(): boolean {
  return typeof readRecord().spaceId === "string";
}

// ---- keys ----

interface Keys {
  me: Identity;
  space: SpaceState;
  hashKey: Uint8Array;
}

function readKeys(): Keys | null {
  const v = pageVault();
  if (v.isLocked()) return null;
  try {
    const id = v.getSyncSecret(SECRET.identity);
    const space = v.getSyncSecret(SECRET.space);
    const hash = v.getSyncSecret(SECRET.hashKey);
    if (!id || !space || !hash) return null;
    return { me: readIdentity(JSON.parse(id) as StoredIdentity), space: JSON.parse(space) as SpaceState, hashKey: fromBase64url(hash) };
  } catch {
    return null;
  }
}

async function storeKeys(me: Identity | null, space: SpaceState | null, hashKey: Uint8Array | null): Promise<void> {
  await pageVault().setSyncSecrets({
    ...(me ? { [SECRET.identity]: JSON.stringify(storeIdentity(me)) } : {}),
    ...(space ? { [SECRET.space]: JSON.stringify(space) } : {}),
    ...(hashKey ? { [SECRET.hashKey]: toBase64url(hashKey) } : {}),
  });
}

async function forgetKeys(): Promise<void> {
  writeRecord(null);
  if (!pageVault().isLocked()) await pageVault().setSyncSecrets({ [SECRET.identity]: null, [SECRET.space]: null, [SECRET.hashKey]: null });
}

function needKeys(text = "Unlock the vault first."): Keys {
  const k = readKeys();
  if (!k) throw new Error(pageVault().isLocked() ? text : NO_SYNC_KEYS_TEXT);
  return k;
}

// ---- status ----

export type SyncStatusName = "unpaired" | "paired" | "locked" | "revoked";

export interface DeviceRow {
  id: string;
  name: string;
  addedAt: number;
  lastSeenAt?: number;
  isMe: boolean;
  signedIn: boolean;
}

export interface DeviceSyncState {
  status: SyncStatusName;
  busy: boolean;
  syncing: boolean;
  error: string | null;
  syncError: string | null;
  deviceId?: string;
  lastSyncAt?: number;
  lastSummary?: string;
  devices: DeviceRow[];
  conflicts: ConflictEntry[];
  pairing: PairingStatus | null;
  held: HeldGroup[];
  joined: JoinedEntry[];
  removed: boolean;
}

export const useDeviceSync = create<DeviceSyncState>(() => ({
  status: "unpaired",
  busy: false,
  syncing: false,
  error: null,
  syncError: null,
  devices: [],
  conflicts: [],
  pairing: null,
  held: [],
  joined: [],
  removed: false,
}));

const patch = (p: Partial<DeviceSyncState>) => useDeviceSync.setState(p);
const lastSeen = new Map<string, number>();

const listedMembers = (space: SpaceState): Member[] => Object.values(space.roster.members).filter((m) => isActive(m) && typeof m.account !== "number");

function deviceRows(space: SpaceState, meId: string): DeviceRow[] {
  return listedMembers(space)
    .map((m) => ({ id: m.id, name: m.name, addedAt: m.addedAt, lastSeenAt: lastSeen.get(m.id), isMe: m.id === meId, signedIn: !!m.signedIn }))
    .sort((a, b) => (a.isMe !== b.isMe ? (a.isMe ? -1 : 1) : a.addedAt - b.addedAt));
}

export function refreshStatus(): void {
  const rec = readRecord();
  const s = useDeviceSync.getState();
  if (!rec.spaceId) {
    return patch({ status: s.status === "revoked" ? "revoked" : "unpaired", devices: [], deviceId: undefined, conflicts: [], joined: [] });
  }
  const keys = readKeys();
  patch({
    status: keys ? "paired" : "locked",
    deviceId: rec.deviceId,
    lastSyncAt: rec.lastSyncAt,
    conflicts: rec.conflicts ?? [],
    joined: rec.joined ?? [],
    devices: keys ? deviceRows(keys.space, keys.me.id) : s.devices,
  });
}

export function isPaired(): boolean {
  return useDeviceSync.getState().status === "paired";
}

export function currentSpace(): { space: SpaceState; me: Identity } | null {
  const k = readKeys();
  return k && syncsHere() ? { space: k.space, me: k.me } : null;
}

// What the phone bridge runs on: this device's session of the personal space, its id and name
// (the roster's, else the identity's), the value hash, and whether a principal is an active member.
export interface BridgeSyncContext {
  session: SpaceSession;
  deviceId: string;
  deviceName: string;
  hash: (value: unknown) => string;
  isActiveDevice: (id: string) => boolean;
}

export function bridgeSyncContext(): BridgeSyncContext | null {
  const k = readKeys();
  if (!k || !syncsHere()) return null;
  const session = new SpaceSession(k.space, k.me);
  const member = (id: string): Member | undefined => session.state.roster.members[id];
  return {
    session,
    deviceId: k.me.id,
    deviceName: member(k.me.id)?.name || k.me.name,
    hash: hashWith(k.hashKey),
    isActiveDevice: (id) => {
      const m = member(id);
      return !!m && isActive(m);
    },
  };
}

async function busy<T>(work: () => Promise<T>): Promise<T | undefined> {
  patch({ busy: true, error: null });
  try {
    return await work();
  } catch (e) {
    patch({ error: syncErrorText(e) });
    return undefined;
  } finally {
    patch({ busy: false });
  }
}

// ---- the page as the adapter sees it ----

export function pageSources(): SyncSources {
  const store = useTerminalStore.getState;
  const vault = pageVault();
  return {
    savedHosts: () => store().savedHosts,
    snippets: () => store().snippets as never,
    settings: () => store().settings as Record<string, unknown>,
    applySyncedState: (s) => store().applySyncedState(s),
    updateSettings: (p) => store().updateSettings(p as never),
    vault: {
      isLocked: () => vault.isLocked(),
      exportContents: () => vault.exportContents(),
      applySyncedChanges: (c) => vault.applySyncedChanges(c),
      saveItem: (input) => vault.saveItem(input as never),
    },
    excluded: (c) => syncSettings().include?.[c] === false,
    now: Date.now,
  };
}

const hashWith = (key: Uint8Array) => (v: unknown) => valueHash(key, v);

export function currentSignature(): string | null {
  const k = readKeys();
  return k ? dataSignature(k.hashKey, collectRecords(pageSources())) : null;
}

function addConflicts(entries: ConflictEntry[]): void {
  if (!entries.length) return;
  const conflicts = [...entries, ...(readRecord().conflicts ?? [])].slice(0, MAX_CONFLICTS);
  writeRecord({ conflicts });
  patch({ conflicts });
}

// ---- starting, adopting ----

export function createSyncAccount(name: string): Promise<void> {
  return busy(async () => {
    if (pageVault().isLocked()) throw new Error(LOCKED_TEXT);
    const mailbox = deviceSyncMailboxUrl();
    const me = newIdentity(name.trim() || defaultDeviceName());
    const session = await SpaceSession.create(mailbox, "personal", undefined, me);
    await storeKeys(me, session.state, randomBytes(32));
    writeRecord({ spaceId: session.state.spaceId, deviceId: me.id, engine: newSyncState(session.state.epoch), conflicts: [] });
    patch({ removed: false, status: "paired" });
    refreshStatus();
    void syncNow();
  }).then(() => undefined);
}

export async function adoptSpace(identity: Identity, space: SpaceState, options: { restoredAt?: number } = {}): Promise<void> {
  if (pageVault().isLocked()) throw new Error(LOCKED_TEXT);
  if (syncsHere()) throw new Error("This computer already syncs.");
  const hashKey = randomBytes(32);
  await storeKeys(identity, space, hashKey);
  updateSyncSettings({ mailboxUrl: space.mailboxUrl, include: { ...syncSettings().include, vault: true } });
  const engine = options.restoredAt
    ? seedSyncState(space.epoch, collectRecords(pageSources()), hashWith(hashKey), options.restoredAt)
    : newSyncState(space.epoch);
  writeRecord({ spaceId: space.spaceId, deviceId: identity.id, engine, conflicts: [], knownDevices: listedMembers(space).map((m) => m.id) });
  patch({ removed: false });
  refreshStatus();
}

// ---- the sync run ----

const allowDelete = new Set<string>();
let restoredThisSession = false;
let startedEmpty: boolean | null = null;
let running: Promise<void> | null = null;
let restoring: Promise<unknown> | null = null;
let hook: ((session: SpaceSession) => Promise<boolean>) | null = null;
let promptShown = "";
// A category included again while a run went: the run's stored state must still pull everything.
let includedAgain = false;
let onHeld: (held: HeldGroup[]) => void = () => {};

export function setSyncHook(h: typeof hook): void {
  hook = h;
}

export function setHeldHandler(h: (held: HeldGroup[]) => void): void {
  onHeld = h;
}

export function allowDeletions(categories: string[]): void {
  for (const c of categories) allowDelete.add(c);
}

// Also called at start, so that the host count seen is the one the stored state loaded with.
export async function pageLoaded(): Promise<void> {
  await persistence.whenHydrated();
  if (startedEmpty === null) startedEmpty = useTerminalStore.getState().savedHosts.length === 0;
}

function joinedUpdate(space: SpaceState, meId: string): void {
  const rec = readRecord();
  const members = listedMembers(space);
  const ids = members.map((m) => m.id).sort();
  if (!rec.knownDevices) return writeRecord({ knownDevices: ids });
  const known = new Set(rec.knownDevices);
  const fresh = members
    .filter((m) => m.id !== meId && !known.has(m.id) && m.addedBy !== meId)
    .map((m) => ({ id: m.id, name: m.name, at: m.addedAt, signedIn: !!m.signedIn }));
  const changed = ids.join() !== [...known].sort().join();
  const joined = [...fresh, ...(rec.joined ?? [])].slice(0, MAX_JOINED);
  if (fresh.length || changed) writeRecord({ joined, knownDevices: ids });
  patch({ joined });
}

async function forgetAfterRemoval(e: MailboxError): Promise<void> {
  await forgetKeys();
  patch({ status: "revoked", devices: [], error: REMOVED_TEXT, removed: e.code === "revoked", conflicts: [], joined: [] });
}

async function runOnce(): Promise<void> {
  if (!isServiceOn("device-sync")) return;
  await pageLoaded();
  if (restoring) await restoring.catch(() => {});
  const rec = readRecord();
  includedAgain = false;
  if (!rec.spaceId) return;
  const keys = readKeys();
  if (!keys) return patch({ status: "locked" });
  patch({ syncing: true, error: null, syncError: null });
  try {
    const session = new SpaceSession(keys.space, keys.me);
    let engine = rec.engine ?? newSyncState(keys.space.epoch);
    const { epochChanged } = await session.refresh();
    if (epochChanged || engine.epoch !== session.state.epoch) engine = resetForEpoch(engine, session.state.epoch);
    if (await session.reconcileRevocations()) engine = resetForEpoch(engine, session.state.epoch);
    if (hook) {
      const before = session.state.epoch;
      try {
        if (await hook(session)) engine = resetForEpoch(engine, session.state.epoch);
      } catch (e) {
        console.warn("The sync hook failed:", e);
        if (session.state.epoch !== before) engine = resetForEpoch(engine, session.state.epoch);
      }
    }
    const src = pageSources();
    const adapter = deviceSyncAdapter(src, addConflicts);
    const result = await syncRecords({
      client: session.client,
      keys: session.keys(),
      me: keys.me.id,
      adapter,
      state: engine,
      hash: hashWith(keys.hashKey),
      reportConflict: (k) => categoryOf(k) !== null,
      deletionGuard: {
        categoryOf: guardCategoryOf,
        allow: allowDelete,
        holdCategory: (c) => c === "hosts" && !restoredThisSession && allowDelete.size === 0 && startedEmpty === true,
      },
    });
    allowDelete.clear();
    const held = heldByCategory(result.held.filter((g) => g.reason !== "fresh-state"));
    patch({ held });
    if (held.length) {
      console.warn("[sync] holding deletions", held.map((g) => `${g.category}: ${g.keys.length}`).join(", "));
      const seen = held.map((g) => `${g.category}:${g.keys.length}`).join(",");
      if (seen !== promptShown) {
        promptShown = seen;
        onHeld(held);
      }
    } else promptShown = "";
    await storeKeys(null, session.state, null);
    joinedUpdate(session.state, keys.me.id);
    try {
      for (const p of (await session.client.getSpace()).principals) if (p.lastSeenAt) lastSeen.set(p.id, p.lastSeenAt * 1000);
    } catch (e) {
      console.warn("Could not read last-seen times:", e);
    }
    const now = Date.now();
    // The signature of the data as this run synced it: a change made while it ran (a conflict copy
    // among them) still differs from it, so the change schedule sends it.
    const synced = Object.entries(engine.meta).filter(([k, m]) => m.h !== DELETED && adapter.includes(k));
    const lastSignature = signatureOfHashes(keys.hashKey, synced.map(([k, m]) => [k, m.h]));
    writeRecord({ engine: includedAgain ? { ...engine, lastSeq: 0 } : engine, lastSyncAt: now, lastSignature });
    const parts = [result.applied ? result.applied + " received" : "", result.pushed ? result.pushed + " sent" : ""].filter(Boolean);
    patch({ lastSummary: parts.length ? parts.join(", ") : "Up to date", lastSyncAt: now, status: "paired", devices: deviceRows(session.state, keys.me.id) });
  } catch (e) {
    if (e instanceof MailboxError && REMOVAL_CODES.has(e.code)) await forgetAfterRemoval(e);
    else patch({ error: syncErrorText(e), syncError: syncErrorText(e) });
  } finally {
    patch({ syncing: false });
  }
}

export function syncNow(): Promise<void> {
  if (!running) running = runOnce().finally(() => (running = null));
  return running;
}

// ---- restore from the space ----

export type RestoreAvailability = "off" | "locked" | "ready" | "no-keys";

export function syncRestoreAvailability(): RestoreAvailability {
  if (!isServiceOn("device-sync") || !syncsHere()) return "off";
  if (pageVault().isLocked()) return "locked";
  return readKeys() ? "ready" : "no-keys";
}

export async function restoreFromSync(): Promise<Partial<Record<SyncCategory, number>>> {
  await pageLoaded();
  if (pageVault().isLocked()) throw new Error(LOCKED_TEXT);
  const keys = readKeys();
  if (!keys) throw new Error(NO_SYNC_KEYS_TEXT);
  if (running) await running.catch(() => {});
  if (restoring) await restoring.catch(() => {});
  const work = (async () => {
    const session = new SpaceSession(keys.space, keys.me);
    const rec = readRecord();
    let engine = rec.spaceId === keys.space.spaceId && rec.engine ? rec.engine : newSyncState(keys.space.epoch);
    await session.refresh();
    if (engine.epoch !== session.state.epoch) engine = resetForEpoch(engine, session.state.epoch);
    await storeKeys(null, session.state, null);
    try {
      await persistence.snapshotOrThrow("before-restore");
    } catch (e) {
      // Restoring only adds, so nothing here is lost without the copy.
      console.warn("Could not back up the state before a restore:", e);
    }
    const src = pageSources();
    const { added } = await mergeMissing({
      client: session.client,
      keys: session.keys(),
      adapter: deviceSyncAdapter(src, addConflicts),
      state: engine,
      hash: hashWith(keys.hashKey),
      only: (k) => ["hosts", "snippets", "vault"].includes(categoryOf(k) ?? ""),
    });
    writeRecord({ engine });
    restoredThisSession = true;
    promptShown = "";
    patch({ held: [] });
    const counts: Partial<Record<SyncCategory, number>> = {};
    for (const k of added) {
      const c = categoryOf(k);
      if (c) counts[c] = (counts[c] ?? 0) + 1;
    }
    return counts;
  })();
  restoring = work;
  try {
    return await work;
  } finally {
    restoring = null;
  }
}

// ---- members ----

export async function withSpaceSession<T>(work: (s: SpaceSession) => Promise<T>): Promise<T> {
  if (running) await running.catch(() => {});
  const keys = needKeys();
  const session = new SpaceSession(keys.space, keys.me);
  await session.refresh();
  try {
    return await work(session);
  } finally {
    await storeKeys(null, session.state, null);
  }
}

export function renameDevice(id: string, name: string): Promise<void> {
  return busy(async () => {
    await withSpaceSession((s) => s.rename(id, name));
    refreshStatus();
  }).then(() => undefined);
}

export function revokeDevice(id: string): Promise<void> {
  return busy(async () => {
    needKeys();
    await syncNow();
    await withSpaceSession((s) => s.revoke(id));
    const k = needKeys();
    const rec = readRecord();
    writeRecord({ engine: resetForEpoch(rec.engine ?? newSyncState(k.space.epoch), k.space.epoch) });
    refreshStatus();
    await syncNow();
  }).then(() => undefined);
}

export function leaveSync(): Promise<void> {
  return busy(async () => {
    const k = readKeys();
    if (k) {
      try {
        await new SpaceSession(k.space, k.me).client.revokePrincipal(k.me.id);
      } catch (e) {
        console.warn("Could not tell the mailbox this device left:", e);
      }
    }
    await forgetKeys();
    patch({ status: "unpaired", removed: false, error: null });
    refreshStatus();
  }).then(() => undefined);
}

export function deleteMailboxData(): Promise<void> {
  return busy(async () => {
    const k = needKeys();
    await new SpaceSession(k.space, k.me).client.deleteSpace();
    await forgetKeys();
    patch({ status: "unpaired", removed: false });
    refreshStatus();
  }).then(() => undefined);
}

export function setIncluded(category: SyncCategory, on: boolean): void {
  updateSyncSettings({ include: { ...syncSettings().include, [category]: on } });
  if (!on) return;
  if (running) includedAgain = true;
  const engine = readRecord().engine;
  if (engine) writeRecord({ engine: { ...engine, lastSeq: 0 } });
}

export function dismissConflict(id: string): void {
  const conflicts = (readRecord().conflicts ?? []).filter((c) => c.id !== id);
  writeRecord({ conflicts });
  patch({ conflicts });
}

export function dismissJoined(id: string): void {
  const joined = (readRecord().joined ?? []).filter((c) => c.id !== id);
  writeRecord({ joined });
  patch({ joined });
}

export function clearErrors(): void {
  patch({ error: null });
  if (useDeviceSync.getState().pairing?.step === "done") pairing.cancel();
}

// ---- pairing ----

let guestMailbox = "";

export const pairing = new PairingDriver({
  kind: "device",
  texts: DEVICE_PAIRING_TEXTS,
  hostSession: async () => {
    if (pageVault().isLocked()) throw new Error(LOCKED_TEXT);
    const k = readKeys();
    if (!k || !syncsHere()) throw new Error("Set up sync on this device first.");
    const session = new SpaceSession(k.space, k.me);
    await session.refresh();
    return session;
  },
  hostRole: () => "owner",
  storeHost: async (session) => {
    await storeKeys(null, session.state, null);
    refreshStatus();
  },
  guestMailbox: (fromLink) => resolveMailboxUrl("deviceSync", [fromLink, guestMailbox, syncSettings().mailboxUrl, DEFAULT_MAILBOX_URL]),
  storeGuest: async (me, grant) => {
    const hashKey = randomBytes(32);
    await storeKeys(me, grant.space, hashKey);
    updateSyncSettings({ mailboxUrl: grant.space.mailboxUrl, include: { ...syncSettings().include, vault: false } });
    writeRecord({ spaceId: grant.space.spaceId, deviceId: me.id, engine: newSyncState(grant.space.epoch), conflicts: [], joined: [] });
    patch({ removed: false, error: null });
    refreshStatus();
  },
  afterGuest: () => void syncNow(),
});
pairing.subscribe((s) => patch({ pairing: s }));

export function startPairing(): Promise<void> {
  return pairing.startHost();
}

export function confirmPairing(match: boolean): Promise<void> {
  return pairing.confirmHost(match);
}

export function cancelPairing(): void {
  pairing.cancel();
}

export async function joinWithCode(text: string, name: string, mailbox: string): Promise<void> {
  if (syncsHere()) return void patch({ pairing: { role: "guest", step: "joining", error: "This device already syncs. Stop syncing first to pair it again." } });
  if (pageVault().isLocked()) return void patch({ pairing: { role: "guest", step: "joining", error: LOCKED_TEXT } });
  guestMailbox = mailbox;
  await pairing.startGuest(text, newIdentity(name.trim() || defaultDeviceName()));
}

export function confirmJoin(match: boolean): void {
  pairing.confirmGuest(match);
}

