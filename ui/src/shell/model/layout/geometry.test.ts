import { describe, expect, it } from "vitest";
import { neighbourPane, type ScreenRect } from "./neighbours";
import { cascadePosition, clampToArea, frontOrder, newWindowPosition, resizeProposal, snap } from "./floating";
import { dropIndex, moveTab, moveTarget, paneSnapResult, tabInsertIndex } from "./dnd";
import { cycleId, displayTitle, nthId, sanitiseTitle, tabRepresentative } from "./tabOrder";

const R = (id: string, left: number, top: number, right: number, bottom: number): ScreenRect => ({ id, left, top, right, bottom });

describe("neighbourPane", () => {
  const grid = [R("a", 0, 0, 100, 100), R("b", 100, 0, 200, 100), R("c", 0, 100, 100, 200), R("d", 100, 100, 200, 200)];
  it.each([
    ["a", "right", "b"],
    ["a", "down", "c"],
    ["d", "left", "c"],
    ["d", "up", "b"],
    ["a", "left", null],
    ["zz", "left", null],
  ] as const)("%s to the %s is %s", (id, dir, want) => {
    expect(neighbourPane(grid, id, dir)).toBe(want);
  });
  it("at equal gaps the closer centre wins", () => {
    const rects = [R("a", 0, 40, 100, 140), R("far", 110, 100, 200, 200), R("near", 110, 0, 200, 100)];
    expect(neighbourPane(rects, "a", "right")).toBe("near");
  });
  it("a pane overlapping by 20 px is not a candidate; 10 px still is", () => {
    expect(neighbourPane([R("a", 0, 0, 100, 100), R("b", 80, 0, 180, 100)], "a", "right")).toBeNull();
    expect(neighbourPane([R("a", 0, 0, 100, 100), R("b", 90, 0, 190, 100)], "a", "right")).toBe("b");
  });
  it("a pane without overlap on the other axis counts only when none overlaps", () => {
    const rects = [R("a", 0, 0, 100, 100), R("diag", 100, 300, 200, 400), R("beside", 300, 0, 400, 100)];
    expect(neighbourPane(rects, "a", "right")).toBe("beside");
    expect(neighbourPane([R("a", 0, 0, 100, 100), R("diag", 100, 300, 200, 400)], "a", "right")).toBe("diag");
  });
  it("panes under 4 px are not counted", () => {
    expect(neighbourPane([R("a", 0, 0, 100, 100), R("thin", 100, 0, 103, 100)], "a", "right")).toBeNull();
  });
});

describe("floating windows", () => {
  it("the seventh window gets the first position again", () => {
    expect(newWindowPosition(6, [], false)).toMatchObject({ x: 40, y: 40, width: 680, height: 480, zIndex: 21 });
    expect(newWindowPosition(1, [25, 30], true)).toMatchObject({ x: 70, y: 70, width: 720, height: 520, zIndex: 31 });
  });
  it.each([
    [{ a: 20, b: 479 }, { a: 480 }],
    [{ a: 20, b: 480, c: 30 }, { b: 21, c: 20, a: 22 }],
    [{ a: 50, b: 30 }, null],
    [{ a: 5 }, { a: 11 }],
  ])("bringToFront(a) over %j gives %j", (z, want) => {
    expect(frontOrder(z, "a")).toEqual(want);
  });
  it("cascades three windows", () => {
    expect([0, 1, 2].map((p) => cascadePosition(p))).toEqual([
      { x: 40, y: 40, width: 680, height: 480, zIndex: 20, isMinimized: false, isMaximized: false },
      { x: 85, y: 80, width: 680, height: 480, zIndex: 21, isMinimized: false, isMaximized: false },
      { x: 130, y: 120, width: 680, height: 480, zIndex: 22, isMinimized: false, isMaximized: false },
    ]);
  });
  it.each([
    [{ x: 12, y: 300 }, [], { x: 0, y: 300 }],
    [{ x: 500, y: 5 }, [], { x: 500, y: 0 }],
    [{ x: 1110, y: 300 }, [], { x: 1120, y: 300 }],
    // right edge 10 px left of the other's left edge: touches it
    [{ x: 310, y: 300 }, [{ x: 1000, y: 300, width: 100, height: 100 }], { x: 320, y: 300 }],
    // later tests win: left edges aligned beats nothing earlier
    [{ x: 1005, y: 30 }, [{ x: 1000, y: 700, width: 100, height: 100 }], { x: 1000, y: 30 }],
  ])("snap %j with %j", (at, others, want) => {
    expect(snap({ ...at, width: 680, height: 480, area: { width: 1800, height: 1200 }, others })).toEqual(want);
  });
  it("snapping uses 680 × 480 for an unknown size", () => {
    expect(snap({ x: 1115, y: 100, area: { width: 1800, height: 1200 }, others: [] })).toEqual({ x: 1120, y: 100 });
  });
  it("clamps into the area and keeps the size", () => {
    expect(clampToArea({ x: 900, y: -5, width: 680, height: 480 }, { width: 1200, height: 800 })).toEqual({ x: 520, y: 0, width: 680, height: 480 });
    expect(clampToArea({ x: 10, y: 10, width: 2000, height: 480 }, { width: 1200, height: 800 })).toMatchObject({ x: 0 });
  });
  it("resizing at x 900 in a 1,200 px area to 500 wide gives 380", () => {
    const start = { x: 900, y: 0, width: 400, height: 300, zIndex: 20, isMinimized: false, isMaximized: false };
    expect(resizeProposal(start, 100, -100, { width: 1200, height: 800 })).toEqual({ width: 380, height: 260 });
    expect(resizeProposal(start, 100, 50, null)).toEqual({ width: 500, height: 350 });
  });
});

