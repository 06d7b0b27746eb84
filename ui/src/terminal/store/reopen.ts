// Reopening the sessions of the last run at start, in batches, with the sessions that wait
// for the vault; and keeping the snapshot of open sessions saved from then on.
import { isLocalTarget, isLocalSessionRecord, type SavedHost } from "../../hosts/model/normalise";
import { confirmStartupCommand, needsStartupConfirmation } from "../../hosts/store/startupCommand";
import { isServiceEnabled } from "../../shell/model/services";
import { mapSplits, sanitiseSplits, type SplitBranch } from "../../shell/model/layout/splits";
import type { Workspace } from "../../shell/model/workspaces";
import { persistence } from "../../state/store/persistence";
import * as vault from "../../vault/store/vault";
import { createTerminal, writeNotice } from "../widget/registry";
import { widgetOptionsFromSettings } from "../widget/widgetOptions";
import { buildSnapshot, connectBatches, emptySnapshot, readSnapshot, reopenedZOrders, type SnapshotEntry } from "../model/snapshot";
import type { Session, SessionParams, WindowPosition } from "../model/records";
import { folderSession, hostSession, newWindow, ownSecrets } from "./create";
import { followSession, startSession } from "./lifeRunner";
import { sessionParams } from "./runtime";
import { detectAndChooseTool } from "./trackingSlice";
import { patchSession } from "./sessions";
import type { StoreAccess, StoreSubscribe } from "./types";

export const BATCH_GAP_MS = 750;
const SAVE_DELAY_MS = 1_000;
const MIN_REOPENED_Z = 20;
const REOPENED_WINDOW = { width: 680, height: 480 };
export const VAULT_WAIT_NOTICE = "Waiting for the vault. Unlock it to reconnect.";
export const HOST_GONE_NOTICE = "This host is no longer saved.";

const patch = (a: StoreAccess, id: string, fields: Partial<Session>) => patchSession(a.set, a.get, id, fields);

const isRemoteSsh = (h: SavedHost) => h.protocol !== "serial" && h.protocol !== "telnet" && !isLocalTarget(h.host, h.username);
const waitsForVault = (h: SavedHost) => isRemoteSsh(h) && !ownSecrets(h) && vault.isLocked();

function hostOf(a: StoreAccess, s: Session): SavedHost | undefined {
  const r = s.restore;
  return r?.kind === "host" ? a.get().savedHosts.find((h) => h.id === r.hostId) : undefined;
}

function hostParams(a: StoreAccess, s: Session, host: SavedHost): SessionParams {
  const { params } = hostSession({
    host,
    sessions: a.get().sessions,
    settings: a.get().settings,
    persistentOn: false,
    transientSecrets: ownSecrets(host),
    restorable: true,
  });
  return { ...params, persistentName: s.persistentName };
}

function waitForVault(a: StoreAccess, id: string): void {
  patch(a, id, { status: "disconnected", waitingForVault: true });
  writeNotice(id, VAULT_WAIT_NOTICE);
}

// Starts one reopened session: a folder at once; a host unless it is gone, declined or must
// wait for the vault.
async function startReopened(a: StoreAccess, id: string): Promise<void> {
  const s = a.get().sessions[id];
  if (!s) return;
  let params = sessionParams.get(id);
  if (s.restore?.kind === "host") {
    const host = hostOf(a, s);
    if (!host) {
      writeNotice(id, HOST_GONE_NOTICE, "error");
      patch(a, id, { status: "disconnected", waitingForVault: false });
      return;
    }
    if (isRemoteSsh(host) && needsStartupConfirmation(host) && !(await confirmStartupCommand(host, { once: true }))) {
      a.get().closeSession(id);
      return;
    }
    if (!a.get().sessions[id]) return;
    if (waitsForVault(host)) return waitForVault(a, id);
    params = hostParams(a, s, host);
  }
  if (!params) return;
  sessionParams.set(id, params);
  patch(a, id, { status: "connecting", waitingForVault: false, reconnectAttempts: 0 });
  startSession(a, id);
}

// The store's active session first, then those of the active workspace, then the rest.
function byPriority(a: StoreAccess, ids: string[]): string[] {
  const { activeSessionId, activeWorkspaceId, workspaces } = a.get();
  const inActive = new Set(workspaces.find((w) => w.id === activeWorkspaceId)?.sessionIds ?? []);
  const rank = (id: string) => (id === activeSessionId ? 0 : inActive.has(id) ? 1 : 2);
  return ids.map((id, i) => ({ id, i })).sort((x, y) => rank(x.id) - rank(y.id) || x.i - y.i).map((x) => x.id);
}

