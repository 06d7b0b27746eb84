import { describe, expect, it } from "vitest";
import {
  branchesAbove,
  evenTree,
  insertAfter,
  mapSplits,
  nodeAt,
  paneRects,
  panesOf,
  removeFromSplits,
  sanitiseSplits,
  setSizesAt,
  splitDividers,
  splitPane,
  tabGroups,
  type SplitBranch,
} from "./splits";

const L = (sessionId: string) => ({ sessionId });
const all = () => true;
const known = (...ids: string[]) => (id: string) => ids.includes(id);

describe("sanitiseSplits", () => {
  it("flattens a row inside a row with multiplied sizes", () => {
    const got = sanitiseSplits([{ dir: "row", sizes: [0.5, 0.5], children: [L("a"), { dir: "row", sizes: [0.5, 0.5], children: [L("b"), L("c")] }] }], all);
    expect(got).toEqual([{ dir: "row", children: [L("a"), L("b"), L("c")], sizes: [0.5, 0.25, 0.25] }]);
  });
  it.each([
    ["two leaves naming the same id", [{ dir: "row", children: [L("a"), L("a")] }], all, []],
    ["an unknown id dissolves the split", [{ dir: "row", children: [L("a"), L("x")] }], known("a"), []],
    ["an empty id", [{ dir: "column", children: [L(""), L("a"), L("b")] }], all, [{ dir: "column", children: [L("a"), L("b")], sizes: [0.5, 0.5] }]],
    ["a bad dir", [{ dir: "diagonal", children: [L("a"), L("b")] }], all, []],
    ["not a list", { dir: "row" }, all, []],
    ["a bare leaf root", [L("a")], all, []],
    ["sizes of the wrong length", [{ dir: "row", sizes: [1], children: [L("a"), L("b")] }], all, [{ dir: "row", children: [L("a"), L("b")], sizes: [0.5, 0.5] }]],
    ["an id used by an earlier root", [{ dir: "row", children: [L("a"), L("b")] }, { dir: "row", children: [L("a"), L("c")] }], all, [{ dir: "row", children: [L("a"), L("b")], sizes: [0.5, 0.5] }]],
  ])("%s", (_, input, test, want) => {
    expect(sanitiseSplits(input, test)).toEqual(want);
  });
  it("keeps at most 64 roots and drops levels beyond 8", () => {
    const roots = Array.from({ length: 70 }, (_, i) => ({ dir: "row", children: [L("a" + i), L("b" + i)] }));
    expect(sanitiseSplits(roots, all)).toHaveLength(64);
    let deep: unknown = L("z");
    for (let d = 0; d < 10; d++) deep = { dir: d % 2 ? "row" : "column", children: [L("k" + d), deep] };
    const [root] = sanitiseSplits([deep], all);
    expect(panesOf(root)).not.toContain("z");
    expect(panesOf(root)).toContain("k9");
  });
  it("mapSplits renames leaves and drops the unmapped", () => {
    const got = mapSplits([{ dir: "row", children: [L("a"), L("b"), L("c")] }], (id) => (id === "b" ? null : id.toUpperCase()));
    expect(got.map(panesOf)).toEqual([["A", "C"]]);
  });
});

