// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The core is replaced at the bridge: each command answers what the test queues, and a
// rejection goes through the bridge's own conversion of the core's {code, message} objects.
const calls: { command: string; args: Record<string, unknown> }[] = [];
const answers = new Map<string, unknown[]>();
const notices: { id: string; text: string; tone: string }[] = [];

vi.mock("../../bridge/bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../bridge/bridge")>();
  return {
    ...real,
    isDesktop: () => true,
    listenEvent: async () => () => {},
    invokeCommand: async (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      const queue = answers.get(command);
      const next = queue?.shift();
      if (next && typeof next === "object" && "reject" in (next as object)) throw real.toCommandError((next as { reject: unknown }).reject);
      return next ?? null;
    },
  };
});
vi.mock("../widget/registry", () => ({
  createTerminal: () => {},
  disposeTerminal: () => {},
  writeNotice: (id: string, text: string, tone = "info") => notices.push({ id, text, tone }),
}));

const { useTerminalStore } = await import("../store");
const { deliverExit, deliverOutput, resizeTerminal } = await import("../output/channel");
const { onNetworkBack, onOffline } = await import("./lifeRunner");
const { installVault } = await import("../../vault/store/vault");
const { MemoryVault } = await import("../../vault/store/vaultForTests");
const { lives } = await import("./runtime");
const { useDialogStore } = await import("../../shell/store/dialogs");

const store = () => useTerminalStore.getState();
const access = { get: useTerminalStore.getState, set: useTerminalStore.setState };
const texts = (id: string) => notices.filter((n) => n.id === id).map((n) => n.text);
const flush = () => vi.advanceTimersByTimeAsync(0);

function reply(command: string, ...values: unknown[]) {
  answers.set(command, [...(answers.get(command) ?? []), ...values]);
}
// What the core's ConnectError::to_json gives, as the page receives it.
const refusal = (code: string, message: string) => ({ reject: { code, message } });

