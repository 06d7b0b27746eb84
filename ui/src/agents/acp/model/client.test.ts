import { describe, expect, it } from "vitest";
import { AcpClient, type AcpClientOptions } from "./client";
import { applySessionUpdate, type AcpItem } from "./session";

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

// An agent on the other end of an in-memory transport: what the client sent, and a way to
// answer it or to ask it something.
function setup(over: Partial<AcpClientOptions> = {}, files: Record<string, string> = {}) {
  const sent: Record<string, unknown>[] = [];
  const writes: Array<[string, string]> = [];
  let stops = 0;
  let changes = 0;
  const client = new AcpClient({
    cwd: "/home/me/proj",
    agentName: "Codex",
    clientVersion: "0.1.0",
    transport: { send: (m) => void sent.push(m), stop: () => void stops++ },
    files: {
      read: async (p) => {
        if (!(p in files)) throw "No such file or directory";
        return files[p];
      },
      write: async (p, c) => void writes.push([p, c]),
    },
    onChange: () => void changes++,
    now: () => 1000,
    ...over,
  });
  const lastRequest = (method: string) => [...sent].reverse().find((m) => m.method === method) as { id: number; params: Record<string, unknown> };
  const reply = (method: string, result: unknown) => client.receive({ jsonrpc: "2.0", id: lastRequest(method).id, result });
  const fail = (method: string, code: number, message: string) => client.receive({ jsonrpc: "2.0", id: lastRequest(method).id, error: { code, message } });
  const answerOf = (id: string | number) => sent.find((m) => m.id === id && !("method" in m)) as { result?: unknown; error?: { code: number; message: string } } | undefined;
  let asked = 100;
  const ask = (method: string, params: unknown) => {
    const id = asked++;
    client.receive({ jsonrpc: "2.0", id, method, params });
    return id;
  };
  const update = (u: unknown) => client.receive({ jsonrpc: "2.0", method: "session/update", params: { sessionId: "sess-1", update: u } });
  async function started(info: unknown = { protocolVersion: 1, authMethods: [] }) {
    const run = client.start();
    reply("initialize", info);
    await flush();
    reply("session/new", { sessionId: "sess-1", modes: { currentModeId: "ask" } });
    await run;
  }
  return { client, sent, writes, changes: () => changes, reply, fail, answerOf, ask, update, started, lastRequest, stops: () => stops };
}

describe("starting an agent session", () => {
  it("sends initialize and session/new exactly, then is ready", async () => {
    const t = setup();
    await t.started();
    expect(t.sent).toEqual([
      {
        jsonrpc: "2.0", id: 0, method: "initialize",
        params: {
          protocolVersion: 1,
          clientCapabilities: { fs: { readTextFile: true, writeTextFile: true }, terminal: false },
          clientInfo: { name: "quenvel", title: "Quenvel", version: "0.1.0" },
        },
      },
      { jsonrpc: "2.0", id: 1, method: "session/new", params: { cwd: "/home/me/proj", mcpServers: [] } },
    ]);
    expect(t.client.state).toMatchObject({ phase: "ready", modeId: "ask" });
    expect(t.client.sessionId).toBe("sess-1");
  });

  it('names version "0" without a client version', async () => {
    const t = setup({ clientVersion: undefined });
    void t.client.start();
    expect((t.sent[0].params as { clientInfo: unknown }).clientInfo).toEqual({ name: "quenvel", title: "Quenvel", version: "0" });
  });

  it.each([
    ["another protocol version", { protocolVersion: 2 }, null, "The agent speaks ACP version 2; Quenvel supports version 1."],
    ["an auth failure with auth methods", { protocolVersion: 1, authMethods: [{ id: "chatgpt" }] }, "Authentication required",
      "Codex needs you to sign in. Run it once in a terminal on this host and sign in, then start it again. (Authentication required)"],
    ["an auth failure without auth methods", { protocolVersion: 1, authMethods: [] }, "Authentication required", "Codex didn't start: Authentication required"],
    ["another failure with auth methods", { protocolVersion: 1, authMethods: [{ id: "x" }] }, "model not found", "Codex didn't start: model not found"],
  ])("fails on %s", async (_what, info, newError, message) => {
    const t = setup();
    const run = t.client.start().then(() => null, (e: Error) => e.message);
    t.reply("initialize", info);
    await flush();
    if (newError) t.fail("session/new", -32000, newError);
    expect(await run).toBe(message);
    expect(t.client.state.phase).toBe("error");
    expect(t.client.state.error).toBe(message);
    expect(t.client.state.items.at(-1)).toMatchObject({ kind: "notice", tone: "error", text: message });
    t.client.prompt("hello");
    expect(t.sent.some((m) => m.method === "session/prompt")).toBe(false);
  });
});

