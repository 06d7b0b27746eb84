import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The core as the page sees it: commands answered by the test, events pushed by it.
const calls: Array<[string, Record<string, unknown>]> = [];
const handlers = new Map<string, (payload: unknown) => void>();
let desktop = true;
let answer: (command: string, args: Record<string, unknown>) => unknown = () => null;

vi.mock("../../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../bridge/bridge")>()),
  isDesktop: () => desktop,
  invokeCommand: async (command: string, args: Record<string, unknown>) => {
    calls.push([command, args]);
    return answer(command, args);
  },
  listenEvent: async (name: string, fn: (payload: unknown) => void) => {
    handlers.set(name, fn);
    return () => handlers.delete(name);
  },
}));

const { useTerminalStore } = await import("../../../terminal/store");
const { notifySessionClosed } = await import("../../../bridge/sessionEvents");
const records = await import("../../store/records");
const acp = await import("./acpStore");

const emit = (name: string, payload: unknown) => handlers.get(name)?.(payload);
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
// The store takes the clients' states in at most once a frame.
const settle = async () => {
  await flush();
  vi.runOnlyPendingTimers();
  await flush();
};
const sentTo = (id: string) => calls.filter(([c, a]) => c === "acp_send" && a.id === id).map(([, a]) => a.message as Record<string, unknown>);
const codex = { agent: "codex", name: "Codex", argv: ["/usr/bin/codex-acp"] };
let nextAgent = 1;

function hubOn(on: boolean) {
  const s = useTerminalStore.getState();
  useTerminalStore.setState({ settings: { ...s.settings, services: { ...(s.settings?.services ?? {}), "agent-hub": on } } as never });
}

// The agent's side of the handshake, so the client reaches "ready".
async function handshake(id: string) {
  await flush();
  emit("acp-message", { id, message: { jsonrpc: "2.0", id: 0, result: { protocolVersion: 1 } } });
  await flush();
  emit("acp-message", { id, message: { jsonrpc: "2.0", id: 1, result: { sessionId: "sess" } } });
  await settle();
}

async function start(sessionId = "s1") {
  const id = "acp-" + nextAgent++;
  answer = (c) => (c === "acp_start" ? { id, cwd: "/home/me/proj" } : null);
  await acp.startStructuredAgent(sessionId, codex, "  ~/proj ");
  await handshake(id);
  return id;
}

beforeEach(() => {
  vi.useFakeTimers();
  desktop = true;
  calls.length = 0;
  useTerminalStore.setState({
    sessions: {
      s1: { id: "s1", name: "box", host: "127.0.0.2", username: "me", status: "connected", history: [] },
      s2: { id: "s2", name: "local", host: "localhost", username: "", customName: "Here", status: "connected", history: [] },
    } as never,
  });
  hubOn(true);
  acp.installStructuredMode();
});

afterEach(() => {
  for (const id of Object.keys(acp.useAcpStore.getState().agents)) acp.closeStructuredAgent(id);
  acp.useAcpStore.setState({ agents: {}, scans: {}, views: {} });
  vi.useRealTimers();
});

describe("adapter scans", () => {
  it("keeps a finished scan, hands back a loading one and runs a failed one again", async () => {
    let fail = true;
    let release: (v: unknown) => void = () => {};
    answer = (c) => {
      if (c !== "acp_detect") return null;
      if (fail) throw "Session is not connected";
      return new Promise((r) => (release = r));
    };
    expect(await acp.scanAdapters("s1")).toEqual({ status: "error", error: "Session is not connected" });
    fail = false;
    const running = acp.scanAdapters("s1");
    expect(await acp.scanAdapters("s1")).toEqual({ status: "loading" });
    release([codex]);
    expect(await running).toEqual({ status: "done", adapters: [codex] });
    expect(await acp.scanAdapters("s1")).toEqual({ status: "done", adapters: [codex] });
    expect(calls.filter(([c]) => c === "acp_detect")).toHaveLength(2);
    desktop = false;
    expect(await acp.scanAdapters("s2")).toEqual({ status: "error", error: "Structured mode is available in the Quenvel desktop app." });
  });
});

