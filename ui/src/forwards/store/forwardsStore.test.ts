import { beforeEach, describe, expect, it, vi } from "vitest";

// The core is replaced at the bridge: each call waits until the test answers it.
type Call = { command: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const calls: Call[] = [];
const events = new Map<string, (p: unknown) => void>();
const notices: { id: string; text: string; tone: string }[] = [];

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
  subscribeEvent: (name: string, fn: (p: unknown) => void) => {
    events.set(name, fn);
    return () => {};
  },
  invokeCommand: (command: string, args: Record<string, unknown> = {}) =>
    new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
}));
vi.mock("../../terminal/widget/registry", () => ({
  createTerminal: () => {},
  disposeTerminal: () => {},
  writeNotice: (id: string, text: string, tone = "info") => notices.push({ id, text, tone }),
}));

const { useTerminalStore } = await import("../../terminal/store");
const { notifySessionClosed, notifySessionConnected } = await import("../../bridge/sessionEvents");
const { session } = await import("../../terminal/store/fixtures");
const fs = await import("./forwardsStore");
import type { Forward, SavedTunnel } from "../model/tunnels";

const flush = () => new Promise((r) => setTimeout(r, 0));
const pending = (command: string) => calls.filter((c) => c.command === command);
const fwd = (id: string, o: Partial<Forward> = {}): Forward => ({
  id, sessionId: "s1", kind: "local", localPort: 8080, localHost: "127.0.0.1", remoteHost: "db", remotePort: 5432, savedId: null, ...o,
});
const tun = (id: string, o: Partial<SavedTunnel> = {}): SavedTunnel => ({
  id, kind: "local", localPort: 9000, remoteHost: "127.0.0.1", remotePort: 80, autoStart: true, ...o,
});
const answerStart = (c: Call, id: string) => c.resolve(fwd(id, { sessionId: c.args.sessionId as string, savedId: c.args.savedId as string | null }));

fs.installForwardListeners();

beforeEach(async () => {
  // The first refresh of the install, and anything left from the test before, is answered empty.
  await flush();
  for (const c of calls.splice(0)) c.resolve([]);
  await flush();
  notices.length = 0;
  fs.forwardsStore.setState({ forwards: [], listError: null, notices: [], savedErrors: {}, starting: {} });
  useTerminalStore.setState({
    settings: { services: { "tunnels-plus": true } },
    savedHosts: [{ id: "h", name: "web", host: "web.example", tunnels: [tun("tun-a"), tun("tun-b", { autoStart: false, localPort: 9001 })] }],
    sessions: {
      s1: session("s1", { host: "web.example" }),
      s2: session("s2", { host: "web.example" }),
      local: session("local", { host: "localhost", username: "" }),
    },
    activeSessionId: "s2",
  });
});

describe("the list and the refresh generation", () => {
  it("an answer overtaken by a later refresh or by a start is dropped", async () => {
    void fs.refreshForwards();
    void fs.refreshForwards();
    const [older, newer] = pending("list_port_forwards");
    newer.resolve([fwd("new")]);
    older.resolve([fwd("old")]);
    await flush();
    expect(fs.forwardsStore.getState().forwards.map((f) => f.id)).toEqual(["new"]);

    void fs.refreshForwards();
    const started = fs.startForward("s1", { kind: "dynamic", localPort: 1080 });
    expect(pending("start_port_forward")[0].args).toEqual({
      sessionId: "s1", kind: "dynamic", localPort: 1080, localHost: null, remoteHost: "", remotePort: 0, savedId: null,
    });
    pending("start_port_forward")[0].resolve(fwd("socks", { kind: "dynamic" }));
    await started;
    pending("list_port_forwards")[1].resolve([]);
    await flush();
    expect(fs.forwardsStore.getState().forwards.map((f) => f.id)).toEqual(["new", "socks"]);
  });

  it("a failed list keeps the forwards and shows its text", async () => {
    fs.forwardsStore.setState({ forwards: [fwd("f")] });
    void fs.refreshForwards();
    pending("list_port_forwards")[0].reject("poisoned lock: another task failed inside");
    await flush();
    expect(fs.forwardsStore.getState()).toMatchObject({ listError: "poisoned lock: another task failed inside", forwards: [fwd("f")] });
  });
});