function isLocalSession(a: StoreAccess, id: string): boolean {
  const s = a.get().sessions[id];
  return !!s && (s.protocol === "serial" || isLocalSessionRecord(s));
}

export function startInBatches(a: StoreAccess, ids: string[]): void {
  connectBatches(byPriority(a, ids), (id) => isLocalSession(a, id)).forEach((batch, k) => {
    const run = () => batch.forEach((id) => void startReopened(a, id));
    if (k === 0) run();
    else setTimeout(run, k * BATCH_GAP_MS);
  });
}

function windowFor(entry: SnapshotEntry, z: number, fallback: WindowPosition): WindowPosition {
  const w = entry.window;
  if (!w) return { ...fallback, zIndex: z };
  return { x: w.x, y: w.y, width: w.width, height: w.height, zIndex: z, isMinimized: w.minimized === true, isMaximized: w.maximized === true };
}

function reopenedSession(a: StoreAccess, entry: SnapshotEntry, made: Record<string, Session>): { session: Session; params?: SessionParams } | null {
  const all = { ...a.get().sessions, ...made };
  const settings = a.get().settings;
  let out: { session: Session; params?: SessionParams };
  if (entry.kind === "host") {
    const host = a.get().savedHosts.find((h) => h.id === entry.hostId);
    if (!host) return null;
    const { session, params } = hostSession({
      host,
      sessions: all,
      settings,
      persistentOn: isServiceEnabled(settings, "persistent-sessions"),
      transientSecrets: ownSecrets(host),
      restorable: true,
      preferredPersistentName: entry.persistentName,
    });
    out = { session: { ...session, restore: { kind: "host", hostId: host.id } }, params };
  } else {
    out = folderSession({ path: entry.path, shell: entry.shell }, all, settings);
  }
  if (entry.name) out.session.customName = entry.name;
  if (entry.color) out.session.accentColor = entry.color;
  return out;
}

// The six steps of reopening; answers the ids of the reopened sessions.
export function reopenSessions(a: StoreAccess, raw: unknown): string[] {
  const snap = readSnapshot(raw);
  if (!snap) return [];
  const { savedHosts } = a.get();
  const hostIds = new Set(savedHosts.map((h) => h.id));
  let skipped = 0;
  const plan: { workspaceId: string; entries: { entry: SnapshotEntry; index: number }[]; active?: number; splits?: SplitBranch[]; zoomed?: string }[] = [];
  for (const w of snap.workspaces) {
    if (!a.get().workspaces.some((x) => x.id === w.id)) {
      skipped += w.sessions.length;
      continue;
    }
    const entries = w.sessions.map((entry, index) => ({ entry, index })).filter(({ entry }) => entry.kind !== "host" || hostIds.has(entry.hostId));
    skipped += w.sessions.length - entries.length;
    if (entries.length > 0) plan.push({ workspaceId: w.id, entries, active: w.active, splits: w.splits, zoomed: w.zoomed });
  }
  if (skipped > 0) console.info("[restore] Skipped " + skipped + " session(s) whose workspace or host no longer exists");
  const flat = plan.flatMap((p) => p.entries);
  if (flat.length === 0) return [];
  const open = Object.values(a.get().sessions).map((s) => s.windowPosition?.zIndex ?? 0);
  const zs = reopenedZOrders(
    flat.map(({ entry }) => entry.window?.z ?? 0),
    Math.max(MIN_REOPENED_Z, ...open.map((z) => z + 1)),
  );
  const made: Record<string, Session> = {};
  const params = new Map<string, SessionParams>();
  const order: string[] = [];
  let k = 0;
  let workspaces: Workspace[] = a.get().workspaces;
  for (const p of plan) {
    const idOf = new Map<string, string>();
    for (const { entry, index } of p.entries) {
      const z = zs[k++];
      const r = reopenedSession(a, entry, made);
      if (!r) continue;
      r.session.windowPosition = windowFor(entry, z, newWindow({ ...a.get().sessions, ...made }, REOPENED_WINDOW));
      made[r.session.id] = r.session;
      if (r.params) params.set(r.session.id, r.params);
      idOf.set(String(index), r.session.id);
      order.push(r.session.id);
    }
    const ids = [...idOf.values()];
    const resolve = (i: string) => idOf.get(i);
    workspaces = workspaces.map((w) => {
      if (w.id !== p.workspaceId) return w;
      const next: Workspace = { ...w, sessionIds: [...w.sessionIds, ...ids] };
      const splits = mapSplits(p.splits, resolve);
      if (splits.length > 0) next.tabSplits = sanitiseSplits([...sanitiseSplits(w.tabSplits, () => true), ...splits], () => true);
      const zoomed = p.zoomed !== undefined ? resolve(p.zoomed) : undefined;
      if (!w.zoomedSessionId && zoomed) next.zoomedSessionId = zoomed;
      const active = p.active !== undefined ? resolve(String(p.active)) : undefined;
      if (!w.activeSessionId && active) next.activeSessionId = active;
      return next;
    });
  }
  const cur = a.get();
  let activeSessionId = cur.activeSessionId;
  if (!activeSessionId) {
    const w = workspaces.find((x) => x.id === cur.activeWorkspaceId);
    activeSessionId = w?.activeSessionId ?? w?.sessionIds[0] ?? null;
  }
  a.set({ sessions: { ...cur.sessions, ...made }, workspaces, activeSessionId });

  const queued: string[] = [];
  for (const id of order) {
    const s = made[id];
    createTerminal(id, widgetOptionsFromSettings(a.get().settings));
    followSession(a, id);
    const host = s.restore?.kind === "host" ? hostOf(a, s) : undefined;
    if (host && waitsForVault(host)) {
      waitForVault(a, id);
      continue;
    }
    const p = params.get(id);
    if (p) sessionParams.set(id, p);
    queued.push(id);
    if (s.isLocalFolder === true) void detectAndChooseTool(a, id);
  }
  startInBatches(a, queued);
  return order;
}

