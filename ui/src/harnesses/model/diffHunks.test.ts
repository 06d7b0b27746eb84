// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { diffCounts, diffHunks, diffLines } from "./diffHunks";

const unified = (before: string, after: string) =>
  "--- a/f\n+++ b/f\n" +
  diffHunks(before, after)
    .map((h) => [h.header, ...h.lines.map((l) => (l.kind === "add" ? "+" : l.kind === "del" ? "-" : " ") + l.text)].join("\n") + "\n")
    .join("");

// A small generator so failures can be replayed from the seed.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

describe("diffHunks", () => {
  it.each([
    ["both absent", null, null, []],
    ["the same text", "a\nb\n", "a\r\nb", []],
    ["a new file", null, "x\ny\n", ["@@ -0,0 +1,2 @@"]],
    ["a deleted file", "x\n", "", ["@@ -1,1 +0,0 @@"]],
    ["one change in the middle of ten", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\n5\nSIX\n7\n8\n9\n10\n", ["@@ -3,7 +3,7 @@"]],
    // Changes at 2 and 9: windows 1..5 and 6..12 touch, so one hunk.
    ["changes whose windows touch", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "1\nB\n3\n4\n5\n6\n7\n8\nI\n10\n11\n12\n", ["@@ -1,12 +1,12 @@"]],
    ["changes far apart", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n", "1\nB\n3\n4\n5\n6\n7\n8\n9\n10\nK\n12\n13\n", ["@@ -1,5 +1,5 @@", "@@ -8,6 +8,6 @@"]],
  ])("%s", (_, before, after, headers) => {
    expect(diffHunks(before, after).map((h) => h.header)).toEqual(headers);
  });

  it("splits lines after CR LF and lone CR and drops the last empty line", () => {
    expect(diffLines("a\r\nb\rc\n")).toEqual(["a", "b", "c"]);
    expect(diffLines("")).toEqual([]);
    expect(diffLines("\n")).toEqual([""]);
  });

  it("numbers each side from 1 and prefers deleting the old line on a tie", () => {
    const [h] = diffHunks("a\nb\n", "a\nc\n");
    expect(h.lines).toEqual([
      { kind: "context", text: "a", oldNo: 1, newNo: 1 },
      { kind: "del", text: "b", oldNo: 2, newNo: null },
      { kind: "add", text: "c", oldNo: null, newNo: 2 },
    ]);
  });

  it("shows all deletions, then all additions, past 4,000,000 pairs", () => {
    const before = Array.from({ length: 3000 }, (_, i) => `old ${i}`).join("\n");
    const after = Array.from({ length: 2000 }, (_, i) => (i % 2 ? `old ${i}` : `new ${i}`)).join("\n");
    const [h] = diffHunks(before, after);
    const kinds = h.lines.map((l) => l.kind);
    expect(kinds.indexOf("add")).toBe(3000);
    expect(kinds.lastIndexOf("del")).toBe(2999);
    expect(diffCounts([h])).toEqual({ added: 2000, deleted: 3000 });
  });

  it("gives hunks that patch(1) applies to the old text to give the new one", () => {
    const dir = mkdtempSync(join(tmpdir(), "hunks-"));
    try {
      for (let seed = 1; seed <= 40; seed++) {
        const r = rng(seed);
        const words = ["a", "b", "c", "d", "e", "", "f"];
        const gen = (n: number) => Array.from({ length: n }, () => words[Math.floor(r() * words.length)]);
        const old = gen(Math.floor(r() * 30));
        const next = old.filter(() => r() > 0.2).flatMap((l) => (r() > 0.8 ? [l, ...gen(2)] : [l]));
        if (r() > 0.5) next.unshift(...gen(2));
        const before = old.map((l) => l + "\n").join("");
        const after = next.map((l) => l + "\n").join("");
        writeFileSync(join(dir, "f"), before);
        writeFileSync(join(dir, "p"), unified(before, after));
        if (before !== after) execFileSync("patch", ["-s", "-p1", "-i", "p"], { cwd: dir });
        expect(readFileSync(join(dir, "f"), "utf8"), `seed ${seed}`).toBe(after);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