describe("starting and closing", () => {
  it("refuses with the hub off, passes acp_start's error on and stores nothing", async () => {
    hubOn(false);
    await expect(acp.startStructuredAgent("s1", codex, "")).rejects.toThrow("Switch on the Agent hub service first.");
    hubOn(true);
    answer = (c) => {
      if (c === "acp_start") throw "Folder not found: ~/nope";
    };
    await expect(acp.startStructuredAgent("s1", codex, "~/nope")).rejects.toBe("Folder not found: ~/nope");
    expect(acp.useAcpStore.getState().agents).toEqual({});
  });

  it("starts in the trimmed folder, replays messages that came before acp_start answered, and publishes the agent", async () => {
    let resolve: (v: unknown) => void = () => {};
    answer = (c) => (c === "acp_start" ? new Promise((r) => (resolve = r)) : null);
    const started = acp.startStructuredAgent("s1", codex, "   ");
    await flush();
    expect(calls[0]).toEqual(["acp_start", { sessionId: "s1", argv: ["/usr/bin/codex-acp"], cwd: "~" }]);
    const update = (t: string) => ({ jsonrpc: "2.0", method: "session/update", params: { update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } } } });
    emit("acp-message", { id: "acp-early", message: update("Hel") });
    emit("acp-message", { id: "acp-early", message: update("lo") });
    emit("acp-log", { id: "acp-early", line: "lost" });
    resolve({ id: "acp-early", cwd: "/home/me" });
    expect(await started).toBe("acp-early");
    await settle();
    const entry = acp.useAcpStore.getState().agents["acp-early"];
    expect(entry.meta).toMatchObject({ id: "acp-early", hostSessionId: "s1", agent: "codex", name: "Codex", hostLabel: "me@127.0.0.2", cwd: "/home/me" });
    expect(entry.state.items).toEqual([expect.objectContaining({ kind: "agent", text: "Hello" })]);
    expect(entry.logs).toEqual([]);
    expect(acp.useAcpStore.getState().views.s1).toEqual({ open: true, agentId: "acp-early" });
    expect(sentTo("acp-early")[0]).toMatchObject({ method: "initialize", params: { clientInfo: { version: "0.1.0" } } });
    expect(records.agentRecord("acp-early")).toMatchObject({ source: "acp", status: "starting", hostSessionId: "s1" });
    // With no start waiting, another page's agent is not kept.
    emit("acp-message", { id: "acp-other", message: update("x") });
    answer = (c) => (c === "acp_start" ? { id: "acp-other", cwd: "/" } : null);
    await acp.startStructuredAgent("s1", codex, "/");
    await settle();
    expect(acp.useAcpStore.getState().agents["acp-other"].state.items).toEqual([]);
  });

  it.each([
    [0, "", [], "Codex exited."],
    [null, "", [], "Codex exited."],
    [1, "", [], "Codex exited with code 1"],
    [1, "", ["boom"], "Codex exited with code 1: boom"],
  ])("words an exit with code %j and logs %j", async (code, message, logs, text) => {
    const id = await start();
    for (const line of logs) emit("acp-log", { id, line });
    emit("acp-exit", { id, code, message });
    await settle();
    const e = acp.useAcpStore.getState().agents[id];
    expect(e.state.phase).toBe("exited");
    expect(e.state.items.at(-1)).toMatchObject({ kind: "notice", text });
    expect(records.agentRecord(id)?.status).toBe("exited");
  });

  it("keeps the last 200 log lines", async () => {
    const id = await start();
    for (let i = 0; i < 205; i++) {
      emit("acp-log", { id, line: "l" + i });
      if (i === 100) await settle();
    }
    await settle();
    const logs = acp.useAcpStore.getState().agents[id].logs;
    expect([logs.length, logs[0], logs.at(-1)]).toEqual([200, "l5", "l204"]);
  });

  it("closing the shown one of two agents shows the other, open or closed as it was; the late exit is ignored", async () => {
    const a = await start();
    const b = await start();
    acp.setAgentView("s1", false, b);
    acp.closeStructuredAgent(b);
    expect(calls.filter(([c, x]) => c === "acp_stop" && x.id === b)).toHaveLength(1);
    expect(acp.useAcpStore.getState().views.s1).toEqual({ open: false, agentId: a });
    expect(records.agentRecord(b)).toBeUndefined();
    expect(records.conversationOf(b)).toBeUndefined();
    emit("acp-exit", { id: b, code: null, message: "Stopped" });
    expect(acp.useAcpStore.getState().agents[b]).toBeUndefined();
    acp.setAgentView("s1", true);
    emit("acp-exit", { id: a, code: 0, message: "" });
    await settle();
    acp.closeStructuredAgent(a);
    // An exited agent is not stopped again.
    expect(calls.filter(([c, x]) => c === "acp_stop" && x.id === a)).toHaveLength(0);
    expect(acp.useAcpStore.getState().views.s1).toEqual({ open: false });
  });

  it("a closed session and the hub switched off close their agents and forget scans and views", async () => {
    const a = await start("s1");
    const b = await start("s2");
    acp.useAcpStore.setState((s) => ({ scans: { ...s.scans, s1: { status: "done", adapters: [] }, s2: { status: "done", adapters: [] } } }));
    notifySessionClosed("s1", {});
    const st = acp.useAcpStore.getState();
    expect([Object.keys(st.agents), Object.keys(st.scans), Object.keys(st.views)]).toEqual([[b], ["s2"], ["s2"]]);
    expect(records.agentRecord(a)).toBeUndefined();
    expect(records.agentRecord(b)?.hostLabel).toBe("Here");
    hubOn(false);
    expect(acp.useAcpStore.getState()).toEqual({ agents: {}, scans: {}, views: {} });
    expect(calls.filter(([c]) => c === "acp_stop").map(([, x]) => x.id)).toEqual([a, b]);
  });
});

