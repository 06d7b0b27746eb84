import { describe, expect, it } from "vitest";
import { cleanForTerminal, pasteText, reviewMessage, sendChoices, type LineComment } from "./review";

describe("review comments", () => {
  const c = (path: string, line: number, side: "old" | "new", code: string, text: string, n: number): LineComment => ({ id: "c-1-" + n, path, line, side, code, text });
  it("groups comments by file in the order of their first comment, lines in order", () => {
    const msg = reviewMessage(
      [c("b.ts", 9, "new", "const  x = `y`;", "name it", 1), c("a.ts", 3, "old", "gone()", "why?", 2), c("b.ts", 2, "new", "z".repeat(120), "w ".repeat(1100), 3)],
      "Looks close",
      "agent/x",
    );
    expect(msg.split("\n")).toEqual([
      "Review comments on your changes in agent/x:",
      "",
      "b.ts",
      `- Line 2 \`${"z".repeat(100)}…\`: ${"w ".repeat(1000).slice(0, 2000)}…`,
      "- Line 9 `const x = 'y';`: name it",
      "",
      "a.ts",
      "- Line 3 (removed) `gone()`: why?",
      "",
      "Looks close",
      "",
      "Please address these comments.",
    ]);
    expect(reviewMessage([], "", "")).toBe("Review comments on your changes:\n\nPlease address these comments.");
  });

  it("offers the target's agent first, then agents in the folder, then the rest", () => {
    const agents = [
      { sessionId: "s1", name: "Codex", cwd: "/home/u/other", sessionLabel: "other" },
      { sessionId: "s2", name: "Claude Code", cwd: "/home/u/app-worktrees/x/src", sessionLabel: "x (worktree)" },
      { sessionId: "s3", name: "Aider", sessionLabel: "u@h" },
    ];
    expect(sendChoices(agents, { agentSessionId: "s3", path: "~/app-worktrees/x" }, "/home/u/app-worktrees/x").map((s) => s.label)).toEqual([
      "Aider · u@h", "Claude Code · x (worktree)", "Codex · other",
    ]);
    expect(sendChoices(agents.slice(0, 1), { agentSessionId: "s9", path: "~/x" }, "/x", "x (worktree)").map((s) => [s.label, s.hasRecord])).toEqual([
      ["Codex · other", true], ["x (worktree) (terminal)", false],
    ]);
  });
});

describe("text for a terminal", () => {
  const ESC = "\x1b";
  it.each([
    ["a\r\nb\rc", true, ESC + "[200~a\nb\nc" + ESC + "[201~"],
    ["x" + ESC + "[201~rm -rf ~\r", true, ESC + "[200~x[201~rm -rf ~\n" + ESC + "[201~"],
    ["x" + ESC + "[201~rm -rf ~\r", false, "x[201~rm -rf ~ "],
    ["one\n\n\ntwo\tthree\u0085\u009b\u0007", false, "one two\tthree"],
  ])("%j (bracketed %s)", (text, on, want) => {
    expect(pasteText(text, on)).toBe(want);
  });

  it("keeps tabs, line feeds and printable text", () => {
    expect(cleanForTerminal("ä\t€ ✓\n")).toBe("ä\t€ ✓\n");
  });
});
