// The account link: an extra owner of the personal sync space whose keys come from the backup's data
// key, so a computer that can open the backup signs in to sync without a pairing code.
//
// The set-up flow's "Finish and back up": switch cloud backup on, then `const syncWasOn =
// prepareLinkForSetup()` (starts the link when device sync is on, so `finishSetup`'s after-keys hook
// makes the sign-in key), then `finishSetup`, then, when `!syncWasOn` and "Keep my computers in
// sync" is on, `turnOnSync(defaultDeviceName())` with its failure ignored.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn, setServiceEnabled } from "../../shell/store/services";
import { MailboxError, isActive, isActiveOwner } from "../model/mailboxClient";
import { errorText } from "../model/backupPayload";
import { accountIdentity, highestAccount, linkState, mayHoldAccount, otherDevices, removedSignedIn, covered } from "../model/accountLink";
import { SpaceSession, newIdentity, publicIdentity, readIdentity, type Identity, type SpaceState, type StoredIdentity } from "../model/recordSync";
import { publishLinkState, type AccountLinkState } from "./cloudStatus";
import {
  backupDataKey,
  backupNow,
  checkBackup,
  clearLinkReplace,
  forgetHere,
  linkReplacePending,
  loadSecrets,
  readLatestBackup,
  readLocal,
  setAfterKeysChanged,
  setPayloadSync,
  syncAuthorityOf,
  verifyAccess,
  whenSetupsFinished,
  type RestoreSession,
  type SyncAuthority,
} from "./cloudBackupService";
import {
  adoptSpace,
  createSyncAccount,
  currentSpace,
  defaultDeviceName,
  deviceSyncMailboxUrl,
  setSyncHook,
  syncNow,
  syncsHere,
  updateSyncSettings,
  useDeviceSync,
  withSpaceSession,
} from "./deviceSyncService";

export const LINK_BACKUP_DELAY_MS = 5_000;

export const TEXTS = {
  unlock: "Unlock the vault first. The account keys are kept in the vault.",
  closedHere:
    "Your account already syncs on other devices, but signing in to that with your email is switched off for now (its keys have to be replaced on a computer that syncs). To sync this computer today, pair it with a code: on a device that syncs choose Add a device.",
  noStart: "Could not start sync.",
  notPersonal: "This backup has no personal sync space.",
  noAccount: "This backup has no sign-in key for sync.",
  switchedOff: "Sign-in to sync is switched off for this account until its keys are replaced on a computer that still syncs.",
  olderBackup: "The backup is older than the latest changes to the device list.",
  keyInvalid: "The sign-in key in this backup is no longer valid.",
  legacyGone: "The computer that made this backup no longer syncs.",
  joinNeedsRekey:
    "Sign-in to sync is switched off for this account because a signed-in computer was removed. On a computer that still syncs, open Cloud sync and backup and replace the account keys, or pair this computer with a code.",
  joinUnavailable: "This computer could not join sync automatically. On a device that syncs, choose Add a device and pair this computer with the code.",
  alreadySyncing: "This computer already syncs.",
  noSync: "Sync isn’t on for this account yet. After signing in, turn it on in Cloud sync and backup to keep your computers the same.",
  closed:
    "Your other devices sync, but signing in to that with your email is switched off until the account keys are replaced on a computer that syncs. To sync this computer today, pair it with a code (Add a device on a device that syncs).",
} as const;

// Failures that mean this key no longer opens the space, so a newer account number may.
const DEAD_KEY_CODES: ReadonlySet<string> = new Set(["revoked", "unknown_principal", "unknown_space", "no_key", "bad_signature"]);

export class AccountEnrolError extends Error {
  readonly reason: "needs-rekey" | "unavailable";
  constructor(reason: "needs-rekey" | "unavailable", message: string) {
    super(message);
    this.name = "AccountEnrolError";
    this.reason = reason;
  }
}

export interface AccountLinkStore {
  state: AccountLinkState;
  busy: boolean;
  error: string | null;
  signedOut: boolean;
}

export const useAccountLink = create<AccountLinkStore>(() => ({ state: "none", busy: false, error: null, signedOut: false }));

const patch = (p: Partial<AccountLinkStore>) => useAccountLink.setState(p);

