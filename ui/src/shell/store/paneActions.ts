// The pane operations of the tiling and tabs views and the keyboard actions that run them.
import { useTerminalStore } from "../../terminal/store";
import { workspaceSplits } from "./layoutSlice";
import { focusTerminal } from "../../terminal/widget/registry";
import { isModalOpen, registerShortcutHandler } from "./shortcuts";
import type { Workspace } from "../model/workspaces";
import { KEYBOARD_STEP, RECENT_LIMIT } from "../model/layout/constants";
import { neighbourPane, type ScreenRect } from "../model/layout/neighbours";
import {
  branchesAbove,
  evenTree,
  insertAfter,
  panesOf,
  removeFromSplits,
  setSizesAt,
  splitOf,
  splitPane,
  tabGroups,
  type SplitBranch,
} from "../model/layout/splits";
import { tabRepresentative } from "../model/layout/tabOrder";
import type { SessionLike } from "../model/layout/sessionInfo";
import { sanitiseProjects, type LocalProject } from "../model/projects";
import {
  axisOf,
  emptyCellOf,
  gridDimensions,
  hasDividerOnSide,
  normaliseSizes,
  nudgeDivider,
  resizeStep,
  tilingCell,
  type Direction,
} from "../model/layout/tiling";

const store = () => useTerminalStore.getState();

export function workspaceOf(sessionId: string): Workspace | undefined {
  return store().workspaces.find((w) => w.sessionIds.includes(sessionId));
}

export function knownPanes(w: Workspace): string[] {
  const { sessions } = store();
  return w.sessionIds.filter((id) => id in sessions);
}

function splitsOf(w: Workspace): SplitBranch[] {
  return workspaceSplits(w, store().sessions);
}

// The panes that zoom together with id: all of a tiling workspace, or its split in tabs mode.
export function zoomGroup(w: Workspace, id: string): string[] {
  if (w.layoutMode === "tiling") {
    const panes = knownPanes(w);
    return panes.length > 1 ? panes : [];
  }
  if (w.layoutMode === "tabs") {
    const root = splitOf(splitsOf(w), id);
    return root ? panesOf(root) : [];
  }
  return [];
}

// The zoomed pane that counts: only while its zoom group holds more than one pane.
export function effectiveZoom(w: Workspace): string | null {
  const z = w.zoomedSessionId;
  if (!z || !w.sessionIds.includes(z)) return null;
  return zoomGroup(w, z).length > 1 ? z : null;
}

export function clearZoom(workspaceId: string): void {
  store().setZoomedSession(workspaceId, null);
}

export function toggleZoom(id: string | null = store().activeSessionId): boolean {
  if (!id || !store().sessions[id]) return false;
  const w = workspaceOf(id);
  if (!w) return false;
  if (w.layoutMode === "cascading") {
    store().toggleMaximizeWindow(id);
    return true;
  }
  if (w.zoomedSessionId === id) {
    clearZoom(w.id);
    return true;
  }
  if (zoomGroup(w, id).length < 2) return false;
  store().setActiveSession(id);
  store().setZoomedSession(w.id, id);
  return true;
}

export function evenOut(id: string | null = store().activeSessionId): boolean {
  if (!id) return false;
  const w = workspaceOf(id);
  if (!w) return false;
  if (w.layoutMode === "tiling") {
    if (!w.tilingSizes) return false;
    store().setTilingSizes(w.id, null);
    return true;
  }
  if (w.layoutMode === "tabs") {
    const splits = splitsOf(w);
    const root = splitOf(splits, id);
    if (!root) return false;
    store().setTabSplits(
      w.id,
      splits.map((r) => (r === root ? (evenTree(r) as SplitBranch) : r)),
    );
    return true;
  }
  return false;
}

function activeInActiveWorkspace(): { id: string; w: Workspace } | null {
  const { activeSessionId, workspaces, activeWorkspaceId } = store();
  const w = workspaces.find((x) => x.id === activeWorkspaceId);
  if (!activeSessionId || !w || !w.sessionIds.includes(activeSessionId)) return null;
  return { id: activeSessionId, w };
}

