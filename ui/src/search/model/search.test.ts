import { describe, expect, it } from "vitest";
import { hitsOf, joinRows, matchLine, panePattern, paneStatus, previewOf } from "./paneSearch";
import { historyEntries, matchHistory } from "./historySearch";

const opts = (o: Partial<{ caseSensitive: boolean; wholeWord: boolean; regex: boolean }> = {}) => ({ caseSensitive: false, wholeWord: false, regex: false, ...o });

describe("pane matching", () => {
  it.each([
    ["literal dots", "a.c", opts(), "abc a.c", 4, 1],
    ["case ignored", "ERR", opts(), "err Err", 0, 2],
    ["case asked for", "ERR", opts({ caseSensitive: true }), "err ERR", 4, 1],
    ["whole words", "log", opts({ wholeWord: true }), "logs log_x log", 11, 1],
    ["whole words around letters of any script", "é", opts({ wholeWord: true }), "café é", 5, 1],
    ["regular expression", "b+", opts({ regex: true }), "abbb b", 1, 2],
    ["empty matches skipped", "x*", opts({ regex: true }), "axx", 1, 1],
  ])("%s", (_w, q, o, line, index, count) => {
    const re = panePattern(q, o)!;
    expect(matchLine(line, re)).toMatchObject({ index, count });
  });

  it("stops counting at 999 a line", () => {
    expect(matchLine("a".repeat(1500), panePattern("a", opts())!)?.count).toBe(999);
  });

  it("refuses an unclosed bracket as a regular expression only", () => {
    expect(panePattern("[abc", opts({ regex: true }))).toBeNull();
    expect(panePattern("[abc", opts())).not.toBeNull();
  });

  it("joins wrapped rows padded to the width, and places matches on their row", () => {
    const rows = [
      { text: "$ echo " + "x".repeat(73), wrapped: false },
      { text: "y".repeat(80), wrapped: true },
      { text: "zzEND", wrapped: true },
      { text: "", wrapped: false },
      { text: "next", wrapped: false },
    ];
    const lines = joinRows(rows, 100, 80);
    expect(lines.map((l) => [l.row, l.text.length])).toEqual([
      [100, 165],
      [103, 0],
      [104, 4],
    ]);
    const [hit] = hitsOf(lines, panePattern("END", opts())!, 80, 200);
    expect(hit).toMatchObject({ row: 102, col: 2, length: 3, count: 1 });
    expect(hit.preview.startsWith("…")).toBe(true);
    expect(hit.preview.length).toBe(161);
  });

  it("gives previews of 160 characters with … where cut", () => {
    const line = "a".repeat(200) + "HIT" + "b".repeat(200);
    const p = previewOf(line, 200, 3);
    expect(p.startsWith("…") && p.endsWith("…")).toBe(true);
    expect(p.length).toBe(162);
    expect(p).toContain("HIT");
    expect(previewOf("short HIT", 6, 3)).toBe("short HIT");
  });

  it.each([
    ["", 0, 0, false, false, "Searches the scrollback of every open pane"],
    ["x", 0, 0, false, true, "Searching…"],
    ["x", 1, 1, false, false, "1 line in 1 pane"],
    ["x", 1000, 3, true, true, "1000+ lines in 3 panes, searching…"],
  ])("status of %j", (q, n, k, capped, running, text) => expect(paneStatus(q, n, k, capped, running)).toBe(text));
});

describe("history search", () => {
  const entries = historyEntries([
    { label: "web", commands: ["ls", "status of git", "git stash"] },
    { label: "This computer", commands: ["git status", "ls"] },
    { label: "Imported", commands: ["git stash"] },
  ]);

  it("keeps each command once with its sources, newest first per source", () => {
    expect(entries).toEqual([
      { command: "git stash", sources: ["web", "Imported"] },
      { command: "status of git", sources: ["web"] },
      { command: "ls", sources: ["web", "This computer"] },
      { command: "git status", sources: ["This computer"] },
    ]);
  });

  it("scores git st 3, 3 and 1", () => {
    expect(matchHistory(entries, "git st").map((m) => [m.command, m.score])).toEqual([
      ["git stash", 3],
      ["git status", 3],
      ["status of git", 1],
    ]);
  });

  it("scores a command holding the whole query 2 and needs every word", () => {
    expect(matchHistory(entries, "OF GIT").map((m) => [m.command, m.score])).toEqual([["status of git", 2]]);
    expect(matchHistory(entries, "git nothing")).toEqual([]);
  });

  it("keeps 5,000 commands", () => {
    expect(historyEntries([{ label: "a", commands: Array.from({ length: 6000 }, (_, i) => "c" + i) }])).toHaveLength(5000);
  });
});
