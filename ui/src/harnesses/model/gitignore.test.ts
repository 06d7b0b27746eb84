// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import { commentOutRules, gitignoreChange, isIgnored, parseIgnoreRules } from "./gitignore";

const PATHS = [
  "AGENTS.md",
  "CLAUDE.md",
  "CLAUDE.local.md",
  ".claude/settings.json",
  ".claude/settings.local.json",
  ".claude/commands/test.md",
  "docs/.claude/x.md",
  "app/hooks/pre.sh",
  "build/out.js",
  "src/build/keep.txt",
  "notes.txt",
  "a b.md",
];

const RULES: [string, string][] = [
  ["a folder rule", ".claude/"],
  ["a folder rule at any depth", "build/"],
  ["an anchored folder", "/build"],
  ["a glob", "*.md"],
  ["an anchored glob", "/*.md"],
  ["a nested anchored path", ".claude/settings.local.json"],
  ["a double star", "**/hooks"],
  ["a double star inside", "app/**/*.sh"],
  ["a question mark", "CLAUDE.???al.md"],
  ["a comment and trailing spaces", "# .claude\nnotes.txt   "],
  ["an escaped space", "a\\ b.md"],
  ["a glob inside a folder", ".claude/*"],
];

describe(".gitignore rules", () => {
  it.each(RULES)("%s reads as git reads it", (_, rules) => {
    const dir = mkdtempSync(join(tmpdir(), "gi-"));
    try {
      execFileSync("git", ["init", "-q"], { cwd: dir });
      for (const p of PATHS) {
        mkdirSync(join(dir, dirname(p)), { recursive: true });
        writeFileSync(join(dir, p), "x");
      }
      writeFileSync(join(dir, ".gitignore"), rules + "\n");
      let out = "";
      try {
        out = execFileSync("git", ["check-ignore", "--stdin"], { cwd: dir, input: PATHS.join("\n") + "\n", encoding: "utf8" });
      } catch (e) {
        out = (e as { stdout?: string }).stdout ?? "";
      }
      const git = out.split("\n").filter(Boolean).sort();
      const parsed = parseIgnoreRules(rules);
      expect(PATHS.filter((p) => isIgnored(parsed, p)).sort()).toEqual(git);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("does not follow negations", () => {
    expect(isIgnored(parseIgnoreRules(".claude/\n!.claude/settings.json\n"), ".claude/settings.json")).toBe(true);
  });

  it.each([
    [
      "a folder rule, keeping local settings ignored",
      "node_modules/\n.claude/\n",
      [".claude/settings.json"],
      "node_modules/\n# .claude/  # commented out so the stack harness can be committed\n\n# Local agent settings stay out of git\n.claude/settings.local.json\n",
    ],
    ["CR LF kept", ".claude/\r\n", [".claude/settings.json"], "# .claude/  # commented out so the stack harness can be committed\r\n\r\n# Local agent settings stay out of git\r\n.claude/settings.local.json\r\n"],
    ["no final break and nothing appended", "*.sh", ["scripts/a.sh"], "# *.sh  # commented out so the stack harness can be committed"],
    ["both local files reopened", "*.md\n.claude\n", ["AGENTS.md", ".claude/settings.json"], "# *.md  # commented out so the stack harness can be committed\n# .claude  # commented out so the stack harness can be committed\n\n# Local agent settings stay out of git\n.claude/settings.local.json\nCLAUDE.local.md\n"],
    ["a local file still ignored by its own rule", ".claude/\n.claude/settings.local.json\n", [".claude/settings.json"], "# .claude/  # commented out so the stack harness can be committed\n.claude/settings.local.json\n"],
  ])("comments out %s", (_, text, paths, result) => {
    expect(commentOutRules(text, paths)).toBe(result);
  });

  it("offers the change only for ignored paths", () => {
    expect(gitignoreChange("dist/\n", ["AGENTS.md"])).toBeNull();
    expect(gitignoreChange(null, ["AGENTS.md"])).toBeNull();
    const gi = gitignoreChange(".claude/\n", ["AGENTS.md", ".claude/settings.json"]);
    expect(gi?.paths).toEqual([".claude/settings.json"]);
    expect(gi?.change).toMatchObject({ path: ".gitignore", mode: "create", label: "Optional", action: "update", notes: ["Comments out the rules that ignore .claude/settings.json, so they can be committed"] });
  });
});
