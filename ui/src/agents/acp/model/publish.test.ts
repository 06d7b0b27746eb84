import { describe, expect, it } from "vitest";
import { activityLine, adapterLabel, agentStatusOf, exitText, installHint, splitFences, statusBadge, textPieces, toAgentRecord, transcriptEventsOf } from "./publish";
import { initialSessionState, type AcpItem, type AcpQuestion, type AcpSessionState } from "./session";

const state = (over: Partial<AcpSessionState>): AcpSessionState => ({ ...initialSessionState(0), ...over });
const tool = (over: Partial<Extract<AcpItem, { kind: "tool" }>>): AcpItem => ({
  kind: "tool", id: "t", at: 0, title: "x", toolKind: "other", status: "pending", content: [], locations: [], ...over,
});
const question: AcpQuestion = { id: "perm-1", origin: "permission", text: "Run tests", detail: "npm test", options: [{ id: "o", label: "Allow", kind: "allow" }], createdAt: 5 };

describe("an agent in the hub", () => {
  it.each([
    ["a question", state({ phase: "working", pending: [question] }), "Waiting for approval: Run tests"],
    ["an error", state({ phase: "error", error: "boom", items: [tool({ status: "in_progress" })] }), "boom"],
    ["a usage limit", state({ phase: "rate-limited", error: "HTTP 429" }), "HTTP 429"],
    ["execute with its own verb", state({ phase: "working", items: [tool({ toolKind: "execute", title: "Run tests", status: "in_progress" })] }), "Run tests"],
    ["execute with a short word", state({ phase: "working", items: [tool({ toolKind: "execute", title: "ls" })] }), "Running: ls"],
    ["an edit", state({ phase: "working", items: [tool({ toolKind: "edit", title: "src/a.ts" })] }), "Editing: src/a.ts"],
    ["an edit titled with its verb", state({ phase: "working", items: [tool({ toolKind: "edit", title: "Editing src/a.ts" })] }), "Editing src/a.ts"],
    ["a kind without verb", state({ phase: "working", items: [tool({ toolKind: "other", title: "Mystery" })] }), "Mystery"],
    ["a finished tool while working", state({ phase: "working", items: [tool({ toolKind: "read", title: "a.ts", status: "completed" })] }), "a.ts"],
    ["a tool after the turn", state({ phase: "done", items: [{ kind: "agent", id: "a", at: 0, text: "All done.\n\nChanged a.ts  " }, tool({})] }), "Changed a.ts"],
    ["a thought while working", state({ phase: "working", items: [{ kind: "thought", id: "t", at: 0, text: "hmm" }] }), "Thinking"],
    ["a thought after the turn", state({ phase: "done", items: [{ kind: "agent", id: "a", at: 0, text: "ok" }, { kind: "thought", id: "t", at: 0, text: "h" }] }), "ok"],
    ["a prompt while working", state({ phase: "working", items: [{ kind: "user", id: "u", at: 0, text: "go" }] }), "Thinking"],
    ["a prompt after the turn", state({ phase: "cancelled", items: [{ kind: "agent", id: "a", at: 0, text: "x" }, { kind: "user", id: "u", at: 0, text: "go" }] }), undefined],
    ["a notice passed over", state({ phase: "done", items: [{ kind: "agent", id: "a", at: 0, text: "hi" }, { kind: "notice", id: "n", at: 0, text: "Stopped.", tone: "info" }] }), "hi"],
    ["blank lines at the end", state({ phase: "done", items: [{ kind: "agent", id: "a", at: 0, text: "first\n  last one \r\n \n\t\n" }] }), "last one"],
    ["only blank lines", state({ phase: "done", items: [{ kind: "agent", id: "b", at: 0, text: "ok" }, { kind: "agent", id: "a", at: 0, text: " \n\n " }] }), "ok"],
    ["a long line", state({ phase: "done", items: [{ kind: "agent", id: "a", at: 0, text: "y".repeat(200) }] }), "y".repeat(160)],
    ["nothing", state({ phase: "ready" }), undefined],
  ])("says what it does with %s", (_what, s, line) => {
    expect(activityLine(s)).toBe(line);
  });

  it.each([
    ["starting", "starting"], ["ready", "idle"], ["working", "working"], ["done", "done"], ["cancelled", "idle"],
    ["error", "error"], ["rate-limited", "rate-limited"], ["exited", "exited"],
  ] as const)("reads phase %s as %s", (phase, status) => {
    expect(agentStatusOf(state({ phase }))).toBe(status);
    expect(agentStatusOf(state({ phase, pending: [question] }))).toBe("needs-approval");
  });

  it("builds the record from the meta and the state", () => {
    const meta = { id: "acp-1", hostSessionId: "s1", agent: "codex", name: "Codex", hostLabel: "me@box", cwd: "/p", startedAt: 3 };
    const s = state({ phase: "working", title: "fix", pending: [question], plan: [{ content: "a", status: "pending" }], lastActivityAt: 9 });
    expect(toAgentRecord(meta, s)).toEqual({
      sessionId: "acp-1", kind: "codex", name: "Codex", hostLabel: "me@box", status: "needs-approval", title: "fix",
      activity: "Waiting for approval: Run tests",
      prompt: { id: "perm-1", kind: "approval", text: "Run tests", detail: "npm test", options: [{ id: "o", label: "Allow", kind: "allow" }], createdAt: 5, allowText: true },
      cwd: "/p", startedAt: 3, lastActivityAt: 9, source: "acp", hostSessionId: "s1", plan: [{ content: "a", status: "pending" }],
    });
    expect(toAgentRecord({ ...meta, agent: "mystery" }, state({})).kind).toBe("other");
    expect(toAgentRecord(meta, state({}))).not.toHaveProperty("prompt");
  });

  it("turns the conversation into hub events without thoughts", () => {
    const s = state({
      items: [
        { kind: "user", id: "u-1", at: 1, text: "go" },
        { kind: "thought", id: "t-2", at: 2, text: "hm" },
        { kind: "agent", id: "a-3", at: 3, text: "ok" },
        tool({ at: 4, title: "Edit a.ts", status: "in_progress" }),
        { kind: "permission", id: "perm-1", at: 5, text: "Run rm" },
        { kind: "permission", id: "perm-2", at: 6, text: "Run ls", answer: "Allow once" },
        { kind: "notice", id: "n-4", at: 7, text: "Stopped.", tone: "info" },
      ],
    });
    expect(transcriptEventsOf(s)).toEqual([
      { at: 1, role: "user", text: "go" },
      { at: 3, role: "agent", text: "ok" },
      { at: 4, role: "tool", text: "Edit a.ts (in progress)" },
      { at: 5, role: "system", text: "Run rm" },
      { at: 6, role: "system", text: "Run ls: Allow once" },
      { at: 7, role: "system", text: "Stopped." },
    ]);
  });

  it.each([
    [0, "", [], "Codex exited."],
    [null, "", ["x"], "Codex exited."],
    [1, "", [], "Codex exited with code 1"],
    [1, "", ["first", "boom"], "Codex exited with code 1: boom"],
    [null, "Stopped", ["x"], "Stopped"],
  ])("words an exit with code %j and message %j", (code, message, logs, text) => {
    expect(exitText("Codex", code, message, logs)).toBe(text);
  });
});