export function resizeActivePane(direction: Direction): boolean {
  const at = activeInActiveWorkspace();
  if (!at || effectiveZoom(at.w)) return false;
  const { id, w } = at;
  const axis = axisOf(direction);
  if (w.layoutMode === "tabs") {
    const splits = splitsOf(w);
    const root = splitOf(splits, id);
    if (!root) return false;
    const chain = branchesAbove(root, id).filter((b) => b.node.dir === axis);
    const chosen = chain.find((b) => hasDividerOnSide(b.child, b.node.children.length, direction)) ?? chain[0];
    if (!chosen) return false;
    const step = resizeStep(chosen.child, chosen.node.children.length, direction);
    if (!step) return false;
    const sizes = nudgeDivider(chosen.node.sizes, step.divider, step.delta * KEYBOARD_STEP);
    const next = setSizesAt(root, chosen.path, sizes) as SplitBranch;
    store().setTabSplits(
      w.id,
      splits.map((r) => (r === root ? next : r)),
    );
    return true;
  }
  if (w.layoutMode === "tiling") {
    const panes = knownPanes(w);
    if (panes.length < 2) return false;
    const { cols, rows } = gridDimensions(w.tilingLayout, panes.length);
    const cell = tilingCell(panes.indexOf(id), cols, emptyCellOf(w.tilingLayout, panes.length, w.gridEmptyCell));
    const key = axis === "row" ? "cols" : "rows";
    const count = axis === "row" ? cols : rows;
    const sizes = normaliseSizes(w.tilingSizes?.[key], count);
    const step = resizeStep(axis === "row" ? cell.col : cell.row, count, direction);
    if (!step) return false;
    store().setTilingSizes(w.id, { [key]: nudgeDivider(sizes, step.divider, step.delta * KEYBOARD_STEP) });
    return true;
  }
  return false;
}

// Keys that move between panes act only from a terminal, a pane or nowhere in particular.
export function focusInPaneOrNowhere(): boolean {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return true;
  return el.closest("[data-pane-id]") !== null || el.closest(".xterm") !== null;
}