let vaultFollowed = false;
// Once the vault is open, the sessions waiting for it connect in batches.
export function followVault(a: StoreAccess): void {
  if (vaultFollowed) return;
  vaultFollowed = true;
  vault.subscribeVault(() => {
    if (vault.isLocked()) return;
    const waiting = Object.values(a.get().sessions).filter((s) => s.waitingForVault === true);
    if (waiting.length === 0) return;
    for (const s of waiting) patch(a, s.id, { status: "connecting", waitingForVault: false });
    startInBatches(
      a,
      waiting.map((s) => s.id),
    );
  });
}

let lastSaved: string | null = null;

export function saveSnapshot(a: StoreAccess, now = Date.now()): void {
  const { settings, sessions, workspaces, savedHosts } = a.get();
  const snap = settings.sessionRestore === "empty" ? emptySnapshot(now) : buildSnapshot({ sessions, workspaces, hostIds: new Set(savedHosts.map((h) => h.id)) }, now);
  const text = JSON.stringify(snap.workspaces);
  if (text === lastSaved) return;
  lastSaved = text;
  persistence.update({ sessionSnapshot: snap });
}

let saving = false;
function startSaving(a: StoreAccess, subscribe: StoreSubscribe): void {
  if (saving) return;
  saving = true;
  let timer: ReturnType<typeof setTimeout> | null = null;
  subscribe((s, prev) => {
    if (timer !== null) return;
    if (s.sessions === prev.sessions && s.workspaces === prev.workspaces && s.settings === prev.settings && s.savedHosts === prev.savedHosts) return;
    timer = setTimeout(() => {
      timer = null;
      saveSnapshot(a);
    }, SAVE_DELAY_MS);
  });
  persistence.onBeforeFlush(() => saveSnapshot(a));
  saveSnapshot(a);
}

let reopened = false;
export function restoreSessionsAtStartup(a: StoreAccess, subscribe: StoreSubscribe, raw: unknown): void {
  if (reopened) return;
  reopened = true;
  followVault(a);
  // What was kept counts as handed over: a start with nothing kept writes nothing.
  const kept = typeof raw === "object" && raw !== null ? (raw as { workspaces?: unknown }).workspaces : undefined;
  lastSaved = JSON.stringify(Array.isArray(kept) ? kept : []);
  try {
    if (a.get().settings.sessionRestore !== "empty") reopenSessions(a, raw);
  } catch (e) {
    console.error("Could not reopen the sessions of the last run:", e);
  }
  startSaving(a, subscribe);
}
