import { describe, expect, it } from "vitest";
import { parseAgentScan, resumeLine, selectPaneKeys, UNEXPECTED_SCAN } from "./scan";

const U1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const U2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
const report = [
  "noise",
  "__QVL_AGENTS_BEGIN__",
  "T|/usr/bin/tmux",
  "P|a|b|0.1|100|node|2|/home/u/app",
  "P|plain|1.0|300|bash|0|/home/u",
  "P|short|1.0|400",
  "R|  100     1 node",
  "R|  101   100 node",
  "R|  102   101 claude",
  "A|102 claude --resume x",
  "C|1700000000|/home/u/.claude/projects/-home-u-app/" + U1 + ".jsonl",
  'c|{"type":"user","isMeta":true,"message":{"content":"meta"}}',
  'c|{"type":"user","cwd":"/home/u/app","message":{"role":"user","content":"<command-name>"}}',
  'c|{"type":"user","message":{"content":"Fix the \\"login\\" bug\\nand more"}}',
  "C|1700000500|/home/u/.claude/projects/x/notes.jsonl",
  'c|{"type":"user","cwd":"/nope","message":{"content":"lost"}}',
  "C|1700000100|/home/u/.claude/projects/y/" + U2 + ".jsonl",
  's|{"type":"summary","summary":"Summed up"}',
  "X|1700000200|/home/u/.codex/sessions/2025/01/02/rollout-" + U1 + ".jsonl",
  'x|{"id":"11111111-2222-3333-4444-555555555555","cwd":"/srv/c"}',
  'y|{"type":"user_message","message":"Caveat: skip"}',
  'y|{"type":"user_message","message":"ship it"}',
  "__QVL_AGENTS_END__",
].join("\r\n");

describe("the scan report", () => {
  it("lists panes running agents, five levels down, and conversations newest first", () => {
    expect(parseAgentScan(report)).toEqual({
      tmuxAvailable: true,
      panes: [{ tmuxSession: "a|b", pane: "0.1", kind: "claude", cwd: "/home/u/app", attached: true, command: "node" }],
      sessions: [
        { kind: "codex", id: "11111111-2222-3333-4444-555555555555", updatedAt: 1700000200000, cwd: "/srv/c", title: "ship it" },
        { kind: "claude", id: U2, updatedAt: 1700000100000, title: "Summed up" },
        { kind: "claude", id: U1, updatedAt: 1700000000000, cwd: "/home/u/app", title: 'Fix the "login" bug' },
      ],
    });
  });

  it("fails without the begin marker and reads an empty scan", () => {
    expect(() => parseAgentScan("T|/x")).toThrow(UNEXPECTED_SCAN);
    expect(parseAgentScan("__QVL_AGENTS_BEGIN__\n__QVL_AGENTS_END__\n")).toEqual({ tmuxAvailable: false, panes: [], sessions: [] });
    expect(parseAgentScan("__QVL_AGENTS_BEGIN__\nT|\nP|s|0.0|1|codex|0|/")).toMatchObject({ tmuxAvailable: true, panes: [{ kind: "codex" }] });
  });
});

describe("the lines Resume and Attach type", () => {
  it.each([
    [{ kind: "claude", id: U1, cwd: "~/my app" }, "cd ~/'my app' && claude --resume " + U1],
    [{ kind: "codex", id: U1, cwd: "/srv/a-b_c.d" }, "cd /srv/a-b_c.d && codex resume " + U1],
    [{ kind: "claude", id: U1, cwd: "/it's" }, "cd '/it'\\''s' && claude --resume " + U1],
    [{ kind: "claude", id: U1 }, "claude --resume " + U1],
    [{ kind: "claude", id: U1, cwd: "/x\u0015rm -rf ~" }, null],
    [{ kind: "codex", id: "a\u009bb" }, null],
  ] as const)("%j", (c, want) => expect(resumeLine(c)).toBe(want));

  it.each([
    ["2.3", "C-b", ["\x02:", "select-window -t :2 ; select-pane -t :2.3\r"]],
    ["0.1", "C-a", ["\x01:", "select-window -t :0 ; select-pane -t :0.1\r"]],
    ["0.1", "M-x", null],
    ["main", "C-b", null],
  ])("pane %s with prefix %s", (pane, prefix, want) => expect(selectPaneKeys(pane, prefix)).toEqual(want));
});
