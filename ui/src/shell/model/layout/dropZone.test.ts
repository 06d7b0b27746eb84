import { describe, expect, it } from "vitest";
import type { Workspace } from "../workspaces";
import { applyDropZone, type DropZone } from "./dropZone";

const ws = (sessionIds: string[], extra: Partial<Workspace> = {}): Workspace => ({
  id: "w",
  name: "w",
  layoutMode: "tabs",
  tilingLayout: "single",
  sessionIds,
  ...extra,
});

describe("applyDropZone", () => {
  it.each([
    ["grid-br", ["a", "b", "n"], "grid-2x2", ["a", "b", "n"], 2],
    ["grid-bl", ["a", "b", "n"], "grid-2x2", ["a", "b", "n"], 3],
    ["grid-tl", ["a", "b", "n"], "grid-2x2", ["n", "a", "b"], 3],
    ["grid-tr", ["a", "b", "n"], "grid-2x2", ["a", "n", "b"], 3],
    ["grid-br", ["a", "b", "c", "n"], "grid-2x2", ["a", "b", "c", "n"], undefined],
    ["split-left", ["a", "n"], "split-h", ["n", "a"], undefined],
    ["split-bottom", ["n", "a"], "split-v", ["a", "n"], undefined],
    ["split-top", ["a", "n", "b"], "split-v", ["n", "a", "b"], undefined],
  ] as const)("%s on %j", (zone, ids, layout, order, empty) => {
    const got = applyDropZone(ws([...ids], { gridEmptyCell: 2 }), "n", zone as DropZone);
    expect(got).toMatchObject({ layoutMode: "tiling", tilingLayout: layout, sessionIds: order });
    expect(got.gridEmptyCell).toBe(empty);
  });
  it("the centre or a session the workspace lacks changes nothing", () => {
    const w = ws(["a", "n"]);
    expect(applyDropZone(w, "n", "center")).toBe(w);
    expect(applyDropZone(w, "x", "split-left")).toBe(w);
  });
});
