// What the sidebar's rows, menus and drags do to the store: opening hosts (one or a group),
// ending background sessions, the drag data of sidebar items and their drops on the workspace.
import type { DragEvent } from "react";
import { useTerminalStore } from "../../../terminal/store";
import { dialogs } from "../../../shell/store/dialogs";
import { DRAG_TYPES } from "../../../shell/model/layout/dnd";
import type { DropZone } from "../../../shell/model/layout/dropZone";
import { projectSessions } from "../../../shell/model/projects";
import { isAlternateScreen } from "../../../terminal/widget/registry";
import * as vault from "../../../vault/store/vault";
import { isLocalTarget, type SavedHost } from "../../model/normalise";
import { formatHostAddress } from "../../model/hostAddress";
import { freeWorkspaceName } from "./sidebarModel";

const store = () => useTerminalStore.getState();
const MAX_TILED = 4;

// Opens a host as a row click does: `choose` runs when several background sessions wait.
export function openHostFromRow(host: SavedHost, newSession: boolean, choose: () => void): void {
  if (store().openHost(host, { newSession })?.kind === "choose") choose();
}

const isRemoteSsh = (h: SavedHost) => (h.protocol ?? "ssh") === "ssh" && !isLocalTarget(h.host, h.username);

export function openAllHosts(hosts: readonly SavedHost[], groupName: string, where: "new" | "this"): void {
  if (hosts.length === 0) return;
  if (vault.isLocked() && hosts.some(isRemoteSsh)) {
    store().setVaultModalOpen(true, "unlock");
    return;
  }
  let workspaceId = store().activeWorkspaceId;
  if (where === "new") {
    workspaceId = store().createWorkspace(freeWorkspaceName(groupName, store().workspaces.map((w) => w.name)));
    if (hosts.length > MAX_TILED) store().updateWorkspaceLayout(workspaceId, "tabs");
  }
  for (const h of hosts) if (store().openHost(h, { workspaceId })?.kind === "choose") store().openHost(h, { newSession: true, workspaceId });
}

// A session that still runs a program: busy, an agent, or a full-screen program on its screen.
function runsSomething(id: string): boolean {
  const s = store().sessions[id];
  return !!s && s.status !== "disconnected" && (s.isProcessing === true || !!s.activeAgent || isAlternateScreen(id));
}

// Ends the given background sessions, asking first when one of them still runs a program.
export async function endBackgroundSessions(ids: readonly string[], label: string): Promise<boolean> {
  const live = ids.filter((id) => !!store().sessions[id]);
  if (live.length === 0) return false;
  if (live.some(runsSomething)) {
    const one = live.length === 1;
    const ok = await dialogs.confirm({
      title: "End " + label + "?",
      message: one
        ? "A program is still running in its background session. Ending the session stops it."
        : "A program is still running in one of its background sessions. Ending them stops it.",
      confirmText: one ? "End session" : "End sessions",
      isDestructive: true,
    });
    if (!ok) return false;
  }
  for (const id of live) store().closeSession(id);
  return true;
}

// The sessions of a project that are in no workspace.
export function projectBackgroundIds(path: string): string[] {
  const placed = new Set(store().workspaces.flatMap((w) => w.sessionIds));
  return projectSessions(Object.values(store().sessions), path)
    .filter((s) => !placed.has(s.id))
    .map((s) => s.id);
}

export function clearSidebarDrag(): void {
  const s = store();
  if (s.draggedHost || s.draggedProject || s.draggedBackgroundSessionId) {
    s.setDraggedHost(null);
    s.setDraggedProject(null);
    s.setDraggedBackgroundSessionId(null);
  }
}

function dragImage(e: DragEvent, title: string, detail: string): void {
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;top:-1000px;left:-1000px;padding:6px 10px;border-radius:6px;background:var(--color-overlay,#222);color:var(--color-fg,#eee);font:12px sans-serif";
  const name = document.createElement("div");
  name.textContent = title;
  const addr = document.createElement("div");
  addr.textContent = detail;
  addr.style.cssText = "font-family:monospace;color:#888";
  box.append(name, addr);
  document.body.append(box);
  e.dataTransfer.setDragImage(box, 0, 0);
  setTimeout(() => box.remove(), 0);
}

export function startHostDrag(e: DragEvent, host: SavedHost): void {
  e.dataTransfer.setData(DRAG_TYPES.hostId, host.id);
  e.dataTransfer.effectAllowed = "copyMove";
  dragImage(e, host.name ?? "", formatHostAddress(host));
  // Set after the drag has started: a store change inside dragstart can cancel it.
  setTimeout(() => store().setDraggedHost(host), 0);
}

export function startProjectDrag(e: DragEvent, path: string): void {
  e.dataTransfer.setData(DRAG_TYPES.projectPath, path);
  e.dataTransfer.effectAllowed = "copy";
  setTimeout(() => store().setDraggedProject(path), 0);
}

export function startBackgroundDrag(e: DragEvent, id: string): void {
  e.dataTransfer.setData(DRAG_TYPES.backgroundSessionId, id);
  e.dataTransfer.effectAllowed = "copy";
  setTimeout(() => store().setDraggedBackgroundSessionId(id), 0);
}

type Dragged = { kind: "session"; id: string } | { kind: "project"; path: string } | { kind: "host"; host: SavedHost };

// What is dragged: from the drag data where the browser gives it, else from the store.
export function draggedItem(data: DataTransfer | null): Dragged | null {
  const s = store();
  const read = (t: string) => data?.getData(t) || "";
  const session = read(DRAG_TYPES.backgroundSessionId) || s.draggedBackgroundSessionId;
  if (session) return { kind: "session", id: session };
  const path = read(DRAG_TYPES.projectPath) || s.draggedProject;
  if (path) return { kind: "project", path };
  const hostId = read(DRAG_TYPES.hostId);
  const host = (hostId && s.savedHosts.find((h) => h.id === hostId)) || s.draggedHost;
  return host ? { kind: "host", host } : null;
}

// Places the dragged item at a zone of the active workspace; answers the new pane's session.
export async function placeDragged(item: Dragged, position: DropZone, workspaceId?: string): Promise<string | null> {
  clearSidebarDrag();
  if (item.kind === "session") {
    store().reattachSession(item.id, { workspaceId, position });
    return store().sessions[item.id] ? item.id : null;
  }
  if (item.kind === "project") return (await store().openLocalProject(item.path, { workspaceId, position, newPane: true })) || null;
  return store().createSessionAtPosition(item.host, position, workspaceId) || null;
}

// A drop on a workspace tab or a tab of the session strip: there, then moved to `index`.
export async function dropSidebarItem(e: DragEvent, workspaceId: string, index: number): Promise<void> {
  const item = draggedItem(e.dataTransfer);
  if (!item) return;
  const id = await placeDragged(item, "center", workspaceId);
  if (id) store().moveSessionToTab(workspaceId, id, index);
}

// While installed, Escape or a move without a pressed button ends a sidebar drag.
export function resetSidebarDragOnRelease(): () => void {
  const onMove = (e: PointerEvent | MouseEvent) => {
    if (e.buttons === 0) clearSidebarDrag();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") clearSidebarDrag();
  };
  window.addEventListener("pointermove", onMove);
  window.addEventListener("keydown", onKey);
  return () => {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("keydown", onKey);
  };
}
