import { describe, expect, it } from "vitest";
import { layoutChoiceOf } from "./layoutChoice";
import type { TilingLayout, Workspace } from "../model/workspaces";

describe("layoutChoiceOf", () => {
  it.each<[Workspace["layoutMode"], TilingLayout, number, string]>([
    ["tiling", "single", 0, "single"],
    ["tiling", "single", 1, "single"],
    // Two panes of "Single pane" stand side by side; more fill a grid.
    ["tiling", "single", 2, "split-h"],
    ["tiling", "single", 3, "grid-2x2"],
    ["tiling", "single", 7, "grid-2x2"],
    ["tiling", "split-h", 1, "split-h"],
    ["tiling", "split-v", 3, "split-v"],
    ["tiling", "grid-2x2", 2, "grid-2x2"],
    ["cascading", "single", 3, "free"],
    ["tabs", "single", 3, "tabs"],
  ])("%s %s with %i panes names %s", (layoutMode, tilingLayout, panes, shown) => {
    expect(layoutChoiceOf({ layoutMode, tilingLayout }, panes)).toBe(shown);
  });
});