describe("turns", () => {
  it.each([
    [{ stopReason: "end_turn" }, "done", null],
    [{}, "done", null],
    [{ stopReason: "something_new" }, "done", null],
    [{ stopReason: "max_tokens" }, "done", ["The agent stopped: it reached its token limit.", "error"]],
    [{ stopReason: "max_turn_requests" }, "done", ["The agent stopped: it reached its limit of model requests for one turn.", "error"]],
    [{ stopReason: "refusal" }, "error", ["The agent declined to continue.", "error"]],
    [{ stopReason: "cancelled" }, "cancelled", ["Stopped.", "info"]],
  ])("ends a turn on %j as %s", async (result, phase, notice) => {
    const t = setup();
    await t.started();
    t.client.prompt("  fix the bug\nplease  ");
    expect(t.lastRequest("session/prompt").params).toEqual({ sessionId: "sess-1", prompt: [{ type: "text", text: "fix the bug\nplease" }] });
    expect(t.client.state).toMatchObject({ phase: "working", title: "fix the bug" });
    t.update({ sessionUpdate: "tool_call", toolCallId: "a", status: "in_progress" });
    t.update({ sessionUpdate: "tool_call", toolCallId: "b", status: "completed" });
    t.update({ sessionUpdate: "tool_call", toolCallId: "c" });
    t.reply("session/prompt", result);
    await flush();
    const s = t.client.state;
    expect(s.phase).toBe(phase);
    expect(s.items.filter((i) => i.kind === "tool").map((i) => (i as { status: string }).status)).toEqual(["failed", "completed", "failed"]);
    const last = s.items.at(-1)!;
    if (notice) expect(last).toMatchObject({ kind: "notice", text: notice[0], tone: notice[1] });
    else expect(last.kind).toBe("tool");
  });

  it.each([
    [-32800, "Cancelled", "cancelled", "Stopped."],
    [-32000, "HTTP 429 from the model host", "rate-limited", "HTTP 429 from the model host"],
    [-32603, "You hit your usage limit", "rate-limited", "You hit your usage limit"],
    [-32603, "Rate-limit reached", "rate-limited", "Rate-limit reached"],
    [-32603, "quota exceeded", "rate-limited", "quota exceeded"],
    [-32603, "Too Many Requests", "rate-limited", "Too Many Requests"],
    [-32603, "error 4290", "error", "error 4290"],
  ])("reads an error %i %j as %s", async (code, message, phase, notice) => {
    const t = setup();
    await t.started();
    t.client.prompt("go");
    t.fail("session/prompt", code, message);
    await flush();
    expect(t.client.state.phase).toBe(phase);
    expect(t.client.state.items.at(-1)).toMatchObject({ kind: "notice", text: notice });
    if (phase !== "cancelled") expect(t.client.state.error).toBe(message);
  });

  it("fails a turn whose send fails with the transport's text", async () => {
    let refuse = false;
    const sent: unknown[] = [];
    const t = setup({
      transport: {
        send: (m) => {
          sent.push(m);
          if (refuse) return Promise.reject("The agent is not running");
        },
        stop: () => {},
      },
    });
    const run = t.client.start();
    t.client.receive({ jsonrpc: "2.0", id: 0, result: { protocolVersion: 1 } });
    await flush();
    t.client.receive({ jsonrpc: "2.0", id: 1, result: { sessionId: "sess-1" } });
    await run;
    refuse = true;
    t.client.prompt("hi");
    await flush();
    expect(t.client.state).toMatchObject({ phase: "error", error: "The agent is not running" });
  });

  it("queues prompts while a turn runs and sends them in order; cancel answers every question and empties the queue", async () => {
    const t = setup();
    await t.started();
    t.client.prompt("one");
    t.client.prompt("two");
    t.client.prompt("three");
    t.client.prompt("   ");
    expect(t.client.state.queued).toEqual(["two", "three"]);
    t.reply("session/prompt", { stopReason: "end_turn" });
    await flush();
    expect(t.lastRequest("session/prompt").params.prompt).toEqual([{ type: "text", text: "two" }]);
    expect(t.client.state.queued).toEqual(["three"]);
    const q = t.ask("session/request_permission", { sessionId: "sess-1", toolCall: { toolCallId: "x", title: "Run rm" } });
    await flush();
    t.client.cancel();
    await flush();
    expect(t.sent.filter((m) => m.method === "session/cancel")).toEqual([{ jsonrpc: "2.0", method: "session/cancel", params: { sessionId: "sess-1" } }]);
    expect(t.answerOf(q)?.result).toEqual({ outcome: { outcome: "cancelled" } });
    expect(t.client.state.items.find((i) => i.kind === "permission")).toMatchObject({ answer: "Cancelled" });
    expect(t.client.state).toMatchObject({ queued: [], pending: [] });
    t.fail("session/prompt", -32800, "cancelled");
    await flush();
    expect(t.client.state.phase).toBe("cancelled");
    expect(t.sent.filter((m) => m.method === "session/prompt")).toHaveLength(2);
  });

  it("leaves an exit during a turn as exited with its notice and no error notice", async () => {
    const t = setup();
    await t.started();
    t.client.prompt("one");
    t.client.prompt("two");
    const q = t.ask("session/request_permission", { sessionId: "sess-1", toolCall: { title: "x" } });
    await flush();
    t.client.exited("");
    await flush();
    const s = t.client.state;
    expect(s).toMatchObject({ phase: "exited", pending: [], queued: [] });
    expect(s.items.filter((i) => i.kind === "notice")).toEqual([expect.objectContaining({ text: "The agent exited.", tone: "info" })]);
    expect(t.answerOf(q)?.result).toEqual({ outcome: { outcome: "cancelled" } });
    t.client.prompt("three");
    expect(t.sent.filter((m) => m.method === "session/prompt")).toHaveLength(1);
    t.client.stop();
    expect(t.stops()).toBe(1);
  });
});

