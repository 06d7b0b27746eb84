// The workspace records: the default, normalisation of stored records, the first state and
// the form in which the list is persisted (without the run-time members).
import { panesOf, removeFromSplits, sanitiseSplits, splitOf } from "./layout/splits";
export type LayoutMode = "tiling" | "tabs" | "cascading";
export type TilingLayout = "single" | "split-h" | "split-v" | "grid-2x2";

export interface Workspace {
  id: string;
  name: string;
  icon?: string;
  layoutMode: LayoutMode;
  tilingLayout: TilingLayout;
  sessionIds: string[];
  activeSessionId?: string | null;
  color?: string;
  tilingSizes?: { cols?: number[]; rows?: number[] };
  gridEmptyCell?: number;
  tabSplits?: unknown;
  zoomedSessionId?: string | null;
  [key: string]: unknown;
}

export const DEFAULT_WORKSPACE_ID = "ws-1";
export const WORKSPACE_COLORS = ["#4364f7", "#10b981", "#f59e0b", "#ec4899", "#8b5cf6", "#06b6d4", "#ef4444", "#64748b"];
const LAYOUT_MODES: readonly string[] = ["tiling", "tabs", "cascading"];
const TILING_LAYOUTS: readonly string[] = ["single", "split-h", "split-v", "grid-2x2"];

export function defaultWorkspace(): Workspace {
  return {
    id: DEFAULT_WORKSPACE_ID,
    name: "Workspace 1",
    icon: "Terminal",
    layoutMode: "tiling",
    tilingLayout: "single",
    sessionIds: [],
    activeSessionId: null,
    color: WORKSPACE_COLORS[0],
  };
}

export function normaliseWorkspace(w: Workspace): Workspace {
  const modeOk = LAYOUT_MODES.includes(w.layoutMode);
  const layoutOk = TILING_LAYOUTS.includes(w.tilingLayout);
  if (modeOk && layoutOk) return w;
  return { ...w, layoutMode: modeOk ? w.layoutMode : "tiling", tilingLayout: layoutOk ? w.tilingLayout : "single" };
}

function isWorkspace(v: unknown): v is Workspace {
  return typeof v === "object" && v !== null && typeof (v as Workspace).id === "string";
}

export function firstWorkspaces(stored: unknown, storedActive: unknown): { workspaces: Workspace[]; activeWorkspaceId: string } {
  const list = Array.isArray(stored) ? stored.filter(isWorkspace) : [];
  const workspaces =
    list.length > 0
      ? list.map((w) => {
          const n = normaliseWorkspace({ ...w, sessionIds: [] });
          delete n.activeSessionId;
          return n;
        })
      : [defaultWorkspace()];
  const activeWorkspaceId =
    typeof storedActive === "string" && workspaces.some((w) => w.id === storedActive)
      ? storedActive
      : (workspaces[0]?.id ?? DEFAULT_WORKSPACE_ID);
  return { workspaces, activeWorkspaceId };
}

// The stored form: session lists emptied and the run-time members left out.
export function persistedWorkspaces(list: Workspace[]): Workspace[] {
  return list.map((w) => {
    const copy: Workspace = { ...w, sessionIds: [] };
    delete copy.activeSessionId;
    delete copy.tabSplits;
    delete copy.zoomedSessionId;
    return copy;
  });
}

// --- list operations of the store's workspace actions ---

function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// A tab moved to an insertion index (counted in the list before the move); null when the
// order would not change.
export function moveIdToIndex(list: readonly string[], id: string, index: number): string[] | null {
  const p = list.indexOf(id);
  const rest = list.filter((x) => x !== id);
  let t = Math.min(Math.max(0, Math.floor(Number.isFinite(index) ? index : 0)), list.length);
  if (p !== -1 && p < t) t -= 1;
  t = Math.min(t, rest.length);
  const out = [...rest.slice(0, t), id, ...rest.slice(t)];
  return sameOrder(out, list) ? null : out;
}

export type WorkspacePlace = { before: string } | { after: string };