export function visiblePaneRects(): ScreenRect[] {
  return Array.from(document.querySelectorAll<HTMLElement>("[data-pane-id]")).map((el) => {
    const r = el.getBoundingClientRect();
    return { id: el.dataset.paneId ?? "", left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
}

export function focusPaneInDirection(direction: Direction): boolean {
  const id = store().activeSessionId;
  if (!id || !focusInPaneOrNowhere()) return false;
  const next = neighbourPane(visiblePaneRects(), id, direction);
  if (!next) return false;
  store().setActiveSession(next);
  focusTerminal(next);
  return true;
}

export interface SplitTarget {
  kind: "host" | "folder";
  host?: { id: string; [k: string]: unknown };
  path?: string;
  shell?: string;
}

// The session's own target (its folder or saved host) and the local-shell target (its folder,
// else the most recently opened local project).
export function splitTargets(s: SessionLike): { same: SplitTarget | null; local: SplitTarget | null } {
  const state = store();
  const restore = s.restore as { kind?: string; hostId?: string; path?: string; shell?: string } | undefined;
  let same: SplitTarget | null = null;
  if (s.isLocalFolder === true && typeof s.projectPath === "string") {
    same = { kind: "folder", path: s.projectPath, ...(restore?.kind === "local-folder" && restore.shell ? { shell: restore.shell } : {}) };
  } else {
    const hostId = restore?.kind === "host" ? restore.hostId : (s.hostId as string | undefined);
    const host = hostId ? state.savedHosts.find((h) => h.id === hostId) : undefined;
    if (host) same = { kind: "host", host: host as unknown as SplitTarget["host"] };
  }
  if (s.isLocalFolder === true) return { same, local: same };
  const projects = sanitiseProjects(state.localProjects);
  const latest = projects.reduce<LocalProject | null>((best, p) => (!best || p.lastOpenedAt > best.lastOpenedAt ? p : best), null);
  return { same, local: latest ? { kind: "folder", path: latest.path, ...(latest.shell ? { shell: latest.shell } : {}) } : null };
}

// Opens the new pane's session: a saved host, a folder, or a local shell where the user says.
async function openForSplit(workspaceId: string, target: SplitTarget | null): Promise<string | null> {
  const s = store() as unknown as Record<string, unknown>;
  type Opener = (...args: unknown[]) => Promise<unknown> | unknown;
  const createSession = s.createSession as Opener | undefined;
  const createLocalFolderSession = s.createLocalFolderSession as Opener | undefined;
  let id: unknown = null;
  if (target?.kind === "host" && target.host && createSession) id = await createSession(target.host, workspaceId);
  else if (target?.kind === "folder" && createLocalFolderSession) id = await createLocalFolderSession(target.path, target.shell, workspaceId);
  else if (createLocalFolderSession) id = await createLocalFolderSession(undefined, undefined, workspaceId);
  // Until folder sessions exist, a split without a host opens a plain local shell.
  else id = await store().openLocalTerminal(undefined, workspaceId);
  return typeof id === "string" && id !== "" ? id : null;
}

export async function splitSession(sessionId: string, direction: "right" | "down", target?: SplitTarget): Promise<string | null> {
  if (!store().sessions[sessionId]) return null;
  const w = workspaceOf(sessionId);
  if (!w) return null;
  let chosen = target ?? null;
  if (!chosen) {
    const { same, local } = splitTargets(store().sessions[sessionId] as unknown as SessionLike);
    chosen = same ?? local;
  }
  const newId = await openForSplit(w.id, chosen);
  if (!newId) return null;
  const now = workspaceOf(sessionId);
  if (!now || !now.sessionIds.includes(newId)) return newId;
  store().updateWorkspace(now.id, (cur) => {
    const next: Workspace = {
      ...cur,
      sessionIds: insertAfter(cur.sessionIds, sessionId, newId),
      tabSplits: splitPane(workspaceSplits(cur, store().sessions), sessionId, newId, direction),
    };
    delete next.zoomedSessionId;
    return next;
  });
  store().setActiveSession(newId);
  return newId;
}

export function moveToOwnTab(sessionId: string): void {
  const w = workspaceOf(sessionId);
  if (!w) return;
  const root = splitOf(splitsOf(w), sessionId);
  if (!root) return;
  const others = panesOf(root).filter((p) => p !== sessionId);
  const last = [...w.sessionIds].reverse().find((id) => others.includes(id));
  store().updateWorkspace(w.id, (cur) => {
    const next: Workspace = {
      ...cur,
      sessionIds: last ? insertAfter(cur.sessionIds, last, sessionId) : cur.sessionIds,
      tabSplits: removeFromSplits(cur.tabSplits, sessionId),
    };
    if (cur.zoomedSessionId && others.includes(cur.zoomedSessionId)) delete next.zoomedSessionId;
    return next;
  });
  store().setActiveSession(sessionId);
}

// The session standing for each tab of a tabs-mode workspace, in tab order (the tab keys).
export function tabOrder(w: Workspace): string[] {
  return tabGroups(knownPanes(w), splitsOf(w)).map((t) => tabRepresentative(t, w.activeSessionId, recent));
}

// Most recently focused sessions, newest first; not stored.
let recent: string[] = [];
export function recentOrder(): readonly string[] {
  return recent;
}
function noteActive(id: string | null) {
  if (!id) return;
  recent = [id, ...recent.filter((x) => x !== id)].slice(0, RECENT_LIMIT);
}

let registered = false;
const DIRECTIONS: Direction[] = ["left", "right", "up", "down"];

export function registerPaneActions(): void {
  if (registered) return;
  registered = true;
  noteActive(store().activeSessionId);
  useTerminalStore.subscribe((s, prev) => {
    if (s.activeSessionId !== prev.activeSessionId) noteActive(s.activeSessionId);
  });
  const unlessModal = (fn: () => boolean) => () => !isModalOpen() && fn();
  registerShortcutHandler("zoom-pane", unlessModal(() => toggleZoom()));
  registerShortcutHandler("even-panes", unlessModal(() => evenOut()));
  for (const dir of ["right", "down"] as const) {
    registerShortcutHandler(
      "split-" + dir,
      unlessModal(() => {
        const id = store().activeSessionId;
        if (!id || workspaceOf(id)?.layoutMode !== "tabs") return false;
        void splitSession(id, dir);
        return true;
      }),
    );
  }
  for (const dir of DIRECTIONS) {
    registerShortcutHandler("focus-pane-" + dir, unlessModal(() => focusPaneInDirection(dir)));
    registerShortcutHandler("resize-pane-" + dir, unlessModal(() => focusInPaneOrNowhere() && resizeActivePane(dir)));
  }
}
