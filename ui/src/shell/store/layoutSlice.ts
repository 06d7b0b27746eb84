// Layout state of the store: tab splits, zoom, tiling sizes and the empty grid cell, the
// floating windows' geometry and stacking, and the workspace delete flow.
import { dialogs } from "./dialogs";
import type { Workspace } from "../model/workspaces";
import { cascadePosition, frontOrder, newWindowPosition, type WindowPosition } from "../model/layout/floating";
import { sanitiseSplits, type SplitBranch } from "../model/layout/splits";
import { applyDropZone, type DropZone } from "../model/layout/dropZone";
import type { SavedHost } from "../../hosts/model/normalise";
import type { Slice, StoreGet, StoreSet } from "../../terminal/store/types";
import { persistWorkspaces } from "./workspacesSlice";
import { removeSessionFromWorkspaces } from "../model/workspaces";
import { isLocalSessionRecord } from "../../hosts/model/normalise";
import { sessionCloseOf } from "../model/generalSettings";

// Sends a session to the background: the session store's own action when it has one, else
// the session simply leaves every workspace and keeps running.
function detach(set: StoreSet, get: StoreGet, id: string) {
  const own = (get() as unknown as { detachSession?: (id: string) => void }).detachSession;
  if (own) return own(id);
  const workspaces = removeSessionFromWorkspaces(get().workspaces, id);
  set({ workspaces, activeSessionId: get().activeSessionId === id ? null : get().activeSessionId });
}

export interface LayoutSlice {
  snapToGrid: boolean;
  setSnapToGrid: (on: boolean) => void;
  toggleSnapToGrid: () => void;
  updateWindowPosition: (id: string, patch: Partial<WindowPosition>) => void;
  bringToFront?: (id: string) => void;
  toggleMinimizeWindow: (id: string) => void;
  toggleMaximizeWindow: (id: string) => void;
  autoCascadeWindows: (workspaceId: string) => void;
  setTabSplits: (workspaceId: string, splits: SplitBranch[]) => void;
  setZoomedSession: (workspaceId: string, sessionId: string | null) => void;
  setTilingSizes: (workspaceId: string, sizes: { cols?: number[]; rows?: number[] } | null) => void;
  applyDropZone: (sessionId: string, zone: DropZone) => void;
  createSessionAtPosition: (host: SavedHost, zone: DropZone, workspaceId?: string) => string;
  deleteWorkspace: (id: string, options?: { keepInBackground?: boolean }) => void;
  requestDeleteWorkspace: (id: string) => Promise<boolean>;
}

type AnySession = { id: string; status?: unknown; protocol?: unknown; host?: unknown; isLocalFolder?: unknown; windowPosition?: WindowPosition; [k: string]: unknown };

function sessionsOf(get: StoreGet): Record<string, AnySession> {
  return get().sessions as unknown as Record<string, AnySession>;
}

export function geometryOf(s: AnySession | undefined): WindowPosition | undefined {
  return s?.windowPosition;
}

// Live: exists and not disconnected. Keepable: a local project or a remote SSH session.
export function isLiveAndKeepable(s: AnySession | undefined): boolean {
  if (!s || s.status === "disconnected") return false;
  if (s.isLocalFolder === true) return true;
  return s.protocol === undefined && typeof s.host === "string" && !isLocalSessionRecord(s);
}

function setGeometry(set: StoreSet, get: StoreGet, changes: Record<string, Partial<WindowPosition>>) {
  const sessions = sessionsOf(get);
  const next = { ...sessions };
  let changed = false;
  for (const [id, patch] of Object.entries(changes)) {
    const s = sessions[id];
    if (!s) continue;
    const base = s.windowPosition ?? newWindowPosition(0, [], false);
    next[id] = { ...s, windowPosition: { ...base, ...patch } };
    changed = true;
  }
  if (changed) set({ sessions: next } as never);
}

function zsOf(get: StoreGet): Record<string, number> {
  const z: Record<string, number> = {};
  for (const s of Object.values(sessionsOf(get))) z[s.id] = s.windowPosition?.zIndex ?? 0;
  return z;
}

function withoutKey(w: Workspace, key: string): Workspace {
  const next = { ...w };
  delete next[key];
  return next;
}

function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

function sessionListing(get: StoreGet, s: AnySession): string {
  const custom = typeof s.customName === "string" ? s.customName.trim() : "";
  const host = get().savedHosts.find((h) => h.id === s.hostId);
  const label = custom || (s.isLocalFolder !== true && host?.name?.trim()) || String(s.name ?? "");
  const address = s.isLocalFolder === true ? String(s.projectPath ?? "") : (s.username ? s.username + "@" : "") + String(s.host ?? "");
  return address && address !== label ? label + " · " + address : label;
}

