// The layout choices of a workspace as the title bar and the palette offer them: the four
// tiling layouts, free-floating windows and tabs.
import { useTerminalStore } from "../../terminal/store";
import type { TilingLayout, Workspace } from "../model/workspaces";

export type LayoutChoice = TilingLayout | "free" | "tabs";

export function layoutChoiceOf(w: Pick<Workspace, "layoutMode" | "tilingLayout">): LayoutChoice {
  return w.layoutMode === "cascading" ? "free" : w.layoutMode === "tabs" ? "tabs" : w.tilingLayout;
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