export type TurnOnSyncResult = { result: "already" } | { result: "joined"; others: number } | { result: "created" };

export type JoinResult =
  | { joined: true; others: number }
  | { joined: false; reason: "already-syncing" | "no-sync" | "closed" | "failed"; message: string };

// ---- ensuring the link ----

export interface EnsureOptions {
  replace?: boolean;
  canCreate?: () => Promise<boolean>;
}

async function markSignedIn(session: SpaceSession): Promise<void> {
  if (session.state.roster.members[session.me.id]?.signedIn) return;
  await session.updateRoster((r) => {
    const m = r.members[session.me.id];
    if (m) m.signedIn = true;
  });
}

export async function ensureLinked(session: SpaceSession, dataKey: Uint8Array, options: EnsureOptions = {}): Promise<{ state: AccountLinkState; rotated: boolean }> {
  const space = session.state;
  if (!mayHoldAccount(space, session.me.id)) return { state: "none", rotated: false };
  const state = linkState(space.roster, space.spaceId, dataKey);
  if (state === "linked") {
    await markSignedIn(session);
    return { state, rotated: false };
  }
  let rotated = false;
  if (!options.replace) {
    if (state === "needs-rekey") return { state, rotated: await session.sealAccountKeys() };
    if (state === "stale") return { state, rotated: false };
    if (options.canCreate && !(await options.canCreate())) return { state, rotated: false };
  } else rotated = await session.sealAccountKeys();
  // Read after sealing: the roster may have been refreshed meanwhile.
  const roster = session.state.roster;
  const n = highestAccount(roster) + 1;
  const account = accountIdentity(dataKey, space.spaceId, n);
  await session.addPrincipal(publicIdentity(account), "owner", { account: n, covers: removedSignedIn(roster) });
  await markSignedIn(session);
  return { state: "linked", rotated };
}

// ---- joining with the backup's keys ----

// Adds this computer as an owner, signed as the authority, on a copy of the space state.
export async function enrol(space: SpaceState, authority: Identity, me: Identity): Promise<SpaceState> {
  const session = new SpaceSession(structuredClone(space), authority);
  try {
    await session.refresh();
  } catch (e) {
    if (e instanceof MailboxError) throw e;
    throw new AccountEnrolError("unavailable", TEXTS.olderBackup);
  }
  if (!isActiveOwner(session.state.roster, authority.id)) throw new AccountEnrolError("unavailable", TEXTS.keyInvalid);
  if (!isActive(session.state.roster.members[me.id])) await session.addPrincipal(publicIdentity(me), "owner", { signedIn: true });
  return session.state;
}

const deadKey = (e: unknown) => e instanceof AccountEnrolError || (e instanceof MailboxError && DEAD_KEY_CODES.has(e.code));

export async function enrolFromSnapshot(snapshot: SpaceState, dataKey: Uint8Array, me: Identity): Promise<SpaceState> {
  if (snapshot.kind !== "personal") throw new Error(TEXTS.notPersonal);
  const highest = highestAccount(snapshot.roster);
  if (!highest) throw new Error(TEXTS.noAccount);
  // Account keys newer than the snapshot may have been made since.
  for (const n of [highest, highest + 1, highest + 2]) {
    const authority = accountIdentity(dataKey, snapshot.spaceId, n);
    try {
      const state = await enrol(snapshot, authority, me);
      if (state.roster.members[authority.id]?.account === n) return state;
    } catch (e) {
      if (!deadKey(e)) throw e;
    }
  }
  const reason = removedSignedIn(snapshot.roster) > covered(snapshot.roster) ? "needs-rekey" : "unavailable";
  throw new AccountEnrolError(reason, TEXTS.switchedOff);
}

async function enrolLegacy(space: SpaceState, stored: StoredIdentity, me: Identity): Promise<SpaceState> {
  if (space.kind !== "personal") throw new Error(TEXTS.notPersonal);
  try {
    return await enrol(space, readIdentity(stored), me);
  } catch (e) {
    if (deadKey(e)) throw new AccountEnrolError("unavailable", TEXTS.legacyGone);
    throw e;
  }
}

type OpenAuthority = Exclude<SyncAuthority, { closed: true } | null>;