export const createLayoutSlice: Slice<LayoutSlice> = (set, get) => ({
  snapToGrid: true,
  setSnapToGrid: (on) => set({ snapToGrid: on }),
  toggleSnapToGrid: () => set({ snapToGrid: !get().snapToGrid }),

  updateWindowPosition: (id, patch) => setGeometry(set, get, { [id]: patch }),

  bringToFront: (id) => {
    const order = frontOrder(zsOf(get), id);
    if (!order) return;
    setGeometry(
      set,
      get,
      Object.fromEntries(Object.entries(order).map(([k, zIndex]) => [k, { zIndex }])),
    );
  },

  toggleMinimizeWindow: (id) => {
    const g = sessionsOf(get)[id]?.windowPosition;
    setGeometry(set, get, { [id]: { isMinimized: !g?.isMinimized } });
  },

  toggleMaximizeWindow: (id) => {
    const g = sessionsOf(get)[id]?.windowPosition;
    setGeometry(set, get, { [id]: { isMaximized: !g?.isMaximized } });
  },

  autoCascadeWindows: (workspaceId) => {
    const w = get().workspaces.find((x) => x.id === workspaceId);
    if (!w) return;
    const sessions = sessionsOf(get);
    const existing = w.sessionIds.filter((id) => sessions[id]);
    setGeometry(set, get, Object.fromEntries(existing.map((id, p) => [id, cascadePosition(p)])));
  },

  setTabSplits: (workspaceId, splits) =>
    get().updateWorkspace(workspaceId, (w) => (splits.length === 0 ? withoutKey(w, "tabSplits") : { ...w, tabSplits: splits })),

  setZoomedSession: (workspaceId, sessionId) =>
    get().updateWorkspace(workspaceId, (w) => {
      if ((w.zoomedSessionId ?? null) === sessionId) return w;
      return sessionId ? { ...w, zoomedSessionId: sessionId } : withoutKey(w, "zoomedSessionId");
    }),

  setTilingSizes: (workspaceId, sizes) =>
    get().updateWorkspace(workspaceId, (w) => {
      if (!sizes) return w.tilingSizes === undefined ? w : withoutKey(w, "tilingSizes");
      return { ...w, tilingSizes: { ...(w.tilingSizes ?? {}), ...sizes } };
    }),

  applyDropZone: (sessionId, zone) => {
    const { workspaces } = get();
    const next = workspaces.map((w) => applyDropZone(w, sessionId, zone));
    if (next.every((w, i) => w === workspaces[i])) return;
    set({ workspaces: next });
    persistWorkspaces(next);
  },

  createSessionAtPosition: (host, zone, workspaceId) => {
    const id = get().createSession(host, workspaceId ?? get().activeWorkspaceId);
    if (id) get().applyDropZone(id, zone);
    return id ?? "";
  },

  deleteWorkspace: (id, options = {}) => {
    const { workspaces } = get();
    if (workspaces.length <= 1) return;
    const w = workspaces.find((x) => x.id === id);
    if (!w) return;
    const sessions = sessionsOf(get);
    for (const sid of w.sessionIds) {
      const s = sessions[sid];
      if (!s) continue;
      if (options.keepInBackground && isLiveAndKeepable(s)) detach(set, get, sid);
      else get().closeSession(sid);
    }
    const rest = get().workspaces.filter((x) => x.id !== id);
    const activeWorkspaceId = get().activeWorkspaceId === id ? rest[0].id : get().activeWorkspaceId;
    const active = rest.find((x) => x.id === activeWorkspaceId);
    set({ workspaces: rest, activeWorkspaceId, activeSessionId: active?.activeSessionId ?? active?.sessionIds[0] ?? null });
    persistWorkspaces(rest, activeWorkspaceId);
  },

  requestDeleteWorkspace: async (id) => {
    const { workspaces, settings } = get();
    const w = workspaces.find((x) => x.id === id);
    if (!w || workspaces.length <= 1) return false;
    const sessions = sessionsOf(get);
    const open = w.sessionIds.map((sid) => sessions[sid]).filter((s): s is AnySession => !!s);
    const running = open.filter(isLiveAndKeepable);
    const others = open.length - running.length;
    const note =
      others === 0 ? "" : others === 1 ? "1 other session in this workspace will be closed." : others + " other sessions in this workspace will be closed.";
    const withNote = (text: string) => (note ? text + "\n" + note : text);
    const title = "Delete " + w.name + "?";
    const policy = running.length === 0 ? "end" : sessionCloseOf(settings);
    const items = running.map((s) => sessionListing(get, s));
    let keepInBackground = false;
    if (policy === "ask") {
      const n = running.length;
      const answer = await dialogs.choose({
        title,
        message: withNote(
          n === 1
            ? "This session is still running. Keep them running in the background, or end them with the workspace?"
            : "These " + n + " sessions are still running. Keep them running in the background, or end them with the workspace?",
        ),
        items,
        choices: [
          { value: "end", label: "End them", variant: "danger" },
          { value: "background", label: "Keep them running in the background", variant: "primary" },
        ],
      });
      if (!answer) return false;
      keepInBackground = answer.value === "background";
    } else {
      const message =
        policy === "background"
          ? withNote(
              plural(
                running.length,
                "This session keeps running in the background, in the sidebar.",
                "These " + running.length + " sessions keep running in the background, in the sidebar.",
              ),
            )
          : open.length === 0
            ? "This workspace has no open sessions."
            : plural(open.length, "1 session in this workspace will be closed.", open.length + " sessions in this workspace will be closed.");
      const ok = await dialogs.confirm({
        title,
        message,
        confirmText: "Delete",
        isDestructive: true,
        ...(policy === "background" ? { items } : {}),
      });
      if (!ok) return false;
      keepInBackground = policy === "background";
    }
    if (!get().workspaces.some((x) => x.id === id)) return false;
    get().deleteWorkspace(id, { keepInBackground });
    return true;
  },
});

// Splits of a workspace, sanitised against its existing sessions.
export function workspaceSplits(w: Workspace, sessions: Record<string, unknown>): SplitBranch[] {
  const ids = new Set(w.sessionIds.filter((id) => id in sessions));
  return sanitiseSplits(w.tabSplits, (id) => ids.has(id));
}
