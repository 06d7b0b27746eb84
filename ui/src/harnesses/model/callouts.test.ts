// @vitest-environment node
import { describe, expect, it } from "vitest";
import { calloutsOfFile, calloutsOfOps, groupCallouts, shownValues, type HarnessCallout } from "./callouts";
import { mergeJson } from "./json";

const F = ".claude/settings.json";
const of = (user: object, harness: object) => {
  const m = mergeJson(user as never, harness as never);
  return calloutsOfOps(m.ops, m.value, F).map(({ kind, label, value }) => [kind, label, value]);
};

describe("callouts of merged settings", () => {
  it.each([
    ["allow, ask, deny and folders", { permissions: { allow: ["Bash(npm test)", { x: 1 }], ask: ["Bash(git push)"], deny: ["Read(.env)"], additionalDirectories: ["../shared"] } }, [
      ["allow", "Allows without asking", "Bash(npm test)"],
      ["allow", "Allows without asking", '{"x":1}'],
      ["ask", "Always asks", "Bash(git push)"],
      ["deny", "Blocks", "Read(.env)"],
      ["allow", "Gives access to a folder", "../shared"],
    ]],
    ["the permission mode", { permissions: { defaultMode: "acceptEdits" } }, [["mode", "Default permission mode", "acceptEdits"]]],
    ["hooks with and without a matcher, quoted arguments, HTTP and prompts", {
      hooks: {
        PreToolUse: [{ matcher: "Bash", hooks: [{ type: "command", command: "sh", args: ["-c", "echo it's", 3] }] }],
        Stop: [{ hooks: [{ type: "http", url: "https://h.example/x" }, { type: "prompt", prompt: "p".repeat(170) }] }],
      },
    }, [
      ["hook", "PreToolUse (Bash)", `sh -c 'echo it'\\''s' 3`],
      ["hook", "Stop", "HTTP https://h.example/x"],
      ["hook", "Stop", "Prompt: " + "p".repeat(160) + "…"],
    ]],
    ["a hook command set inside", { hooks: { Stop: { command: "make lint" } } }, [["hook", "Stop", "make lint"]]],
    ["environment and MCP switches", { env: { CI: "1" }, enabledMcpjsonServers: ["db"], enableAllProjectMcpServers: true }, [
      ["env", "Sets an environment variable", "CI=1"],
      ["mcp", "Enables MCP servers", "db"],
      ["mcp", "Enables MCP servers", "all servers in .mcp.json"],
    ]],
    ["helpers and objects pushed elsewhere", { apiKeyHelper: "~/bin/key", statusLine: { command: "status.sh" }, tools: [{ command: "x", args: ["a b"] }] }, [
      ["command", "Runs a command (apiKeyHelper)", "~/bin/key"],
      ["command", "Runs a command (statusLine.command)", "status.sh"],
      ["command", "Runs a command (tools)", "x 'a b'"],
    ]],
    ["MCP servers last, one each", { mcpServers: { db: { command: "npx", args: ["db-mcp"], env: { A: "1" } }, web: { url: "http://w" }, odd: { type: "x" } }, env: { B: "2" } }, [
      ["env", "Sets an environment variable", "B=2"],
      ["mcp", 'MCP server "db"', "npx db-mcp"],
      ["mcp", 'MCP server "web"', "http://w"],
      ["mcp", 'MCP server "odd"', "odd"],
    ]],
  ])("%s", (_, harness, expected) => {
    expect(of({}, harness)).toEqual(expected);
  });

  it("lists only what the merge adds to the user's settings", () => {
    expect(of({ permissions: { allow: ["Bash(npm test)"] } }, { permissions: { allow: ["Bash(npm test)", "Bash(npm run lint)"] } })).toEqual([["allow", "Allows without asking", "Bash(npm run lint)"]]);
  });
});

describe("callouts of files", () => {
  it.each([
    [".claude/commands/deploy.md", "x", [["runbook", "Slash command", "/deploy"]]],
    [".claude/skills/migrate/SKILL.md", "x", [["runbook", "Slash command", "/migrate"]]],
    ["scripts/check.SH", "x", [["script", "Adds a script", "scripts/check.SH"]]],
    [".claude/hooks/guard", "x", [["script", "Adds a script", ".claude/hooks/guard"]]],
    [".mcp.json", '{"mcpServers":{"db":{"command":"db"}}}', [["mcp", 'MCP server "db"', "db"]]],
    ["broken.JSON", "{", []],
    ["AGENTS.md", "x", []],
  ])("%s", (path, text, expected) => {
    expect(calloutsOfFile(path, text).map(({ kind, label, value }) => [kind, label, value])).toEqual(expected);
  });
});

describe("callout groups", () => {
  const c = (kind: HarnessCallout["kind"], file = F, value = "v"): HarnessCallout => ({ kind, file, label: "l", value });

  it("puts the strong groups first and names a single file", () => {
    const groups = groupCallouts([c("deny"), c("env"), c("script", "a.sh"), c("command"), c("mode"), c("runbook")]);
    expect(groups.map((g) => g.title)).toEqual(["Permission mode", "Other commands and scripts", "Slash commands and runbooks", "Environment variables", "Blocked"]);
    expect(groups[0].detail).toBe("Changes how often the agent asks before acting · .claude/settings.json");
    expect(groups[1]).toMatchObject({ heading: "Other commands and scripts (2)", detail: "Run by the agent or its tools on this host", showLabel: true, showFile: true });
    expect(groups[3]).toMatchObject({ showLabel: false, showFile: false });
  });

  it("shows at most 8 values", () => {
    const [g] = groupCallouts(Array.from({ length: 9 }, (_, i) => c("allow", F, `v${i}`)));
    expect(shownValues(g, false).callouts).toHaveLength(8);
    expect(shownValues(g, false).toggle).toBe("Show all 9");
    expect(shownValues(g, true)).toMatchObject({ toggle: "Show fewer" });
    expect(shownValues(groupCallouts([c("allow")])[0], false).toggle).toBeNull();
  });
});