// The list with one workspace moved before or after another; null when nothing changes.
export function reorderWorkspaces(list: readonly Workspace[], id: string, place: WorkspacePlace): Workspace[] | null {
  const target = "before" in place ? place.before : place.after;
  const moved = list.find((w) => w.id === id);
  if (!moved || id === target) return null;
  const rest = list.filter((w) => w.id !== id);
  const at = rest.findIndex((w) => w.id === target);
  if (at === -1) return null;
  const pos = at + ("after" in place ? 1 : 0);
  const out = [...rest.slice(0, pos), moved, ...rest.slice(pos)];
  return sameOrder(
    out.map((w) => w.id),
    list.map((w) => w.id),
  )
    ? null
    : out;
}

// The active session of a list after `removed` leaves it.
export function nextActiveAfterRemoval(ids: readonly string[], removed: string, current: string | null | undefined): string | null {
  const rest = ids.filter((x) => x !== removed);
  if (current && current !== removed && rest.includes(current)) return current;
  const p = ids.indexOf(removed);
  if (p === -1) return rest[0] ?? null;
  return rest[p] ?? rest.at(-1) ?? null;
}

const GRID_WITH_EMPTY_CELL = 3;

export function removeSessionFromWorkspaces(workspaces: readonly Workspace[], id: string): Workspace[] {
  return workspaces.map((w) => {
    if (!w.sessionIds.includes(id)) return w;
    const sessionIds = w.sessionIds.filter((x) => x !== id);
    // The active pane of a split hands the focus to its split neighbour.
    const members = new Set(w.sessionIds);
    const split = splitOf(sanitiseSplits(w.tabSplits, (x) => members.has(x)), id);
    const order = split ? panesOf(split) : [];
    const at = order.indexOf(id);
    const next: Workspace = {
      ...w,
      sessionIds,
      activeSessionId:
        split && w.activeSessionId === id ? (order[at + 1] ?? order[at - 1]) : nextActiveAfterRemoval(w.sessionIds, id, w.activeSessionId),
    };
    if (sessionIds.length !== GRID_WITH_EMPTY_CELL) delete next.gridEmptyCell;
    if (w.tabSplits !== undefined) {
      const splits = removeFromSplits(w.tabSplits, id);
      if (splits.length > 0) next.tabSplits = splits;
      else delete next.tabSplits;
    }
    if (next.zoomedSessionId === id) delete next.zoomedSessionId;
    return next;
  });
}

// Into the workspace `targetId` (else the first), appended and made its active session.
export function moveSessionIntoWorkspace(workspaces: readonly Workspace[], targetId: string, id: string): Workspace[] {
  const cleared = removeSessionFromWorkspaces(workspaces, id);
  const target = cleared.find((w) => w.id === targetId) ?? cleared[0];
  if (!target) return cleared;
  return cleared.map((w) => (w === target ? { ...w, sessionIds: [...w.sessionIds, id], activeSessionId: id } : w));
}

// Where a new session goes: the requested workspace, else the first, else a new default one.
export function placeNewSession(
  workspaces: readonly Workspace[],
  requested: string | undefined,
  id: string,
): { workspaces: Workspace[]; workspaceId: string } {
  if (workspaces.length === 0) {
    const w = { ...defaultWorkspace(), sessionIds: [id], activeSessionId: id };
    return { workspaces: [w], workspaceId: w.id };
  }
  const target = workspaces.find((w) => w.id === requested) ?? workspaces[0];
  return {
    workspaces: workspaces.map((w) => (w === target ? { ...w, sessionIds: [...w.sessionIds, id], activeSessionId: id } : w)),
    workspaceId: target.id,
  };
}

// A stored list taken over the live one: each record normalised, keeping the live record's
// run-time members (its tabs, active tab and panes).
export function withLiveMembers(
  stored: readonly unknown[],
  live: readonly Workspace[],
  keep: readonly (keyof Workspace)[] = ["sessionIds", "activeSessionId", "tabSplits", "zoomedSessionId"],
): Workspace[] {
  const byId = new Map(live.map((w) => [w.id, w]));
  return stored.filter(isWorkspace).map((w) => {
    const alive = byId.get(w.id);
    const n: Workspace = normaliseWorkspace({ ...w, sessionIds: [] });
    delete n.activeSessionId;
    delete n.tabSplits;
    delete n.zoomedSessionId;
    for (const k of keep) if (alive && alive[k] !== undefined) n[k] = alive[k];
    return n;
  });
}
