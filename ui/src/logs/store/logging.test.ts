import { beforeEach, describe, expect, it, vi } from "vitest";

// The core is replaced at the bridge: starts answer ids in turn, writes and stops are recorded.
const calls: { command: string; args: Record<string, unknown> }[] = [];
let nextId = 1;
const notices: string[] = [];

vi.mock("../../bridge/bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../bridge/bridge")>();
  return {
    ...real,
    isDesktop: () => true,
    listenEvent: async () => () => {},
    invokeCommand: async (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      if (command === "session_log_start") {
        const id = nextId++;
        return { id, path: "/l/" + id, name: "f" + id + "." + String(args.ext) };
      }
      return null;
    },
  };
});
vi.mock("../../terminal/widget/registry", () => ({
  getTerminal: () => undefined,
  terminalHooks: { onCreate: () => () => {} },
  writeNotice: (_id: string, text: string) => notices.push(text),
  createTerminal: () => {},
  disposeTerminal: () => {},
}));

const { useTerminalStore } = await import("../../terminal/store");
const { session } = await import("../../terminal/store/fixtures");
const { deliverOutput } = await import("../../terminal/output/channel");
const { installAutoLogging, isLogging, stopSessionLog, useActiveLogs } = await import("./logging");

const started = () => calls.filter((c) => c.command === "session_log_start").map((c) => String(c.args.ext));
const settle = () => new Promise((r) => setTimeout(r, 0));

function setLogging(services: boolean, sessionLogging: Record<string, unknown>) {
  useTerminalStore.setState((s) => ({ settings: { ...s.settings, services: { "session-logging": services }, sessionLogging } }));
}
function addSession(id: string, hostId: string) {
  useTerminalStore.setState((s) => ({ sessions: { ...s.sessions, [id]: session(id, { hostId }) } }));
}

describe("automatic logging", () => {
  beforeEach(() => {
    calls.length = 0;
    notices.length = 0;
  });

  it("follows the settings for new sessions only, and stops with the service or the session", async () => {
    useTerminalStore.setState({ sessions: { old: session("old") } });
    setLogging(true, { autoLog: "selected", hostIds: ["h1"] });
    installAutoLogging();
    addSession("a", "h2");
    addSession("b", "h1");
    expect(started()).toEqual(["log"]);
    expect(isLogging("old", "log") || isLogging("a", "log")).toBe(false);
    setLogging(true, { autoLog: "all", autoRecord: true });
    expect(started()).toEqual(["log"]);
    addSession("c", "h9");
    expect(started()).toEqual(["log", "log", "cast"]);
    await settle();
    expect(useActiveLogs.getState().active.c).toEqual({ log: { name: "f2.log", startedAt: expect.any(Number) }, cast: { name: "f3.cast", startedAt: expect.any(Number) } });

    deliverOutput("c", "hello\r\nheld");
    useTerminalStore.setState((s) => {
      const { c: _gone, ...rest } = s.sessions;
      return { sessions: rest };
    });
    await vi.waitFor(() => expect(calls.filter((c) => c.command === "session_log_stop").length).toBe(2));
    const writes = calls.filter((c) => c.command === "session_log_write").map((c) => c.args);
    expect(writes).toContainEqual({ id: 2, data: "hello\nheld\n" });
    expect(writes.find((w) => w.id === 3)?.data).toMatch(/^\[[\d.]+,"o","hello\\r\\nheld"\]\n$/);
    expect(useActiveLogs.getState().active.c).toBeUndefined();

    setLogging(false, { autoLog: "all" });
    await vi.waitFor(() => expect(isLogging("b", "log")).toBe(false));
    setLogging(true, { autoLog: "all" });
    expect(isLogging("b", "log")).toBe(false);
    expect(notices).toEqual([]);
  });

  it("a logger stopped before its start answered still sends its text, then stops", async () => {
    setLogging(true, { autoLog: "all" });
    addSession("d", "h");
    deliverOutput("d", "early\r\n");
    stopSessionLog("d", "log");
    await vi.waitFor(() => expect(calls.filter((c) => c.command === "session_log_stop").length).toBe(1));
    const order = calls.map((c) => c.command).filter((c) => c !== "session_log_start");
    expect(order).toEqual(["session_log_write", "session_log_stop"]);
  });
});
