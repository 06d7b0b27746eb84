// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ActivityFeed, detectCommand, detectProgram } from "./feed";

describe("detectCommand", () => {
  it.each([
    ['npx -y @anthropic-ai/claude-code -p "fix tests"', { kind: "claude", title: "fix tests" }],
    ["sudo FOO=1 aider", { kind: "aider" }],
    ["FOO=1 aider --model gpt-4o", { kind: "aider" }],
    ["cd ~/p && codex --model o3 'add a login page'", { kind: "codex", title: "add a login page" }],
    ["codex resume", { kind: "codex" }],
    ["pnpm dlx @google/gemini-cli@latest -i 'explain'", { kind: "gemini", title: "explain" }],
    ["bun x opencode-ai", { kind: "opencode" }],
    ["python3.12 -m aider --yes", { kind: "aider" }],
    ["/usr/local/bin/claude.exe", { kind: "claude" }],
    ["env nohup cursor-agent", { kind: "cursor" }],
    ["uvx goose", { kind: "other" }],
    ["claude -p --verbose", { kind: "claude" }],
    ["claude " + '"' + "x ".repeat(150) + '"', { kind: "claude", title: "x ".repeat(150).slice(0, 200).trim() }],
    ["ls -la; vim claude", null],
    ["git commit -m 'claude'", null],
  ])("%s", (line, want) => {
    const got = detectCommand(line);
    if (got?.title) got.title = got.title.trim();
    expect(got).toEqual(want);
  });
});

describe("detectProgram", () => {
  it.each([
    ["node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js --resume", "claude"],
    ["node C:\\npm\\node_modules\\@openai\\codex\\bin\\codex.js", "codex"],
    ["/home/u/.local/bin/aider --model x", "aider"],
    ["bash -c sleep 100", null],
  ])("%s", (cmd, kind) => {
    expect(detectProgram(cmd)).toBe(kind);
  });
});

describe("activity feed", () => {
  it("keeps one entry for a line still being written", () => {
    const feed = new ActivityFeed("claude");
    feed.update(["⏺ I will look"], 1000, true);
    const r = feed.update(["⏺ I will look at the tests"], 2000, true);
    expect(r.added).toEqual([]);
    expect(feed.entries.map((e) => [e.role, e.text])).toEqual([["agent", "I will look at the tests"]]);
  });

  it("completes a tool by the detail shown under it later", () => {
    const feed = new ActivityFeed("claude");
    feed.update(["⏺ Bash(npm test)"], 1000, true);
    const r = feed.update(["⏺ Bash(npm test)", "  ⎿  12 passed"], 2000, true);
    expect(r.added).toEqual([]);
    expect(r.changed.map((e) => [e.text, e.detail])).toEqual([["Ran npm test", "12 passed"]]);
  });

  it("takes output while working only once it stayed on screen for one evaluation", () => {
    const feed = new ActivityFeed("codex");
    expect(feed.update(["• Ran ls", "• Listing the files"], 1000, false).added).toEqual([]);
    const r = feed.update(["• Ran ls", "• Listing the files", "• More"], 1250, false);
    expect(r.added.map((e) => [e.role, e.text])).toEqual([["tool", "Ran ls"], ["agent", "Listing the files"]]);
    expect(feed.update(["• More"], 1500, true).added.map((e) => e.text)).toEqual(["More"]);
  });

  it("does not add a line the user sent when the agent echoes it, and appends indented output to the anchor", () => {
    const feed = new ActivityFeed("claude");
    const typed = feed.pushTyped("fix it", undefined, 5000);
    expect(typed.id).toBe(-5000);
    const r = feed.update(["> fix it", "⏺ Looking", "  first line", "  second line", "─────────", "Tip: nothing"], 6000, true);
    expect(r.added.map((e) => [e.id, e.role, e.text])).toEqual([[1, "agent", "Looking\nfirst line\nsecond line"]]);
  });

  it("names plain rows agent text for kinds without an agent line", () => {
    const feed = new ActivityFeed("aider");
    const r = feed.update(["> add tests", "I added two tests.", "Applied edit to tests/a.py", "Commit 1a2b3c4 add tests"], 1000, true);
    expect(r.added.map((e) => [e.role, e.text])).toEqual([
      ["user", "add tests"],
      ["agent", "I added two tests."],
      ["tool", "Edited tests/a.py"],
      ["tool", "Committed 1a2b3c4: add tests"],
    ]);
  });
});