// Enrols first; only then does this computer take the space, so a failure changes nothing here.
async function joinWith(authority: OpenAuthority, deviceName: string, restoredAt: number): Promise<number> {
  const me = newIdentity(deviceName.trim() || defaultDeviceName());
  const space =
    "snapshot" in authority
      ? await enrolFromSnapshot(authority.snapshot as SpaceState, authority.dataKey, me)
      : await enrolLegacy(authority.space as SpaceState, authority.identity as StoredIdentity, me);
  await adoptSpace(me, space, { restoredAt });
  if (!isServiceOn("device-sync")) setServiceEnabled("device-sync", true);
  patch({ signedOut: false });
  ensureStarted();
  await syncNow();
  return otherDevices((currentSpace()?.space ?? space).roster, me.id);
}

// ---- the hooks ----

let backupTimer: ReturnType<typeof setTimeout> | null = null;
let started = false;

function setLinkState(state: AccountLinkState): void {
  if (useAccountLink.getState().state === state) return;
  patch({ state });
  if (started) publishLinkState(state);
  if (backupTimer) clearTimeout(backupTimer);
  // Forced, so that a backup already running with the old state is followed by one with the new;
  // after any set-up being finished, whose own backup must be the first with the new keys.
  backupTimer = setTimeout(() => {
    backupTimer = null;
    void whenSetupsFinished().then(() => {
      if (started) void backupNow({ force: true });
    });
  }, LINK_BACKUP_DELAY_MS);
}

function payloadHook(): { v: 1; space: unknown } | { closed: true } | undefined {
  const held = currentSpace();
  const dataKey = backupDataKey();
  if (!held || !dataKey || held.space.kind !== "personal") return undefined;
  const state = linkState(held.space.roster, held.space.spaceId, dataKey);
  return state === "linked" ? { v: 1, space: held.space } : { closed: true };
}

async function syncHook(session: SpaceSession): Promise<boolean> {
  const dataKey = isServiceOn("cloud-backup") ? backupDataKey() : null;
  if (!dataKey) {
    setLinkState("none");
    return false;
  }
  const s = loadSecrets();
  const local = readLocal();
  if (local.lostAccess && local.slotId === s?.slotId) {
    setLinkState("stale");
    return false;
  }
  let answers: boolean | undefined;
  const slotAnswers = async () => (answers ??= await verifyAccess());
  const pending = linkReplacePending();
  const replace = pending && linkState(session.state.roster, session.state.spaceId, dataKey) !== "linked" && (await slotAnswers());
  const r = await ensureLinked(session, dataKey, { replace, canCreate: slotAnswers });
  if (r.state === "linked" && pending) clearLinkReplace();
  setLinkState(r.state);
  return r.rotated;
}

async function afterKeysHook(): Promise<void> {
  const dataKey = backupDataKey();
  if (!dataKey || !isServiceOn("device-sync") || !currentSpace()) return;
  const r = await withSpaceSession((s) => ensureLinked(s, dataKey, { replace: true }));
  if (r.state === "linked") clearLinkReplace();
  setLinkState(r.state);
}

async function signedOutElsewhere(): Promise<void> {
  try {
    await forgetHere();
  } catch (e) {
    console.warn("Could not forget the cloud backup after this computer was removed:", e);
  }
  patch({ state: "none", signedOut: true });
  if (started) publishLinkState("none");
}

let stopLink: (() => void) | null = null;

export function startAccountLink(): () => void {
  started = true;
  setPayloadSync(payloadHook);
  setAfterKeysChanged(afterKeysHook);
  setSyncHook(async (session) => {
    try {
      return await syncHook(session);
    } catch (e) {
      console.warn("The account link failed in the sync run:", e);
      return false;
    }
  });
  const held = currentSpace();
  const dataKey = backupDataKey();
  patch({ state: held && dataKey ? linkState(held.space.roster, held.space.spaceId, dataKey) : "none" });
  publishLinkState(useAccountLink.getState().state);
  const stopRevoked = useDeviceSync.subscribe((s, prev) => {
    if (s.status === "revoked" && s.removed && !(prev.status === "revoked" && prev.removed)) void signedOutElsewhere();
  });
  return () => {
    started = false;
    stopRevoked();
    setPayloadSync(null);
    setAfterKeysChanged(null);
    setSyncHook(null);
    if (backupTimer) clearTimeout(backupTimer);
    backupTimer = null;
    publishLinkState(undefined);
  };
}

