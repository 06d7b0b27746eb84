// The workspace list of the store: which sessions each workspace shows, in which order, and
// which one is active. Only the list itself and the active id are persisted.
import { persistence, type PersistedState } from "../../state/store/persistence";
import {
  WORKSPACE_COLORS,
  moveIdToIndex,
  moveSessionIntoWorkspace,
  persistedWorkspaces,
  reorderWorkspaces,
  withLiveMembers,
  type LayoutMode,
  type TilingLayout,
  type Workspace,
  type WorkspacePlace,
} from "../model/workspaces";
import type { Slice, StoreGet, StoreSet } from "../../terminal/store/types";

export interface WorkspacesSlice {
  workspaces: Workspace[];
  activeWorkspaceId: string;
  activeSessionId: string | null;
  // Floating windows fill this in; a session brought forward without them just becomes active.
  bringToFront?: (id: string) => void;

  setActiveWorkspace: (id: string) => void;
  setActiveSession: (id: string | null) => void;
  createWorkspace: (name: string, icon?: string) => string;
  renameWorkspace: (id: string, name: string) => void;
  updateWorkspaceLayout: (id: string, mode: LayoutMode) => void;
  updateTilingLayout: (id: string, layout: TilingLayout) => void;
  updateWorkspace: (id: string, change: (w: Workspace) => Workspace) => void;
  updateWorkspaceColor: (id: string, color?: string | null) => void;
  reorderWorkspaceSessions: (workspaceId: string, from: number, to: number) => void;
  swapWorkspaceSessions: (workspaceId: string, a: string, b: string) => void;
  moveSessionToTab: (workspaceId: string, sessionId: string, index: number) => void;
  moveWorkspace: (id: string, place: WorkspacePlace) => void;
  moveSessionToWorkspace: (sessionId: string, workspaceId: string) => void;
  applyRestoredLayout: (state: PersistedState) => void;
}

export function persistWorkspaces(workspaces: Workspace[], activeWorkspaceId?: string): void {
  persistence.update({
    workspaces: persistedWorkspaces(workspaces),
    ...(activeWorkspaceId !== undefined ? { activeWorkspaceId } : {}),
  });
}

// The session that gets the focus when `workspaceId` is shown.
export function focusOf(workspaces: readonly Workspace[], workspaceId: string): string | null {
  const w = workspaces.find((x) => x.id === workspaceId);
  return w?.activeSessionId ?? w?.sessionIds[0] ?? null;
}

// One workspace replaced; `persist` writes the list when the record changed.
function replaceWorkspace(set: StoreSet, get: StoreGet, id: string, change: (w: Workspace) => Workspace, persist: boolean): void {
  const { workspaces } = get();
  const current = workspaces.find((w) => w.id === id);
  if (!current) return;
  const next = change(current);
  if (next === current) return;
  const list = workspaces.map((w) => (w === current ? next : w));
  set({ workspaces: list });
  if (persist) persistWorkspaces(list);
}