describe("streamed chunks", () => {
  const text = (t: string) => ({ type: "text", text: t });
  const chunk = (kind: string, t: string, messageId?: string) => ({ sessionUpdate: kind, content: text(t), ...(messageId ? { messageId } : {}) });
  // Chunks are joined before they reach the items: the result is the one of applying each alone.
  const cases: Array<[string, unknown[]]> = [
    ["one message", [chunk("agent_message_chunk", "a"), chunk("agent_message_chunk", "b"), chunk("agent_message_chunk", "c")]],
    ["empty chunks first and between", [chunk("agent_message_chunk", ""), chunk("agent_message_chunk", "a"), chunk("agent_message_chunk", ""), chunk("agent_message_chunk", "b")]],
    ["only empty chunks", [chunk("agent_message_chunk", ""), chunk("agent_message_chunk", "")]],
    ["two message ids", [chunk("agent_message_chunk", "a", "m1"), chunk("agent_message_chunk", "b", "m1"), chunk("agent_message_chunk", "c", "m2")]],
    ["an id after none", [chunk("agent_message_chunk", "a"), chunk("agent_message_chunk", "b", "m1"), chunk("agent_message_chunk", "c", "m2")]],
    ["kinds in turn", [chunk("agent_thought_chunk", "t"), chunk("agent_message_chunk", "a"), chunk("user_message_chunk", "u", "x"), chunk("user_message_chunk", "v", "y")]],
    ["a tool between", [chunk("agent_message_chunk", "a"), { sessionUpdate: "tool_call", toolCallId: "c1", title: "Edit" }, chunk("agent_message_chunk", "b")]],
    ["another session's chunk", [chunk("agent_message_chunk", "a"), "other", chunk("agent_message_chunk", "b")]],
  ];
  it.each(cases)("%s", async (_name, updates) => {
    let clock = 1000;
    const t = setup({ now: () => ++clock });
    await t.started();
    // Each update applied alone, at the time the client reads for it.
    let expected = t.client.state;
    for (const u of updates) {
      const params = u === "other" ? { sessionId: "elsewhere", update: chunk("agent_message_chunk", "z") } : { sessionId: "sess-1", update: u };
      expected = applySessionUpdate(expected, params, "sess-1", clock + 1);
      t.client.receive({ jsonrpc: "2.0", method: "session/update", params });
    }
    const numbered = (items: AcpItem[]) => items.map((it) => ({ ...it, id: it.id.replace(/\d+$/, "") }));
    const got = t.client.state;
    expect(numbered(got.items)).toEqual(numbered(expected.items));
    expect(got.lastActivityAt).toBe(expected.lastActivityAt);
    expect(t.client.state).toBe(got);
  });
});