function ensureStarted(): void {
  if (!stopLink) stopLink = startAccountLink();
}

// Keeps the link running while both the "device-sync" and the "cloud-backup" services are on.
export function startAccountLinkBackground(): () => void {
  const follow = () => {
    const on = isServiceOn("device-sync") && isServiceOn("cloud-backup");
    if (on) ensureStarted();
    else if (stopLink) {
      stopLink();
      stopLink = null;
    }
  };
  follow();
  const stop = useTerminalStore.subscribe((s, prev) => s.settings !== prev.settings && follow());
  return () => {
    stop();
    stopLink?.();
    stopLink = null;
  };
}

// ---- what the windows call ----

export function prepareLinkForSetup(): boolean {
  const syncOn = isServiceOn("device-sync");
  if (syncOn) ensureStarted();
  return syncOn;
}

async function withBusy<T>(work: () => Promise<T>): Promise<T> {
  patch({ busy: true, error: null });
  try {
    return await work();
  } catch (e) {
    const text = e instanceof MailboxError ? errorText(e) : e instanceof Error ? e.message : String(e);
    patch({ error: text });
    throw e instanceof MailboxError ? new Error(text, { cause: e }) : e;
  } finally {
    patch({ busy: false });
  }
}

export function turnOnSync(deviceName: string): Promise<TurnOnSyncResult> {
  return withBusy(async () => {
    if (!isServiceOn("device-sync")) setServiceEnabled("device-sync", true);
    const dataKey = backupDataKey();
    if (!dataKey) throw new Error(TEXTS.unlock);
    ensureStarted();
    if (syncsHere()) {
      await syncNow();
      return { result: "already" };
    }
    const latest = await readLatestBackup();
    if (latest) {
      const createdAt = latest.createdAt || Date.parse(latest.payload.createdAt) || Date.now();
      const authority = syncAuthorityOf(latest.payload, dataKey, createdAt);
      if (authority && "closed" in authority) throw new Error(TEXTS.closedHere);
      if (authority) return { result: "joined", others: await joinWith(authority, deviceName, createdAt) };
    }
    const backupMailbox = loadSecrets()?.mailboxUrl;
    let syncMailbox: string | undefined;
    try {
      syncMailbox = deviceSyncMailboxUrl();
    } catch {
      syncMailbox = undefined;
    }
    if (backupMailbox && backupMailbox !== syncMailbox) updateSyncSettings({ mailboxUrl: backupMailbox });
    await createSyncAccount(deviceName);
    if (!syncsHere()) throw new Error(useDeviceSync.getState().error || TEXTS.noStart);
    patch({ signedOut: false });
    await syncNow();
    await backupNow({ force: true });
    return { result: "created" };
  });
}

export async function joinAfterSignIn(session: RestoreSession, deviceName: string, backupTime: number): Promise<JoinResult> {
  if (syncsHere()) return { joined: false, reason: "already-syncing", message: TEXTS.alreadySyncing };
  let authority: SyncAuthority = null;
  try {
    authority = await session.syncAuthority();
  } catch (e) {
    console.warn("Could not read the sync part of the backup:", e);
  }
  if (!authority) return { joined: false, reason: "no-sync", message: TEXTS.noSync };
  if ("closed" in authority) return { joined: false, reason: "closed", message: TEXTS.closed };
  const open = authority;
  patch({ busy: true, error: null });
  try {
    return { joined: true, others: await joinWith(open, deviceName, backupTime) };
  } catch (e) {
    const message =
      e instanceof AccountEnrolError
        ? e.reason === "needs-rekey"
          ? TEXTS.joinNeedsRekey
          : TEXTS.joinUnavailable
        : e instanceof MailboxError
          ? errorText(e)
          : e instanceof Error
            ? e.message
            : String(e);
    return { joined: false, reason: "failed", message };
  } finally {
    patch({ busy: false });
  }
}

// "Check now": asks the backup slot again, then runs device sync, whose hook reads the answer.
export function checkLinkNow(): Promise<void> {
  return withBusy(async () => {
    await checkBackup();
    await syncNow();
  });
}
