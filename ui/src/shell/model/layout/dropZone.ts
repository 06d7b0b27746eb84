// Where a new or returning session lands when it is dropped on a zone of the main area.
import type { TilingLayout, Workspace } from "../workspaces";

export type DropZone = "center" | "split-left" | "split-right" | "split-top" | "split-bottom" | "grid-tl" | "grid-tr" | "grid-bl" | "grid-br";

const CORNERS: DropZone[] = ["grid-tl", "grid-tr", "grid-bl", "grid-br"];
// The cells of a 2×2 grid that can stay empty while it shows three panes.
const EMPTY_BELOW_LEFT = 3;
const EMPTY_BELOW_RIGHT = 2;

export function applyDropZone(w: Workspace, id: string, zone: DropZone): Workspace {
  if (!w.sessionIds.includes(id) || zone === "center") return w;
  const rest = w.sessionIds.filter((x) => x !== id);
  let layout: TilingLayout;
  let order: string[];
  let empty: number | undefined;
  if (zone === "split-left" || zone === "split-top") {
    layout = zone === "split-left" ? "split-h" : "split-v";
    order = [id, ...rest];
  } else if (zone === "split-right" || zone === "split-bottom") {
    layout = zone === "split-right" ? "split-h" : "split-v";
    order = [...rest, id];
  } else {
    const corner = CORNERS.indexOf(zone);
    if (corner < 0) return w;
    layout = "grid-2x2";
    if (rest.length === 2 && corner >= 2) {
      order = [...rest, id];
      empty = zone === "grid-bl" ? EMPTY_BELOW_LEFT : EMPTY_BELOW_RIGHT;
    } else {
      order = [...rest];
      order.splice(Math.min(corner, rest.length), 0, id);
      if (order.length === 3) empty = EMPTY_BELOW_LEFT;
    }
  }
  const next: Workspace = { ...w, layoutMode: "tiling", tilingLayout: layout, sessionIds: order };
  delete next.gridEmptyCell;
  if (empty !== undefined) next.gridEmptyCell = empty;
  return next;
}