describe("splitPane and removeFromSplits", () => {
  const row: SplitBranch = { dir: "row", children: [L("a"), L("b")], sizes: [0.5, 0.5] };
  it("right of a pane in a row inserts after it and halves its share", () => {
    expect(splitPane([row], "a", "n", "right")).toEqual([{ dir: "row", children: [L("a"), L("n"), L("b")], sizes: [0.25, 0.25, 0.5] }]);
  });
  it("down nests a column in the pane's place", () => {
    expect(splitPane([row], "b", "n", "down")).toEqual([
      { dir: "row", children: [L("a"), { dir: "column", children: [L("b"), L("n")], sizes: [0.5, 0.5] }], sizes: [0.5, 0.5] },
    ]);
  });
  it.each([
    ["left", [L("n"), L("x")], "row"],
    ["up", [L("n"), L("x")], "column"],
    ["right", [L("x"), L("n")], "row"],
  ] as const)("a pane in no split, direction %s, makes a fresh split", (dir, children, axis) => {
    expect(splitPane([row], "x", "n", dir)).toEqual([row, { dir: axis, children, sizes: [0.5, 0.5] }]);
  });
  it("a new id already in a split is moved", () => {
    expect(splitPane([row], "x", "a", "right").map(panesOf)).toEqual([["x", "a"]]);
  });
  it("removing one of two panes removes the whole split", () => {
    expect(removeFromSplits([row], "a")).toEqual([]);
  });
  it("removing from three leaves two with their shares", () => {
    const three = { dir: "row", children: [L("a"), L("b"), L("c")], sizes: [0.5, 0.25, 0.25] };
    expect(removeFromSplits([three], "a")).toEqual([{ dir: "row", children: [L("b"), L("c")], sizes: [0.5, 0.5] }]);
  });
});

describe("tree geometry", () => {
  const tree: SplitBranch = {
    dir: "row",
    sizes: [0.5, 0.5],
    children: [L("a"), { dir: "column", sizes: [0.25, 0.75], children: [L("b"), L("c")] }],
  };
  it("paneRects lays out by sizes", () => {
    expect(paneRects(tree)).toEqual({
      a: { x: 0, y: 0, w: 0.5, h: 1 },
      b: { x: 0.5, y: 0, w: 0.5, h: 0.25 },
      c: { x: 0.5, y: 0.25, w: 0.5, h: 0.75 },
    });
  });
  it("splitDividers in tree order with their positions", () => {
    expect(splitDividers(tree)).toEqual([
      { path: [], index: 0, dir: "row", rect: { x: 0, y: 0, w: 1, h: 1 }, at: 0.5 },
      { path: [1], index: 0, dir: "column", rect: { x: 0.5, y: 0, w: 0.5, h: 1 }, at: 0.25 },
    ]);
  });
  it("nodeAt, setSizesAt, evenTree and branchesAbove", () => {
    expect(nodeAt(tree, [1])?.dir).toBe("column");
    expect(nodeAt(tree, [0])).toBeUndefined();
    expect((setSizesAt(tree, [1], [1, 3]) as SplitBranch).children[1]).toMatchObject({ sizes: [0.25, 0.75] });
    expect((setSizesAt(tree, [1], [2, 2]) as SplitBranch).children[1]).toMatchObject({ sizes: [0.5, 0.5] });
    expect((evenTree(tree) as SplitBranch).children[1]).toMatchObject({ sizes: [0.5, 0.5] });
    expect(branchesAbove(tree, "c").map((b) => [b.path, b.child])).toEqual([
      [[1], 1],
      [[], 1],
    ]);
  });
});

describe("tabGroups and insertAfter", () => {
  it("groups split panes into one tab at the first met", () => {
    const splits = sanitiseSplits([{ dir: "row", children: [L("c"), L("b")] }], all);
    expect(tabGroups(["a", "b", "c", "d"], splits)).toEqual([{ panes: ["a"] }, { panes: ["c", "b"], split: splits[0] }, { panes: ["d"] }]);
  });
  it("a split with one pane present is a plain tab", () => {
    const splits = sanitiseSplits([{ dir: "row", children: [L("b"), L("x")] }], all);
    expect(tabGroups(["b"], splits)).toEqual([{ panes: ["b"] }]);
  });
  it.each([
    [["a", "b", "c"], "a", "c", ["a", "c", "b"]],
    [["a", "b", "c"], "z", "c", ["a", "b", "c"]],
    [["a", "b", "c"], "c", "c", ["a", "b", "c"]],
    [["a", "b"], "b", "n", ["a", "b", "n"]],
  ])("insertAfter(%j, %s, %s)", (list, after, id, want) => {
    expect(insertAfter(list, after, id)).toEqual(want);
  });
});