export const createWorkspacesSlice: Slice<WorkspacesSlice> = (set, get) => ({
  workspaces: [],
  activeWorkspaceId: "",
  activeSessionId: null,

  setActiveWorkspace: (id) => {
    set({ activeWorkspaceId: id, activeSessionId: focusOf(get().workspaces, id) });
    persistence.update({ activeWorkspaceId: id });
  },

  setActiveSession: (id) => {
    const { sessions, workspaces, activeWorkspaceId, activeSessionId } = get();
    if (id !== null && !sessions[id]) return;
    const active = workspaces.find((w) => w.id === activeWorkspaceId);
    if (id !== activeSessionId || (active && active.activeSessionId !== id)) {
      set({
        activeSessionId: id,
        workspaces:
          id !== null && active ? workspaces.map((w) => (w === active ? { ...w, activeSessionId: id } : w)) : workspaces,
      });
    }
    if (id !== null) get().bringToFront?.(id);
  },

  createWorkspace: (name, icon = "Terminal") => {
    const { workspaces } = get();
    const ws: Workspace = {
      id: "ws-" + Date.now(),
      name,
      icon,
      layoutMode: "tiling",
      tilingLayout: "single",
      sessionIds: [],
      activeSessionId: null,
      color: WORKSPACE_COLORS[workspaces.length % WORKSPACE_COLORS.length],
    };
    const next = [...workspaces, ws];
    set({ workspaces: next, activeWorkspaceId: ws.id, activeSessionId: null });
    persistWorkspaces(next, ws.id);
    return ws.id;
  },

  renameWorkspace: (id, name) => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    replaceWorkspace(set, get, id, (w) => (w.name === trimmed ? w : { ...w, name: trimmed }), true);
  },

  updateWorkspaceLayout: (id, mode) =>
    replaceWorkspace(set, get, id, (w) => (w.layoutMode === mode ? w : { ...w, layoutMode: mode }), true),

  updateTilingLayout: (id, layout) =>
    replaceWorkspace(
      set,
      get,
      id,
      (w) => {
        if (w.tilingLayout === layout && w.gridEmptyCell === undefined && w.tilingSizes === undefined) return w;
        const next: Workspace = { ...w, tilingLayout: layout };
        delete next.gridEmptyCell;
        delete next.tilingSizes;
        return next;
      },
      true,
    ),

  updateWorkspace: (id, change) => replaceWorkspace(set, get, id, change, true),

  updateWorkspaceColor: (id, color) =>
    replaceWorkspace(
      set,
      get,
      id,
      (w) => {
        if (color) return w.color === color ? w : { ...w, color };
        if (w.color === undefined) return w;
        const next = { ...w };
        delete next.color;
        return next;
      },
      true,
    ),

  // Tab order is not persisted: the session snapshot keeps it.
  reorderWorkspaceSessions: (workspaceId, from, to) =>
    replaceWorkspace(
      set,
      get,
      workspaceId,
      (w) => {
        const ids = w.sessionIds;
        if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || from >= ids.length || from === to) return w;
        const moved = ids[from];
        const rest = ids.filter((_, i) => i !== from);
        const at = Math.min(Math.max(0, to), rest.length);
        return { ...w, sessionIds: [...rest.slice(0, at), moved, ...rest.slice(at)] };
      },
      false,
    ),

  swapWorkspaceSessions: (workspaceId, a, b) =>
    replaceWorkspace(
      set,
      get,
      workspaceId,
      (w) => {
        const i = w.sessionIds.indexOf(a);
        const j = w.sessionIds.indexOf(b);
        if (i === -1 || j === -1 || i === j) return w;
        const ids = [...w.sessionIds];
        [ids[i], ids[j]] = [ids[j], ids[i]];
        return { ...w, sessionIds: ids };
      },
      false,
    ),

  moveSessionToTab: (workspaceId, sessionId, index) =>
    replaceWorkspace(
      set,
      get,
      workspaceId,
      (w) => {
        if (!w.sessionIds.includes(sessionId)) return w;
        const ids = moveIdToIndex(w.sessionIds, sessionId, index);
        return ids ? { ...w, sessionIds: ids } : w;
      },
      false,
    ),

  moveWorkspace: (id, place) => {
    const next = reorderWorkspaces(get().workspaces, id, place);
    if (!next) return;
    set({ workspaces: next });
    persistWorkspaces(next);
  },

  moveSessionToWorkspace: (sessionId, workspaceId) => {
    const { sessions, workspaces, activeWorkspaceId, activeSessionId } = get();
    const session = sessions[sessionId];
    const target = workspaces.find((w) => w.id === workspaceId);
    if (!session || !target || target.sessionIds.includes(sessionId)) return;
    const list = moveSessionIntoWorkspace(workspaces, workspaceId, sessionId);
    const patch: Partial<WorkspacesSlice> & { sessions?: typeof sessions } = { workspaces: list };
    if (activeSessionId === sessionId) patch.activeSessionId = focusOf(list, activeWorkspaceId);
    if (session.windowPosition?.isMinimized)
      patch.sessions = { ...sessions, [sessionId]: { ...session, windowPosition: { ...session.windowPosition, isMinimized: false } } };
    set(patch);
    persistWorkspaces(list, activeWorkspaceId);
  },

  applyRestoredLayout: (state) => {
    const patch: Partial<WorkspacesSlice> & { localProjects?: unknown[] } = {};
    const { workspaces, activeWorkspaceId } = get();
    let list = workspaces;
    if (Array.isArray(state.workspaces) && state.workspaces.length > 0) {
      const restored = withLiveMembers(state.workspaces, workspaces, ["sessionIds", "activeSessionId"]);
      if (restored.length > 0) list = restored;
    }
    const wanted = typeof state.activeWorkspaceId === "string" ? state.activeWorkspaceId : undefined;
    const active =
      wanted !== undefined && list.some((w) => w.id === wanted)
        ? wanted
        : list.some((w) => w.id === activeWorkspaceId)
          ? activeWorkspaceId
          : (list[0]?.id ?? activeWorkspaceId);
    patch.workspaces = list;
    patch.activeWorkspaceId = active;
    if (Array.isArray(state.localProjects)) patch.localProjects = state.localProjects;
    set(patch);
    persistWorkspaces(list, active);
    if (Array.isArray(state.localProjects)) persistence.update({ localProjects: state.localProjects });
  },
});
