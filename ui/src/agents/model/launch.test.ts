// @vitest-environment node
import { describe, expect, it } from "vitest";
import { AGENT_TOOLS, cdCommand, commandFor, customCommand, launchedAgentName, methodPrefix, quotePath, readProbe, shownMethod, toolForSnippet, versionText } from "./launch";

describe("launch lines", () => {
  it.each([
    ["~/my project", false, "cd ~/'my project'"],
    ["~/my project", true, "cd '~/my project'"],
    ["~/projects/app", false, "cd ~/projects/app"],
    ["~/projects/app", true, "cd ~/projects/app"],
    ["C:\\Users\\me", true, "cd C:\\Users\\me"],
    ["it's here", true, "cd 'it''s here'"],
    ["/srv/it's; rm", false, "cd '/srv/it'\\''s; rm'"],
  ])("cd %s (powershell %s)", (folder, ps, want) => {
    expect(cdCommand(folder, ps)).toBe(want);
  });

  it.each([
    ["my-agent --task {prompt}", "fix it's bug", "my-agent --task 'fix it'\\''s bug'"],
    ["my-agent --task {prompt}", "", "my-agent --task"],
    ["my-agent", "go", "my-agent 'go'"],
    ["  my-agent  ", "", "my-agent"],
  ])("custom %s with %s", (template, prompt, want) => {
    expect(customCommand(template, prompt)).toBe(want);
    expect(commandFor("custom", prompt, "headless", template)).toBe(want);
  });

  it.each([
    ["claude", "fix", "interactive", "claude 'fix'"],
    ["claude", "", "interactive", "claude"],
    ["gemini", "fix", "interactive", "gemini -i 'fix'"],
    ["aider", "fix", "interactive", "aider"],
    ["aider", "fix", "headless", "aider --yes-always --message 'fix'"],
    ["codex", "fix", "headless", "codex exec 'fix'"],
    ["opencode", "fix", "interactive", "opencode --prompt 'fix'"],
    ["nobody", "fix", "headless", "claude -p 'fix'"],
  ])("%s %s %s", (kind, prompt, mode, want) => {
    expect(commandFor(kind, prompt, mode as "interactive" | "headless")).toBe(want);
  });

  it.each([
    ["~", "~"],
    [" ~/a b ", "~/'a b'"],
    ["/x y", "'/x y'"],
  ])("quotePath %s", (path, want) => {
    expect(quotePath(path)).toBe(want);
  });
});

describe("the agent a launch follows", () => {
  it.each([
    ["codex", "aider", "aider"],
    ["codex", "FOO=1 aider --model x", "aider"],
    ["claude", "claude", "claude"],
    ["custom", "my-thing", "custom"],
    ["gemini", "npx @google/gemini-cli", "gemini"],
  ])("saved %s launching %s is %s", (saved, line, want) => {
    expect(launchedAgentName(saved, line)).toBe(want);
  });

  it("looks for the launched program on the host", () => {
    expect(toolForSnippet("codex", "aider")?.binaries).toEqual(["aider"]);
    expect(toolForSnippet("custom", "my-thing")).toBeUndefined();
  });
});

describe("install view", () => {
  const tool = (id: string) => AGENT_TOOLS.find((t) => t.id === id)!;
  it.each([
    ["claude-code", undefined, false, "$ curl -fsSL https://claude.ai/install.sh | bash"],
    ["claude-code", undefined, true, "PS> irm https://claude.ai/install.ps1 | iex"],
    ["codex", undefined, true, 'PS> powershell -ExecutionPolicy ByPass -c "irm https://chatgpt.com/codex/install.ps1 | iex"'],
    ["codex", "Homebrew", true, "$ brew install --cask codex"],
    ["opencode", undefined, true, "$ curl -fsSL https://opencode.ai/install | bash"],
    ["cursor-cli", undefined, true, "PS> irm 'https://cursor.com/install?win32=true' | iex"],
    ["gemini-cli", undefined, false, "$ npm install -g @google/gemini-cli"],
  ])("%s (picked %s, powershell %s)", (id, picked, ps, want) => {
    const m = shownMethod(tool(id), picked, ps);
    expect(methodPrefix(m) + m.command).toBe(want);
  });

  it("every script address is https", () => {
    for (const t of AGENT_TOOLS) for (const m of t.methods) for (const url of m.command.match(/https?:\/\/\S+/g) ?? []) expect(url).toMatch(/^https:/);
  });

  it.each([
    ["2.1.0 (Claude Code)", "2.1.0"],
    ["codex-cli 0.50.0-alpha.3", "0.50.0-alpha.3"],
    ["aider 0.86", "0.86"],
    ["a very long version text with no number", "a very long version text"],
  ])("version %s", (v, want) => {
    expect(versionText(v)).toBe(want);
  });

  it("reads the probe's lines with an absolute path", () => {
    expect(readProbe("claude\t/usr/bin/claude\t 2.1.0   (Claude Code) \ncodex\tcodex\t1\naider\t/home/u/.local/bin/aider\t\nbad line\n")).toEqual({
      claude: { command: "claude", path: "/usr/bin/claude", version: "2.1.0 (Claude Code)" },
      aider: { command: "aider", path: "/home/u/.local/bin/aider" },
    });
  });
});
