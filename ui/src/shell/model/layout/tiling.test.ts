import { describe, expect, it } from "vitest";
import { dragDivider, dragMinimum, emptyCellOf, gridDimensions, normaliseSizes, nudgeDivider, resizeStep, tilingCell } from "./tiling";

describe("gridDimensions", () => {
  it.each([
    ["single", 5, 3, 2],
    ["single", 1, 1, 1],
    ["single", 4, 2, 2],
    ["grid-2x2", 1, 2, 2],
    ["grid-2x2", 3, 2, 2],
    ["grid-2x2", 5, 3, 2],
    ["split-h", 0, 1, 1],
    ["split-h", 3, 3, 1],
    ["split-v", 3, 1, 3],
    ["unknown", 2, 2, 1],
  ])("%s with %i panes gives %i × %i", (layout, n, cols, rows) => {
    expect(gridDimensions(layout, n)).toEqual({ cols, rows });
  });
});

describe("normaliseSizes", () => {
  it.each([
    [[2, 1], 3, [1 / 3, 1 / 3, 1 / 3]],
    [[2, 2, 4], 3, [0.25, 0.25, 0.5]],
    [[1, 0], 2, [0.5, 0.5]],
    [[1, Number.NaN], 2, [0.5, 0.5]],
    ["x", 2, [0.5, 0.5]],
    [[1], 0, []],
  ])("%j for %i", (list, n, want) => {
    const got = normaliseSizes(list, n);
    expect(got.length).toBe(want.length);
    got.forEach((v, i) => expect(v).toBeCloseTo(want[i]));
  });
});

describe("cells of a grid with an empty cell", () => {
  it("three panes with empty cell 2 take cells 0, 1 and 3", () => {
    const cells = [0, 1, 2].map((i) => tilingCell(i, 2, emptyCellOf("grid-2x2", 3, 2)));
    expect(cells).toEqual([
      { row: 0, col: 0 },
      { row: 0, col: 1 },
      { row: 1, col: 1 },
    ]);
  });
  it.each([
    ["grid-2x2", 3, undefined, 3],
    ["grid-2x2", 3, 2, 2],
    ["grid-2x2", 4, 2, null],
    ["single", 3, 2, null],
  ])("%s with %i panes and stored %j gives %j", (layout, n, stored, want) => {
    expect(emptyCellOf(layout, n, stored)).toBe(want);
  });
});

describe("divider arithmetic", () => {
  it.each([
    [[0.5, 0.5], 0, 0.99, 0.08, [0.92, 0.08]],
    [[0.5, 0.5], 0, 0.01, 0.08, [0.08, 0.92]],
    [[0.45, 0.05, 0.05, 0.45], 1, 0.45, 0.08, [0.45, 0.05, 0.05, 0.45]],
    [[0.3, 0.3, 0.4], 1, 0.5, 0.08, [0.3, 0.2, 0.5]],
    [[0.5, 0.5], 1, 0.5, 0.08, [0.5, 0.5]],
    [[0.5, 0.5], 0, Number.POSITIVE_INFINITY, 0.08, [0.5, 0.5]],
  ])("dragDivider(%j, %i, %d)", (sizes, index, pos, min, want) => {
    dragDivider(sizes, index, pos, min).forEach((v, i) => expect(v).toBeCloseTo(want[i]));
  });
  it("a pair of 0.1 is bounded at 0.05 on each side", () => {
    const got = dragDivider([0.45, 0.05, 0.05, 0.45], 1, 0.99);
    expect(got[1]).toBeCloseTo(0.05);
    expect(got[2]).toBeCloseTo(0.05);
  });
  it("nudge moves the boundary by the delta from its place", () => {
    nudgeDivider([0.5, 0.5], 0, 0.05).forEach((v, i) => expect(v).toBeCloseTo([0.55, 0.45][i]));
  });
  it.each([
    [100, "row", 0.45],
    [4000, "row", 0.05],
    [1000, "row", 0.16],
    [900, "column", 0.1],
    [0, "column", 0.45],
  ] as const)("dragMinimum(%i, %s) = %d", (px, axis, want) => {
    expect(dragMinimum(px, axis)).toBeCloseTo(want);
  });
  it.each([
    [0, 3, "right", { divider: 0, delta: 1 }],
    [2, 3, "right", { divider: 1, delta: 1 }],
    [0, 3, "left", { divider: 0, delta: -1 }],
    [2, 3, "up", { divider: 1, delta: -1 }],
    [0, 1, "down", null],
  ] as const)("resizeStep(%i, %i, %s)", (i, count, dir, want) => {
    expect(resizeStep(i, count, dir)).toEqual(want);
  });
});
