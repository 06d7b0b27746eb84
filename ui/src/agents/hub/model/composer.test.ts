import { describe, expect, it } from "vitest";
import { addToHistory, fencedBlock, HISTORY_KEPT, insertAt, pathInsertion, recallNewer, recallOlder } from "./composer";

describe("the prompt history", () => {
  const clean = (t: string) => t.replace("secret", "[X]");
  it("keeps trimmed, cleaned prompts newest first without repeats, 50 per kind", () => {
    let h = addToHistory({}, "claude", "  one  ", clean);
    h = addToHistory(h, "claude", "two secret", clean);
    h = addToHistory(h, "claude", "one", clean);
    h = addToHistory(h, "codex", "   ", clean);
    expect(h).toEqual({ claude: ["one", "two [X]"] });
    for (let i = 0; i < 60; i++) h = addToHistory(h, "claude", "p" + i, clean);
    expect(h.claude.length).toBe(HISTORY_KEPT);
    expect(h.claude[0]).toBe("p59");
  });

  it("walks older with ArrowUp and back to an empty text with ArrowDown", () => {
    const list = ["new", "mid", "old"];
    expect(recallOlder(list, -1)).toEqual({ index: 0, text: "new" });
    expect(recallOlder(list, 2)).toBeNull();
    expect(recallNewer(list, 1)).toEqual({ index: 0, text: "new" });
    expect(recallNewer(list, 0)).toEqual({ index: -1, text: "" });
    expect(recallNewer(list, -1)).toBeNull();
  });
});

describe("insertions", () => {
  it.each([
    ["", 0, "@a.ts ", false, "@a.ts ", 6],
    ["fix", 3, "@a.ts ", false, "fix @a.ts ", 10],
    ["fix ", 4, "@a.ts ", false, "fix @a.ts ", 10],
    ["see", 3, fencedBlock("x = 1  \n"), true, "see\n```\nx = 1\n```\n", 18],
    ["see\n", 4, fencedBlock("y"), true, "see\n```\ny\n```\n", 14],
    ["ab", 1, "Z ", false, "a Z b", 4],
  ])("%j at %d", (text, at, piece, fenced, want, cursor) => {
    expect(insertAt(text, at, piece, fenced)).toEqual({ text: want, cursor });
  });

  it.each([
    ["opencode", "@src/x.ts "],
    ["claude", "@src/x.ts "],
    ["aider", "src/x.ts "],
    ["other", "src/x.ts "],
  ] as const)("a path for %s", (kind, want) => expect(pathInsertion(kind, "src/x.ts")).toBe(want));
});