describe("a forward that ends by itself", () => {
  it.each([
    ["  The SSH connection closed \n", 255, "stopped: The SSH connection closed"],
    ["", 255, "stopped: ssh exited with code 255"],
    [null, null, "stopped: ssh exited"],
  ])("message %j, code %j", (message, code, tail) => {
    fs.forwardsStore.setState({ forwards: [fwd("f"), fwd("g", { localPort: 8081 })] });
    events.get("port-forward-exit")!({ id: "f", code, message });
    const s = fs.forwardsStore.getState();
    expect(s.forwards.map((f) => f.id)).toEqual(["g"]);
    expect(s.notices).toEqual([{ id: "f", text: "Tunnel 127.0.0.1:8080 -> db:5432 " + tail }]);
  });

  it("an unknown id or a payload without one changes nothing", () => {
    fs.forwardsStore.setState({ forwards: [fwd("f")] });
    const before = fs.forwardsStore.getState();
    events.get("port-forward-exit")!({ id: "other", code: 1, message: "x" });
    events.get("port-forward-exit")!({});
    expect(fs.forwardsStore.getState()).toBe(before);
  });
});

describe("saved tunnels follow their host's sessions", () => {
  it("a connect starts the host's auto-start tunnels; a failed one writes into that terminal and keeps its error", async () => {
    notifySessionConnected("s1");
    expect(pending("start_port_forward").map((c) => c.args.savedId)).toEqual(["tun-a"]);
    expect(fs.forwardsStore.getState().starting).toEqual({ "tun-a": true });
    pending("start_port_forward")[0].reject("Local port 9000 is already in use by another program or tunnel. Choose another port.");
    await flush();
    expect(notices).toEqual([
      { id: "s1", tone: "error", text: "Tunnel 127.0.0.1:9000 -> 127.0.0.1:80 didn't start: Local port 9000 is already in use by another program or tunnel. Choose another port." },
    ]);
    expect(fs.forwardsStore.getState()).toMatchObject({ starting: {}, savedErrors: { "tun-a": expect.stringContaining("already in use") } });
  });

  it.each<[string, { settings?: Record<string, unknown>; connect?: string }]>([
    ["the service is off", { settings: {} }],
    ["the session is a local shell", { connect: "local" }],
  ])("nothing starts when %s", (_, o) => {
    if (o.settings) useTerminalStore.setState({ settings: o.settings });
    notifySessionConnected(o.connect ?? "s1");
    expect(pending("start_port_forward")).toEqual([]);
  });

  it("a tunnel that runs or starts is not started twice", () => {
    fs.forwardsStore.setState({ forwards: [fwd("f", { savedId: "tun-a" })] });
    notifySessionConnected("s2");
    fs.forwardsStore.setState({ forwards: [], starting: { "tun-a": true } });
    notifySessionConnected("s2");
    expect(pending("start_port_forward")).toEqual([]);
  });

  it("closing its session moves it to another connected session, the active one first; the last one leaves it stopped", async () => {
    useTerminalStore.setState({ sessions: { ...useTerminalStore.getState().sessions, s3: session("s3", { host: "web.example" }) } });
    fs.forwardsStore.setState({ forwards: [fwd("f", { savedId: "tun-b" }), fwd("plain", { localPort: 7000 })] });
    notifySessionClosed("s1", { hostId: "h" });
    expect(fs.forwardsStore.getState().forwards).toEqual([]);
    const [moved] = pending("start_port_forward");
    expect(moved.args).toMatchObject({ sessionId: "s2", savedId: "tun-b", localPort: 9001 });
    answerStart(moved, "f2");
    await flush();

    useTerminalStore.setState({ sessions: { s2: useTerminalStore.getState().sessions.s2 } });
    notifySessionClosed("s2", { hostId: "h" });
    expect(pending("start_port_forward")).toHaveLength(1);
    expect(fs.forwardsStore.getState().forwards).toEqual([]);
  });

  it("its forward ending by itself moves it while its session is still there", async () => {
    fs.forwardsStore.setState({ forwards: [fwd("f", { savedId: "tun-a" })] });
    events.get("port-forward-exit")!({ id: "f", code: null, message: "The SSH connection closed" });
    expect(pending("start_port_forward").map((c) => c.args.sessionId)).toEqual(["s2"]);
  });

  it("the switch starts on the first connected session, stops the running forward, and asks for a session when there is none", async () => {
    void fs.toggleSavedTunnel("h", "tun-b", true);
    const [start] = pending("start_port_forward");
    expect(start.args).toMatchObject({ sessionId: "s2", savedId: "tun-b" });
    answerStart(start, "f");
    await flush();
    fs.forwardsStore.setState({ savedErrors: { "tun-b": "old" } });

    const off = fs.toggleSavedTunnel("h", "tun-b", false);
    pending("stop_port_forward")[0].resolve(null);
    await off;
    expect(pending("stop_port_forward")[0].args).toEqual({ forwardId: "f" });
    expect(fs.forwardsStore.getState()).toMatchObject({ forwards: [], savedErrors: {} });

    useTerminalStore.setState({ sessions: { s1: session("s1", { host: "web.example", status: "reconnecting" }) } });
    await fs.toggleSavedTunnel("h", "tun-b", true);
    expect(fs.forwardsStore.getState().savedErrors).toEqual({ "tun-b": "Connect to this host first." });
  });
});
