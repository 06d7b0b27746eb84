// Drag and drop of tabs and panes: the data types and the position arithmetic of drops.
import type { TabGroup } from "./splits";

export const DRAG_TYPES = {
  hostId: "brastonel/host-id",
  hostGroup: "brastonel/host-group",
  projectPath: "brastonel/project-path",
  backgroundSessionId: "brastonel/background-session-id",
  workspaceId: "brastonel/workspace-id",
  sessionId: "brastonel/session-id",
  tabSessionId: "brastonel/tab-session-id",
} as const;

export function carries(e: { dataTransfer: DataTransfer | null }, type: string): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes(type);
}

export function isSidebarItemDrag(e: { dataTransfer: DataTransfer | null }): boolean {
  return carries(e, DRAG_TYPES.hostId) || carries(e, DRAG_TYPES.projectPath) || carries(e, DRAG_TYPES.backgroundSessionId);
}

// Moving onto a child of the element is not leaving it.
export function reallyLeft(e: { currentTarget: EventTarget | null; relatedTarget: EventTarget | null }): boolean {
  const el = e.currentTarget as Node | null;
  const next = e.relatedTarget as Node | null;
  return !el || !next || !el.contains(next);
}

export function dropIndex(rects: { left: number; right: number }[], x: number): number {
  const i = rects.findIndex((r) => (r.left + r.right) / 2 > x);
  return i < 0 ? rects.length : i;
}

export function moveTarget(from: number, to: number): number | null {
  const t = to > from ? to - 1 : to;
  return t === from ? null : t;
}

export function moveTab(sessionIds: string[], tabs: TabGroup[], from: number, to: number): string[] {
  if (from < 0 || from >= tabs.length || to < 0 || to >= tabs.length || from === to) return [...sessionIds];
  const order = [...tabs];
  const [moved] = order.splice(from, 1);
  order.splice(to, 0, moved);
  const inTabs = new Set(tabs.flatMap((t) => t.panes));
  return [...order.flatMap((t) => t.panes), ...sessionIds.filter((id) => !inTabs.has(id))];
}

export function tabInsertIndex(sessionIds: string[], tabs: TabGroup[], position: number): number {
  const tab = tabs[position];
  if (!tab) return sessionIds.length;
  const found = tab.panes.map((p) => sessionIds.indexOf(p)).filter((i) => i >= 0);
  return found.length > 0 ? Math.min(...found) : sessionIds.length;
}

export type SnapTarget = "split-left" | "split-right" | "split-top" | "split-bottom" | "grid-2x2";

// The tiling layout and pane order after dropping a dragged pane on a "Move pane to" target.
export function paneSnapResult(sessionIds: string[], dragged: string, target: SnapTarget): { layout: "split-h" | "split-v" | "grid-2x2"; order: string[] } {
  const others = sessionIds.filter((id) => id !== dragged);
  switch (target) {
    case "split-left":
      return { layout: "split-h", order: [dragged, ...others] };
    case "split-right":
      return { layout: "split-h", order: [...others, dragged] };
    case "split-top":
      return { layout: "split-v", order: [dragged, ...others] };
    case "split-bottom":
      return { layout: "split-v", order: [...others, dragged] };
    default:
      return { layout: "grid-2x2", order: [...sessionIds] };
  }
}
