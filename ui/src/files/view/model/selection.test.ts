import { describe, expect, it } from "vitest";
import { EMPTY_SELECTION, afterListing, click, move, only, selectAll, space, targetPaths, typeAhead, type ListSelection } from "./selection";

const paths = ["a", "b", "c", "d", "e"];
const sel = (selected: string[], anchor: string | null, focus: string | null): ListSelection => ({ selected: new Set(selected), anchor, focus });
const flat = (s: ListSelection) => ({ selected: [...s.selected].sort(), anchor: s.anchor, focus: s.focus });

describe("selection", () => {
  it.each([
    ["plain click", sel(["a"], "a", "a"), () => click(sel(["a"], "a", "a"), paths, "c"), sel(["c"], "c", "c")],
    ["ctrl click adds", sel(["a"], "a", "a"), () => click(sel(["a"], "a", "a"), paths, "c", { ctrl: true }), sel(["a", "c"], "c", "c")],
    ["shift click ranges from the anchor", null, () => click(sel(["b"], "b", "b"), paths, "d", { shift: true }), sel(["b", "c", "d"], "b", "d")],
    ["ctrl+shift keeps the rest", null, () => click(sel(["a"], "d", "a"), paths, "e", { shift: true, ctrl: true }), sel(["a", "d", "e"], "d", "e")],
    ["shift with a hidden anchor", null, () => click(sel(["z"], "z", "z"), paths, "c", { shift: true }), sel(["c"], "z", "c")],
    ["down from nothing starts at the top", null, () => move(EMPTY_SELECTION, paths, "down"), only("a")],
    ["up from nothing starts at the end", null, () => move(EMPTY_SELECTION, paths, "up"), only("e")],
    ["page down clamps", null, () => move(only("b"), paths, "pageDown"), only("e")],
    ["ctrl moves the focus alone", null, () => move(only("b"), paths, "down", { ctrl: true }), sel(["b"], "b", "c")],
    ["shift extends from the anchor", null, () => move(sel(["b"], "b", "c"), paths, "end", { shift: true }), sel(["b", "c", "d", "e"], "b", "e")],
    ["space toggles the focus", null, () => space(sel(["a", "b"], "a", "b"), paths), sel(["a"], "b", "b")],
    ["space without focus takes the first", null, () => space(EMPTY_SELECTION, paths), only("a")],
    ["select all keeps anchor and focus", null, () => selectAll(sel([], null, "c"), paths), sel(paths, "a", "c")],
    ["a new listing of the same folder prunes", null, () => afterListing(sel(["a", "c"], "c", "a"), true, ["a", "b"]), sel(["a"], null, "a")],
    ["another folder clears", null, () => afterListing(only("a"), false, ["a"]), EMPTY_SELECTION],
  ])("%s", (_name, _before, run, want) => {
    expect(flat(run())).toEqual(flat(want));
  });

  it("acts on the selected visible rows, else the focused row", () => {
    expect(targetPaths(sel(["c", "a", "z"], "a", "c"), paths)).toEqual(["a", "c"]);
    expect(targetPaths(sel([], null, "d"), paths)).toEqual(["d"]);
    expect(targetPaths(EMPTY_SELECTION, paths)).toEqual([]);
  });

  it("type-ahead appends within 800 ms, and a single key searches after the focus", () => {
    const rows = ["dd", "da", "db", "x"].map((n) => ({ name: n, path: "/" + n }));
    const one = typeAhead(null, "d", 1000, rows, "/da");
    expect(one.found).toBe("/db");
    const two = typeAhead(one.state, "d", 1800, rows, "/db");
    expect([two.state.text, two.found]).toEqual(["dd", "/dd"]);
    const late = typeAhead(two.state, "d", 2601, rows, "/db");
    expect([late.state.text, late.found]).toEqual(["d", "/dd"]);
    expect(typeAhead(null, "q", 0, rows, null).found).toBeNull();
  });
});
