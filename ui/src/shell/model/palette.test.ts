import { describe, expect, it } from "vitest";
import { PINNED_SCORE, fuzzyScore, markedRuns, occurrencePositions, rankEntries, stepSelection, type PaletteEntry } from "./palette";

describe("fuzzyScore", () => {
  it.each([
    ["empty needle", "", "anything", { score: 0, positions: [] }],
    ["occurrence at the start", "stac", "Stacked", { score: 160 - 0.35, positions: [0, 1, 2, 3] }],
    ["occurrence at a word start", "by", "Side by side", { score: 120 - 0.6, positions: [5, 6] }],
    ["occurrence inside a word", "ack", "Stacked", { score: 100 - 0.35, positions: [2, 3, 4] }],
    ["after @ is a word start", "host", "me@host", { score: 120 - 0.35, positions: [3, 4, 5, 6] }],
    // s (word start) 6, p right after it 9, t 1; the start at the last s finds no p.
    ["scattered letters", "spt", "split pane tabs", { score: 16, positions: [0, 1, 4] }],
    ["adjacent letters score more", "sd", "x sd-s-d", { score: 100 + 20 - 0.4, positions: [2, 3] }],
    ["no match", "zz", "Stacked", null],
    ["a missing later letter ends the search", "sq", "s s s", null],
  ])("%s", (_n, needle, haystack, want) => {
    const got = fuzzyScore(needle, haystack);
    if (want === null) return expect(got).toBeNull();
    expect(got!.positions).toEqual(want.positions);
    expect(got!.score).toBeCloseTo(want.score, 6);
  });

  it("a later start loses 0.2 per position, so the earlier of two equal starts wins", () => {
    const m = fuzzyScore("ac", "a-b a-c");
    expect(m!.positions).toEqual([0, 6]);
    expect(m!.score).toBeCloseTo(12, 6);
  });
});

const e = (id: string, group: PaletteEntry["group"], title: string, extra: Partial<PaletteEntry> = {}): PaletteEntry => ({
  id,
  group,
  title,
  icon: null,
  run: () => {},
  ...extra,
});

const LIST = [
  e("host-1", "Hosts", "web", { subtitle: "root@web.example", keywords: "connect ssh" }),
  e("layout-split-h", "Layout", "Side by side", { keywords: "split horizontal columns vertical" }),
  e("layout-split-v", "Layout", "Stacked", { keywords: "split vertical rows horizontal" }),
  e("ws-1", "Workspaces", "Workspace 1", { keywords: "switch workspace" }),
  e("general-settings", "General", "Settings", { keywords: "preferences appearance" }),
  e("quick-connect", "Hosts", "Quick connect…", { keywords: "ssh connect address" }),
];

const view = (groups: ReturnType<typeof rankEntries<PaletteEntry>>) => groups.map((g) => [g.group, g.items.map((i) => i.entry.id)]);

describe("ranking", () => {
  it("an empty query lists every entry in the fixed group order with score 0 and no marks", () => {
    const groups = rankEntries(LIST, "  ");
    expect(view(groups)).toEqual([
      ["Hosts", ["host-1", "quick-connect"]],
      ["Workspaces", ["ws-1"]],
      ["Layout", ["layout-split-h", "layout-split-v"]],
      ["General", ["general-settings"]],
    ]);
    expect(groups.flatMap((g) => g.items).every((i) => i.score === 0 && i.marks.length === 0)).toBe(true);
  });

  it.each([
    // the shorter text scores higher for the same keyword
    ["split finds both layouts through their keywords, unmarked", "split", [["Layout", ["layout-split-v", "layout-split-h"]]], []],
    ["stac marks four letters of Stacked, above scattered matches", "stac", [["Layout", ["layout-split-v", "layout-split-h"]], ["Workspaces", ["ws-1"]], ["General", ["general-settings"]]], [0, 1, 2, 3]],
    ["every word must match", "split zzz", [], []],
    ["groups follow their best entry", "s", [["Layout", ["layout-split-v", "layout-split-h"]], ["General", ["general-settings"]], ["Workspaces", ["ws-1"]], ["Hosts", ["host-1", "quick-connect"]]], [0]],
  ])("%s", (_n, query, want, marks) => {
    const groups = rankEntries(LIST, query);
    expect(view(groups)).toEqual(want);
    if (groups.length) expect(groups[0].items[0].marks).toEqual(marks);
  });

  it("a pinned entry comes first, whatever the query, and is never filtered", () => {
    const pinned = e("quick-connect-target", "Quick connect", "Connect to bob@db.example", { pinned: true });
    const groups = rankEntries([...LIST, pinned], "Settings");
    expect(groups[0].group).toBe("Quick connect");
    expect(groups[0].items[0].score).toBe(PINNED_SCORE);
    expect(view(rankEntries([pinned], "nothing like it"))).toEqual([["Quick connect", ["quick-connect-target"]]]);
  });

  it.each([
    ["Page Up from the first of three", 0, -8, 3, 1],
    ["Page Down from the first of three", 0, 8, 3, 2],
    ["down from the last wraps", 2, 1, 3, 0],
    ["up from the first wraps", 0, -1, 3, 2],
    ["nothing to move through", 0, 1, 0, 0],
  ])("selection: %s", (_n, from, step, count, want) => expect(stepSelection(from, step, count)).toBe(want));
});

describe("highlighting", () => {
  it("cuts marked runs and finds non-overlapping occurrences", () => {
    expect(markedRuns("Stacked", [0, 1, 2, 3])).toEqual([
      { text: "Stac", marked: true },
      { text: "ked", marked: false },
    ]);
    expect(occurrencePositions("aaaa", "aa", false)).toEqual([0, 1, 2, 3]);
    expect(occurrencePositions("Error error", "error", false)).toEqual([0, 1, 2, 3, 4, 6, 7, 8, 9, 10]);
    expect(occurrencePositions("Error error", "error", true)).toEqual([6, 7, 8, 9, 10]);
  });
});