describe("drop positions", () => {
  const rects = [
    { left: 0, right: 100 },
    { left: 100, right: 200 },
    { left: 200, right: 300 },
  ];
  it.each([
    [10, 0],
    [60, 1],
    [260, 3],
  ])("dropIndex at %i is %i", (x, want) => expect(dropIndex(rects, x)).toBe(want));
  it.each([
    [0, 2, 1],
    [0, 1, null],
    [0, 0, null],
    [2, 0, 0],
  ])("moveTarget(%i, %i) = %j", (from, to, want) => expect(moveTarget(from, to)).toBe(want));
  it("a split tab moves with all its panes", () => {
    const tabs = [{ panes: ["a"] }, { panes: ["b", "c"] }, { panes: ["d"] }];
    expect(moveTab(["a", "b", "c", "d"], tabs, 1, 0)).toEqual(["b", "c", "a", "d"]);
    expect(moveTab(["a", "b", "c", "d"], tabs, 1, 1)).toEqual(["a", "b", "c", "d"]);
    expect(moveTab(["a", "b", "c", "d"], tabs, 5, 0)).toEqual(["a", "b", "c", "d"]);
  });
  it("a drop before the second tab of [a, (b, c)] lands at position 1", () => {
    const tabs = [{ panes: ["a"] }, { panes: ["c", "b"] }];
    expect(tabInsertIndex(["a", "b", "c"], tabs, 1)).toBe(1);
    expect(tabInsertIndex(["a", "b", "c"], tabs, 2)).toBe(3);
  });
  it.each([
    ["split-left", "split-h", ["c", "a", "b", "d"]],
    ["split-right", "split-h", ["a", "b", "d", "c"]],
    ["split-top", "split-v", ["c", "a", "b", "d"]],
    ["split-bottom", "split-v", ["a", "b", "d", "c"]],
    ["grid-2x2", "grid-2x2", ["a", "b", "c", "d"]],
  ] as const)("dropping pane c on %s", (target, layout, order) => {
    expect(paneSnapResult(["a", "b", "c", "d"], "c", target)).toEqual({ layout, order });
  });
});

describe("tab order and titles", () => {
  it.each([
    [["a", "b", "c"], "a", -1, "c"],
    [["a", "b", "c"], "x", 1, "b"],
    [["a", "b", "c"], "c", 1, "a"],
    [[], "a", 1, undefined],
  ])("cycleId(%j, %s, %i) = %s", (ids, cur, step, want) => expect(cycleId(ids, cur, step)).toBe(want));
  it.each([
    [9, "c"],
    [4, undefined],
    [0, undefined],
    [10, undefined],
    [2, "b"],
    [1.5, undefined],
  ])("nthId(%d) = %s", (n, want) => expect(nthId(["a", "b", "c"], n)).toBe(want));
  it("the representative is the active pane, else the most recent, else the first", () => {
    const tab = { panes: ["b", "c"] };
    expect(tabRepresentative(tab, "c", [])).toBe("c");
    expect(tabRepresentative(tab, "a", ["a", "c", "b"])).toBe("c");
    expect(tabRepresentative(tab, null, [])).toBe("b");
  });
  it.each([
    ["a\tb", "a b"],
    ["a\u200bb", "ab"],
    ["  many   spaces \u0007 ", "many spaces"],
    [42, ""],
    ["x".repeat(78) + " " + "y".repeat(21), "x".repeat(78) + "…"],
    ["z".repeat(100), "z".repeat(79) + "…"],
  ])("sanitiseTitle(%j)", (text, want) => expect(sanitiseTitle(text)).toBe(want));
  it("displayTitle hides a title equal to a name in any case", () => {
    expect(displayTitle(" Build ", "build")).toBe("");
    expect(displayTitle("vim", "bash", undefined)).toBe("vim");
    expect(displayTitle("  ")).toBe("");
  });
});