describe("the views' words", () => {
  it("labels adapters by program name and hints at missing ones", () => {
    const gemini = { agent: "gemini", name: "Gemini CLI", argv: ["/home/u/.npm-global/bin/gemini", "--acp"] };
    expect(adapterLabel(gemini)).toBe("Gemini CLI (gemini --acp)");
    expect(adapterLabel({ agent: "codex", name: "Codex", argv: ["C:\\tools\\codex-acp.cmd"] })).toBe("Codex (codex-acp.cmd)");
    expect(installHint([{ agent: "opencode", name: "OpenCode", argv: ["/x/opencode", "acp"] }])).toBe(
      "Not installed here: Claude Code (npm install -g @agentclientprotocol/claude-agent-acp), Codex (npm install -g @agentclientprotocol/codex-acp), Gemini CLI (npm install -g @google/gemini-cli)",
    );
    expect(installHint([gemini, { agent: "claude", name: "Claude Code", argv: ["c"] }, { agent: "codex", name: "Codex", argv: ["x"] }])).toBeUndefined();
  });

  it("badges phases, a question first", () => {
    expect(statusBadge(state({ phase: "working", pending: [question] }))).toEqual({ label: "Needs you", tone: "warning", pulse: false });
    expect(statusBadge(state({ phase: "starting" }))).toEqual({ label: "Starting", tone: "neutral", pulse: true });
    expect(statusBadge(state({ phase: "cancelled" })).label).toBe("Stopped");
    expect(statusBadge(state({ phase: "rate-limited" }))).toEqual({ label: "Usage limit", tone: "warning", pulse: false });
  });

  it("cuts an agent's text at code fences", () => {
    expect(splitFences("Here:\n```ts\nconst a = 1;\n```\n\nThen ```\nls\n``` done")).toEqual([
      { code: false, text: "Here:" },
      { code: true, text: "const a = 1;" },
      { code: false, text: "Then" },
      { code: true, text: "ls" },
      { code: false, text: "done" },
    ]);
    expect(splitFences("  plain  ")).toEqual([{ code: false, text: "plain" }]);
  });
});

describe("long text on screen", () => {
  it("cuts after a line feed in a piece's second half, else at the limit, and keeps full pieces as the text grows", () => {
    expect(textPieces("short", 10)).toEqual(["short"]);
    expect(textPieces("abcdefghijklmnopqrstuvwxy", 10)).toEqual(["abcdefghij", "klmnopqrst", "uvwxy"]);
    expect(textPieces("abcdef\nghijklmnop", 10)).toEqual(["abcdef\n", "ghijklmnop"]);
    expect(textPieces("ab\ncdefghijklmnop", 10)).toEqual(["ab\ncdefghi", "jklmnop"]);
    const grown = "x".repeat(25) + "\n" + "y".repeat(30);
    const before = textPieces(grown, 10);
    const after = textPieces(grown + "z".repeat(7), 10);
    expect(after.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
    expect(after.join("")).toBe(grown + "z".repeat(7));
  });
});
