// The layout choices of a workspace as the title bar and the palette offer them: the four
// tiling layouts, free-floating windows and tabs.
import { useTerminalStore } from "../../terminal/store";
import type { TilingLayout, Workspace } from "../model/workspaces";

export type LayoutChoice = TilingLayout | "free" | "tabs";

// The layout that is shown for `panes` panes: "Single pane" lays two panes side by side and
// more in a grid of two or more columns, so it is named as that once a second pane opens.
export function layoutChoiceOf(w: Pick<Workspace, "layoutMode" | "tilingLayout">, panes: number): LayoutChoice {
  if (w.layoutMode === "cascading") return "free";
  if (w.layoutMode === "tabs") return "tabs";
  if (w.tilingLayout !== "single" || panes < 2) return w.tilingLayout;
  return panes === 2 ? "split-h" : "grid-2x2";
}

export function chooseLayout(w: Workspace, v: LayoutChoice): void {
  const store = useTerminalStore.getState();
  if (v === "free" || v === "tabs") {
    const mode = v === "free" ? "cascading" : "tabs";
    if (w.layoutMode !== mode) store.updateWorkspaceLayout(w.id, mode);
    return;
  }
  if (w.layoutMode !== "tiling") store.updateWorkspaceLayout(w.id, "tiling");
  store.updateTilingLayout(w.id, v);
}