describe("the agent's questions", () => {
  it("maps option kinds, waits for the user without a limit and answers the chosen option once", async () => {
    const t = setup();
    await t.started();
    const id = t.ask("session/request_permission", {
      sessionId: "sess-1",
      toolCall: { toolCallId: "t", title: "Run tests", rawInput: { command: "npm test" } },
      options: [
        { optionId: "o1", name: "Allow once", kind: "allow_once" },
        { optionId: "o2", name: "Always", kind: "allow_always" },
        { optionId: "o3", name: "No", kind: "reject_once" },
        { optionId: "o4", name: "Never", kind: "reject_always" },
        { optionId: "o5", name: "Hm", kind: "maybe" },
      ],
    });
    await flush();
    const [q] = t.client.state.pending;
    expect(q).toMatchObject({ id: "perm-1", origin: "permission", text: "Run tests", detail: "npm test" });
    expect(q.options.map((o) => o.kind)).toEqual(["allow", "allow-always", "deny", "deny", "other"]);
    expect(t.answerOf(id)).toBeUndefined();
    expect(t.client.answer("perm-1", "o1")).toBe(true);
    expect(t.client.answer("perm-1", "o1")).toBe(false);
    await flush();
    expect(t.answerOf(id)?.result).toEqual({ outcome: { outcome: "selected", optionId: "o1" } });
    expect(t.client.state.items.find((i) => i.id === "perm-1")).toMatchObject({ kind: "permission", answer: "Allow once" });
    expect(t.client.state.pending).toEqual([]);
  });

  it("offers Allow and Deny without options", async () => {
    const t = setup();
    await t.started();
    const id = t.ask("session/request_permission", { sessionId: "sess-1", toolCall: { title: "" , kind: "execute" } });
    await flush();
    expect(t.client.state.pending[0]).toMatchObject({ text: "execute", options: [{ id: "allow", label: "Allow", kind: "allow" }, { id: "deny", label: "Deny", kind: "deny" }] });
    t.client.answer("perm-1", "deny");
    await flush();
    expect(t.answerOf(id)?.result).toEqual({ outcome: { outcome: "selected", optionId: "deny" } });
    expect(t.client.state.items.at(-1)).toMatchObject({ answer: "Deny" });
  });
});

describe("files", () => {
  const five = "l1\nl2\nl3\nl4\nl5";
  it("reads inside the folder without asking, with line and limit", async () => {
    const t = setup({}, { "/home/me/proj/src/a.ts": five });
    await t.started();
    const id = t.ask("fs/read_text_file", { sessionId: "sess-1", path: "/home/me/proj/src/a.ts", line: 3, limit: 2 });
    await flush();
    expect(t.answerOf(id)?.result).toEqual({ content: "l3\nl4" });
    expect(t.client.state.pending).toEqual([]);
  });

  it.each([
    ["src/a.ts", -32602, 'Expected an absolute path, got "src/a.ts"'],
    [undefined, -32602, 'Expected an absolute path, got "undefined"'],
    ["/home/me/proj/missing", -32603, "No such file or directory"],
  ])("answers a read of %j with %i", async (path, code, message) => {
    const t = setup();
    await t.started();
    const id = t.ask("fs/read_text_file", { sessionId: "sess-1", path });
    await flush();
    expect(t.answerOf(id)?.error).toEqual({ code, message });
  });

  it("asks before touching a file outside, and a denial reaches the agent as -32000", async () => {
    const t = setup({}, { "/etc/hostname": "box\n" });
    await t.started();
    const read = t.ask("fs/read_text_file", { sessionId: "sess-1", path: "/etc/hostname" });
    const write = t.ask("fs/write_text_file", { sessionId: "sess-1", path: "/home/me/proj/../x", content: "y" });
    await flush();
    expect(t.client.state.pending.map((q) => [q.id, q.origin, q.text, q.detail, q.options.map((o) => o.label)])).toEqual([
      ["file-1", "file", "Read a file outside /home/me/proj?", "/etc/hostname", ["Allow once", "Deny"]],
      ["file-2", "file", "Write a file outside /home/me/proj?", "/home/me/proj/../x", ["Allow once", "Deny"]],
    ]);
    t.client.answer("file-2", "deny");
    t.client.answer("file-1", "allow");
    await flush();
    expect(t.answerOf(read)?.result).toEqual({ content: "box\n" });
    expect(t.answerOf(write)?.error).toEqual({ code: -32000, message: "The user didn't allow the agent to write /home/me/proj/../x (outside /home/me/proj)" });
    expect(t.writes).toEqual([]);
  });

  it("writes inside the folder, refusing missing content", async () => {
    const t = setup();
    await t.started();
    const ok = t.ask("fs/write_text_file", { sessionId: "sess-1", path: "/home/me/proj/src/a.ts", content: "new\n" });
    const bad = t.ask("fs/write_text_file", { sessionId: "sess-1", path: "/home/me/proj/src/b.ts" });
    const other = t.ask("terminal/create", { sessionId: "sess-1", command: "ls" });
    await flush();
    expect(t.answerOf(ok)?.result).toBeNull();
    expect(t.writes).toEqual([["/home/me/proj/src/a.ts", "new\n"]]);
    expect(t.answerOf(bad)?.error).toEqual({ code: -32602, message: "Missing file content" });
    expect(t.answerOf(other)?.error).toEqual({ code: -32601, message: "Method not found: terminal/create" });
  });
});