const remote = { id: "host-1", name: "web", host: "web.example", port: 2222, username: "deploy", authType: "agent" };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, "random").mockReturnValue(0);
  for (const id of Object.keys(store().sessions)) store().closeSession(id);
  calls.length = 0;
  notices.length = 0;
  answers.clear();
  localStorage.clear();
  useTerminalStore.setState({ savedHosts: [remote], settings: { reconnectIntervalSec: 5, reconnectWindowMin: 10 } });
});
afterEach(() => {
  installVault(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The view fits the new terminal while its connect waits for the event listeners.
async function open(host: Record<string, unknown> = remote): Promise<string> {
  const id = store().createSession(host as never);
  if (id) resizeTerminal(id, 100, 30);
  await flush();
  return id;
}

describe("connecting", () => {
  it("sends the SSH request with the saved host's parameters and becomes connected with the first output", async () => {
    const host = { ...remote, defaultDirectory: "/srv", sshBackend: "openssh" };
    useTerminalStore.setState({ savedHosts: [host] });
    const id = await open(host);
    expect(id).toMatch(/^sess-/);
    const create = calls.find((c) => c.command === "create_ssh_session")!;
    expect(create.args).toMatchObject({
      sessionId: id,
      host: "web.example",
      port: 2222,
      username: "deploy",
      password: null,
      privateKey: null,
      defaultDir: "/srv",
      startupCommand: null,
      cols: 100,
      rows: 30,
      backend: "openssh",
      x11Display: null,
      persistentSession: null,
      options: {},
    });
    expect(store().sessions[id]).toMatchObject({ status: "connecting", name: "deploy@web.example", restore: { kind: "host", hostId: "host-1" } });
    deliverOutput(id, "Welcome\r\n");
    expect(store().sessions[id].status).toBe("connected");
  });

  it.each([
    ["auth_failed", "Authentication failed: server accepted methods publickey", false, "repeated failed sign-ins"],
    ["auth_cancelled", "Authentication cancelled.", false, "Sign-in was cancelled"],
    ["host_key_changed", "The host key for web.example:2222 has changed", false, "host key is sorted out"],
    ["host_key_rejected", "Host key for web.example:2222 was not accepted", false, "host key is sorted out"],
    ["refused", "Connection refused by web.example:2222 (is SSH running on that port?)", true, "nothing answered on that port"],
    ["dns", "Couldn't resolve web.example: Host not found", true, "could not be found"],
    ["timeout", "Timed out connecting to web.example:2222", true, null],
    ["network_lost", "web.example:2222 closed the connection during the SSH handshake", true, null],
    ["other", "SSH handshake with web.example:2222 failed: kex error", true, null],
    ["no_such_code", "Something else", true, null],
  ])("a connect refused with %s (%s)", async (code, message, reconnects, hint) => {
    reply("create_ssh_session", refusal(code, message));
    const id = await open();
    expect(texts(id)[0]).toBe("Could not start the session: " + message);
    expect(notices.find((n) => n.text.startsWith("Could not start"))?.tone).toBe("error");
    if (hint) expect(texts(id)[1]).toContain(hint);
    else expect(texts(id)).toHaveLength(1);
    const s = store().sessions[id];
    expect(s.status).toBe(reconnects ? "reconnecting" : "disconnected");
    if (reconnects) expect(s.reconnectCountdown).toBe(5);
  });

  it("a plain error text is classed by its message, a jump host's prefix allowed", async () => {
    reply("create_ssh_session", { reject: "Jump host bastion: Authentication failed: no methods" });
    const id = await open();
    expect(store().sessions[id].status).toBe("disconnected");
    expect(texts(id)[1]).toContain("repeated failed sign-ins");
  });

  it("Cancel during a connect keeps a late refusal from scheduling a reconnect", async () => {
    let refuse: (e: unknown) => void = () => {};
    answers.set("create_ssh_session", [new Promise((_, reject) => (refuse = reject))]);
    const id = await open();
    store().cancelAutoReconnect(id);
    const { toCommandError } = await import("../../bridge/bridge");
    refuse(toCommandError({ code: "timeout", message: "Timed out connecting to web.example:2222" }));
    await flush();
    expect(store().sessions[id].status).toBe("disconnected");
    expect(texts(id)).toEqual([]);
  });

  it("a session closed while its connect was pending gets no failure notice", async () => {
    reply("create_ssh_session", refusal("cancelled", "Connection cancelled"));
    const id = await open();
    expect(texts(id)).toEqual([]);
    expect(store().sessions[id].status).toBe("connecting");
  });

  it("a locked vault stops a host without secrets: the unlock view opens and nothing is created", async () => {
    const v = new MemoryVault(true);
    installVault(v);
    const id = store().createSession(remote as never);
    expect(id).toBe("");
    expect(store()).toMatchObject({ isVaultModalOpen: true, vaultModalView: "unlock", pendingVaultHost: remote });
    expect(calls).toEqual([]);
  });

  it("a shared startup command opens nothing until confirmed; a no sends nothing", async () => {
    const shared = { ...remote, startupCommand: "uptime", sharedStartupCommand: "uptime" };
    useTerminalStore.setState({ savedHosts: [shared] });
    for (const yes of [false, true]) {
      expect(await open(shared)).toBe("");
      expect(useDialogStore.getState().currentDialog?.title).toBe("Run this startup command?");
      useDialogStore.getState().resolveDialog(yes);
      await flush();
      expect(calls.filter((c) => c.command === "create_ssh_session")).toHaveLength(yes ? 1 : 0);
    }
    expect(calls.find((c) => c.command === "create_ssh_session")!.args).toMatchObject({ startupCommand: "uptime" });
    expect(Object.keys(store().sessions)).toHaveLength(1);
  });

  it("quick connect never asks the vault and sends no options of a saved host", async () => {
    installVault(new MemoryVault(true));
    const id = store().quickConnect({ host: "10.0.0.5", port: 22, username: "root" });
    await flush();
    expect(calls.find((c) => c.command === "create_ssh_session")?.args).toMatchObject({ host: "10.0.0.5", username: "root", backend: "builtin" });
    expect(store().sessions[id].restore).toBeUndefined();
  });

  it("serial and telnet need their service, then call their own command with the line settings", async () => {
    const serial = { id: "host-s", host: "/dev/ttyUSB0", protocol: "serial", baudRate: 9600, parity: "even" };
    const off = await open(serial);
    expect(texts(off)).toEqual(["Turn on Serial and Telnet in Services to connect to this host."]);
    expect(store().sessions[off].status).toBe("disconnected");

    useTerminalStore.setState({ settings: { services: { "serial-telnet": true } } });
    const on = await open(serial);
    expect(calls.find((c) => c.command === "create_serial_session")?.args).toEqual({
      sessionId: on,
      port: "/dev/ttyUSB0",
      baudRate: 9600,
      dataBits: 8,
      parity: "even",
      stopBits: 1,
      flowControl: "none",
    });
    expect(store().sessions[on]).toMatchObject({ status: "connected", name: "/dev/ttyUSB0 · 9600 8E1", protocol: "serial" });
    expect(texts(on)).toEqual(["Opened /dev/ttyUSB0 at 9600 8E1."]);

    reply("create_telnet_session", refusal("refused", "Connection refused by switch.lan:23"));
    const telnet = await open({ id: "host-t", host: "switch.lan", protocol: "telnet" });
    expect(calls.find((c) => c.command === "create_telnet_session")?.args).toEqual({ sessionId: telnet, host: "switch.lan", port: 23, cols: 100, rows: 30 });
    expect(store().sessions[telnet]).toMatchObject({ name: "telnet switch.lan", status: "reconnecting" });
    expect(texts(telnet)[1]).toBe("The host is up but nothing answered on that port.");
  });

  it("a local terminal starts the default shell and never reconnects", async () => {
    const id = store().openLocalTerminal("");
    await flush();
    expect(calls.find((c) => c.command === "create_ssh_session")?.args).toMatchObject({ host: "localhost", port: 22, startupCommand: null, options: null });
    expect(store().sessions[id]).toMatchObject({ name: "Default shell [local]", hostId: "local-terminal", autoReconnect: false, accentColor: "#10b981" });
    deliverOutput(id, "$ ");
    deliverExit(id, { code: 3, uptimeMs: 100 });
    expect(texts(id)).toEqual(["Connection closed (exit code 3)."]);
    expect(store().sessions[id].status).toBe("disconnected");
  });
});

describe("ends and reconnects", () => {
  it.each([
    ["exit 0 ends without reconnecting", { code: 0, uptimeMs: 5 }, "disconnected", ["Session ended."]],
    ["an unknown code reconnects", null, "reconnecting", ["Connection closed (exit code unknown)."]],
  ])("%s", async (_n, payload, status, want) => {
    const id = await open();
    deliverOutput(id, "x");
    deliverExit(id, payload as never);
    expect(store().sessions[id].status).toBe(status);
    expect(texts(id)).toEqual(want);
  });

  it.each([
    ["Permission denied (publickey).", "disconnected", "repeated failed sign-ins"],
    ["ssh: connect to host web.example port 2222: Connection refused", "reconnecting", null],
    ["Host key verification failed.", "disconnected", "host key is sorted out"],
  ])("an OpenSSH exit 255 after %j", async (printed, status, hint) => {
    const id = await open({ ...remote, sshBackend: "openssh" });
    deliverOutput(id, "\x1b[31m" + printed + "\x1b[0m\r\n");
    deliverExit(id, { code: 255, uptimeMs: 300 });
    expect(texts(id)[0]).toBe("Connection closed (exit code 255).");
    expect(texts(id)[1] ?? null).toEqual(hint ? expect.stringContaining(hint) : null);
    expect(store().sessions[id].status).toBe(status);
  });

  it("counts down, reconnects with the attempt number, and stops when the window is spent", async () => {
    useTerminalStore.setState({ settings: { reconnectIntervalSec: 30, reconnectWindowMin: 1 } });
    reply("create_ssh_session", refusal("timeout", "t1"), refusal("timeout", "t2"), refusal("timeout", "t3"));
    const id = await open();
    expect(store().sessions[id]).toMatchObject({ status: "reconnecting", reconnectCountdown: 30 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().sessions[id].reconnectCountdown).toBe(29);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(texts(id)).toContain("Reconnecting (attempt 1)…");
    // 30 s of the 60 s window are spent; the next wait is cut to what is left.
    expect(store().sessions[id]).toMatchObject({ status: "reconnecting", reconnectCountdown: 30, reconnectAttempts: 1 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store().sessions[id].status).toBe("disconnected");
    expect(texts(id).at(-1)).toBe(
      "Stopped reconnecting after 2 attempts over 1 min. Quenvel tries again when the network comes back, or press Reconnect.",
    );

    reply("create_ssh_session", null);
    onNetworkBack(access, "online");
    await vi.advanceTimersByTimeAsync(300);
    expect(texts(id)).toContain("The network is back.");
    expect(store().sessions[id]).toMatchObject({ status: "connecting", reconnectAttempts: 1 });
  });

  it("going offline mid-countdown gives the unwaited seconds back to the window", async () => {
    useTerminalStore.setState({ settings: { reconnectIntervalSec: 40 } });
    reply("create_ssh_session", refusal("network_lost", "gone"));
    const id = await open();
    expect(lives.get(id)?.usedSec).toBe(40);
    await vi.advanceTimersByTimeAsync(10_000);
    onOffline(access);
    expect(lives.get(id)?.usedSec).toBe(10);
    expect(store().sessions[id]).toMatchObject({ status: "reconnecting", reconnectWaitingForNetwork: true, reconnectCountdown: undefined });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store().sessions[id].status).toBe("reconnecting");
    onNetworkBack(access, "wake");
    await vi.advanceTimersByTimeAsync(250);
    expect(store().sessions[id].status).toBe("connecting");
  });

  it("retries of several sessions start 250 ms apart", async () => {
    reply("create_ssh_session", refusal("timeout", "a"), refusal("timeout", "b"), refusal("timeout", "c"));
    const ids = [await open(), await open(), await open()];
    onOffline(access);
    onNetworkBack(access, "online", () => 0.5);
    const when = ids.map(() => -1);
    for (let t = 0; t <= 800; t += 25) {
      ids.forEach((id, i) => {
        if (when[i] < 0 && store().sessions[id].status === "connecting") when[i] = t;
      });
      await vi.advanceTimersByTimeAsync(25);
    }
    expect(when).toEqual([125, 375, 625]);
  });

  it("a session that ran 20 s or more starts a fresh window; Cancel stops the reconnect; Reconnect starts over", async () => {
    reply("create_ssh_session", refusal("timeout", "t"));
    const id = await open();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(store().sessions[id].reconnectAttempts).toBe(1);
    deliverOutput(id, "up");
    deliverExit(id, { code: 1, uptimeMs: 25_000 });
    expect(store().sessions[id]).toMatchObject({ reconnectAttempts: 0, reconnectCountdown: 5 });
    store().cancelAutoReconnect(id);
    expect(texts(id).at(-1)).toBe("Stopped reconnecting. Press Reconnect to try again.");
    expect(store().sessions[id].status).toBe("disconnected");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(store().sessions[id].status).toBe("disconnected");
    expect(store().reconnectSession(id)).toBe(true);
    expect(store().sessions[id]).toMatchObject({ status: "connecting", reconnectAttempts: 1 });
    expect(store().reconnectSession("nope")).toBe(false);
  });
});

describe("encodings", () => {
  const commands = () => calls.filter((c) => c.command === "set_terminal_encoding").map((c) => c.args.encoding);

  it.each([
    ["a changed host encoding is set in the running session", "windows-1251", "koi8-r", ["windows-1251", "koi8-r"], ["Character encoding: KOI8-R · Russian"]],
    ["back to UTF-8 is set too", "iso-8859-1", "", ["iso-8859-1", "utf-8"], ["Character encoding: UTF-8"]],
    ["an unchanged encoding is not set again", "shift_jis", "Shift_JIS", ["shift_jis"], []],
  ])("%s", async (_n, before, after, sent, said) => {
    const host = { ...remote, encoding: before };
    useTerminalStore.setState({ savedHosts: [host] });
    const id = await open(host);
    deliverOutput(id, "$ ");
    useTerminalStore.setState({ savedHosts: [{ ...host, encoding: after }] });
    await flush();
    expect(commands()).toEqual(sent);
    expect(texts(id)).toEqual(said);
  });

  it("a refused encoding says so and is not announced; an ended UTF-8 session is left alone", async () => {
    const id = await open();
    deliverOutput(id, "$ ");
    reply("set_terminal_encoding", { reject: "Big5 isn't a character encoding Quenvel supports" });
    useTerminalStore.setState({ savedHosts: [{ ...remote, encoding: "big5" }] });
    await flush();
    expect(texts(id)).toEqual(["Could not switch to Big5: Big5 isn't a character encoding Quenvel supports"]);
    deliverExit(id, { code: 0, uptimeMs: 5 });
    calls.length = 0;
    useTerminalStore.setState({ savedHosts: [{ ...remote, encoding: "gbk" }] });
    await flush();
    expect(commands()).toEqual([]);
  });
});