describe("the plan a review reads", () => {
  it("is the shown agent's, else the newest with a plan, and names that agent", async () => {
    const plan = (id: string, entries: unknown[]) =>
      emit("acp-message", { id, message: { jsonrpc: "2.0", method: "session/update", params: { sessionId: "sess", update: { sessionUpdate: "plan", entries } } } });
    const first = await start();
    expect(acp.structuredPlanOf("s1")).toBeNull();
    plan(first, [{ content: "Read the code", priority: "high", status: "pending" }]);
    await settle();
    expect(acp.structuredPlanOf("s1")).toEqual({ agentSessionId: first, entries: [{ content: "Read the code", priority: "high", status: "pending" }] });
    vi.advanceTimersByTime(1000);
    const second = await start();
    plan(second, [{ content: "Write tests", priority: "low", status: "pending" }]);
    await settle();
    expect(acp.structuredPlanOf("s1")?.agentSessionId).toBe(second);
    acp.setAgentView("s1", true, first);
    expect(acp.structuredPlanOf("s1")?.agentSessionId).toBe(first);
    expect(acp.structuredPlanOf("s2")).toBeNull();
  });
});

describe("the hub's mirror and controller", () => {
  it("publishes the conversation numbered from 0, appended once and updated on change", async () => {
    const id = await start();
    acp.sendPrompt(id, "go");
    const chunk = (t: string) =>
      emit("acp-message", { id, message: { jsonrpc: "2.0", method: "session/update", params: { sessionId: "sess", update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } } } } });
    await settle();
    chunk("Hel");
    await settle();
    expect(records.conversationOf(id)!.events.at(-1)?.text).toBe("Hel");
    chunk("lo");
    await settle();
    const events = records.conversationOf(id)!.events;
    expect(events.map((e) => [e.id, e.role, e.text, e.source])).toEqual([
      ["0", "user", "go", "acp"],
      ["1", "agent", "Hello", "acp"],
    ]);
    expect(records.agentRecord(id)).toMatchObject({ status: "working", title: "go", activity: "Hello" });
  });

  it("sends the record again when more than its activity time changed, or that time moved a second", async () => {
    const id = await start();
    acp.sendPrompt(id, "go");
    const chunk = (t: string) =>
      emit("acp-message", { id, message: { jsonrpc: "2.0", method: "session/update", params: { sessionId: "sess", update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } } } } });
    // A line past what the activity shows: more of it changes only the time.
    chunk("a long line ".repeat(20));
    await settle();
    const first = records.agentRecord(id)!;
    vi.advanceTimersByTime(300);
    chunk(" and more of it");
    await settle();
    expect(records.agentRecord(id)).toBe(first);
    chunk("\nnext");
    await settle();
    expect(records.agentRecord(id)).toMatchObject({ activity: "next" });
    const second = records.agentRecord(id)!;
    vi.advanceTimersByTime(1000);
    chunk(" line");
    await settle();
    expect(records.agentRecord(id)!.lastActivityAt).toBeGreaterThanOrEqual(second.lastActivityAt + 1000);
    expect(records.conversationOf(id)!.events.at(-1)?.text).toBe("a long line ".repeat(20) + " and more of it\nnext line");
  });

  it("answers questions through controller acp, refusing a second answer and a gone agent", async () => {
    const id = await start();
    acp.sendPrompt(id, "go");
    emit("acp-message", {
      id,
      message: { jsonrpc: "2.0", id: 50, method: "session/request_permission", params: { sessionId: "sess", toolCall: { title: "Run rm" }, options: [{ optionId: "y", name: "Yes", kind: "allow_once" }, { optionId: "n", name: "No", kind: "reject_once" }] } },
    });
    await settle();
    const r = records.agentRecord(id)!;
    expect(r).toMatchObject({ status: "needs-approval", prompt: { id: "perm-1", kind: "approval", text: "Run rm" } });
    const ctl = records.controllerFor(id)!;
    await ctl.respond(id, "perm-1", { optionId: "y" });
    await expect(ctl.respond(id, "perm-1", { optionId: "y" })).rejects.toThrow("That question was already answered");
    await settle();
    expect(sentTo(id).find((m) => m.id === 50)).toMatchObject({ result: { outcome: { outcome: "selected", optionId: "y" } } });
    await expect(ctl.respond("acp-gone", "perm-1", { optionId: "y" })).rejects.toThrow("This agent is no longer running");
    await expect(acp.acpController.sendMessage("acp-gone", "hi")).rejects.toThrow("This agent is no longer running");
  });

  it("takes a text reply as the first deny option, then the prompt", async () => {
    const id = await start();
    acp.sendPrompt(id, "go");
    emit("acp-message", { id, message: { jsonrpc: "2.0", id: 60, method: "session/request_permission", params: { sessionId: "sess", toolCall: { title: "x" } } } });
    await settle();
    await records.controllerFor(id)!.respond(id, "perm-1", { text: "do it another way" });
    await settle();
    expect(sentTo(id).find((m) => m.id === 60)).toMatchObject({ result: { outcome: { outcome: "selected", optionId: "deny" } } });
    expect(acp.useAcpStore.getState().agents[id].state.queued).toEqual(["do it another way"]);
    await records.controllerFor(id)!.interrupt!(id);
    expect(sentTo(id).at(-1)).toEqual({ jsonrpc: "2.0", method: "session/cancel", params: { sessionId: "sess" } });
  });
});
