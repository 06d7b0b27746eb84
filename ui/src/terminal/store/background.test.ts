import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { session, ws } from "./fixtures";

// The core is replaced at the bridge; every command is recorded and answers null.
const calls: { command: string; args: Record<string, unknown> }[] = [];
const notices: { id: string; text: string }[] = [];
const answers = new Map<string, unknown>();

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
  listenEvent: async () => () => {},
  invokeCommand: async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    const a = answers.get(command);
    if (a instanceof Error) throw a;
    return a ?? null;
  },
}));
vi.mock("../widget/registry", () => ({
  createTerminal: () => {},
  disposeTerminal: () => {},
  bracketedPasteOn: () => false,
  terminalHooks: { setInputHook: () => {}, setScreenHook: () => {} },
  writeNotice: (id: string, text: string) => notices.push({ id, text }),
}));

const { useTerminalStore } = await import("../store");
const { reopenSessions, followVault } = await import("./reopen");
const { routeInput } = await import("./inputRouting");
const { useInputBroadcast } = await import("./broadcast");
const { deliverOutput } = await import("../output/channel");
const { onScreen } = await import("./tracking");
const { useDialogStore } = await import("../../shell/store/dialogs");
const { installVault } = await import("../../vault/store/vault");
const { MemoryVault } = await import("../../vault/store/vaultForTests");
const { resetStartupAnswersForTests } = await import("../../hosts/store/startupCommand");

const store = () => useTerminalStore.getState();
const access = { get: useTerminalStore.getState, set: useTerminalStore.setState };
const flush = () => vi.advanceTimersByTimeAsync(0);
const dialog = () => useDialogStore.getState().currentDialog;
const answer = (v: unknown) => useDialogStore.getState().resolveDialog(v);
const started = () => calls.filter((c) => c.command === "create_ssh_session").map((c) => String(c.args.sessionId));
// What each session was sent, joined: sends may be merged on the way.
function sent(): [string, string][] {
  const by = new Map<string, string>();
  for (const c of calls) if (c.command === "send_terminal_input") by.set(String(c.args.sessionId), (by.get(String(c.args.sessionId)) ?? "") + String(c.args.data));
  return [...by.entries()];
}
const hostOf = (id: string) => (store().sessions[id]?.restore as { hostId?: string } | undefined)?.hostId ?? store().sessions[id]?.projectPath;

const hosts = ["r1", "r2", "r3", "r4", "r5"].map((id) => ({ id, name: id, host: id + ".example", port: 22, username: "u", authType: "agent" }));

beforeEach(() => {
  vi.useFakeTimers();
  for (const id of Object.keys(store().sessions)) store().closeSession(id);
  calls.length = 0;
  notices.length = 0;
  answers.clear();
  localStorage.clear();
  resetStartupAnswersForTests();
  while (dialog()) answer(null);
  useInputBroadcast.getState().stop();
  useTerminalStore.setState({ savedHosts: hosts, settings: {}, workspaces: [ws("w1"), ws("w2")], activeWorkspaceId: "w1", activeSessionId: null });
});
afterEach(() => {
  installVault(null);
  vi.useRealTimers();
});

const entry = (hostId: string) => ({ kind: "host", hostId });
const folder = (path: string) => ({ kind: "local-folder", path });

describe("reopening at start", () => {
  it("connects folders with the first three remote sessions, the other two 750 ms later", async () => {
    reopenSessions(access, {
      version: 1,
      workspaces: [
        { id: "w2", sessions: [entry("r1"), entry("r2")] },
        { id: "w1", sessions: [entry("r3"), folder("/srv/a"), entry("r4"), entry("r5"), folder("/srv/b")], active: 2 },
        { id: "gone", sessions: [entry("r1")] },
      ],
    });
    await flush();
    // The active workspace's sessions come first.
    expect(started().map(hostOf).sort()).toEqual(["/srv/a", "/srv/b", "r3", "r4", "r5"]);
    expect(store().activeSessionId).toBe(store().workspaces[0].activeSessionId);
    useTerminalStore.setState({ savedHosts: hosts.filter((h) => h.id !== "r2") });
    await vi.advanceTimersByTimeAsync(749);
    expect(started()).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(1);
    expect(started().slice(5).map(hostOf)).toEqual(["r1"]);
    const r2 = Object.values(store().sessions).find((s) => hostOf(s.id) === "r2")!;
    expect(r2.status).toBe("disconnected");
    expect(notices.filter((n) => n.id === r2.id).map((n) => n.text)).toEqual(["This host is no longer saved."]);
    expect(Object.values(store().sessions).every((s) => s.reconnectAttempts === 0)).toBe(true);
  });

  it("lets remote sessions wait for a locked vault, then connects them once it opens", async () => {
    const v = new MemoryVault(true);
    installVault(v);
    followVault(access);
    reopenSessions(access, { version: 1, workspaces: [{ id: "w1", sessions: [entry("r1"), folder("/srv/a")] }] });
    await flush();
    expect(started().map(hostOf)).toEqual(["/srv/a"]);
    const waiting = Object.values(store().sessions).find((s) => hostOf(s.id) === "r1")!;
    expect(waiting).toMatchObject({ status: "disconnected", waitingForVault: true });
    expect(notices.map((n) => n.text)).toContain("Waiting for the vault. Unlock it to reconnect.");
    v.setLocked(false);
    await flush();
    expect(store().sessions[waiting.id]).toMatchObject({ status: "connecting", waitingForVault: false });
    expect(started().map(hostOf)).toEqual(["/srv/a", "r1"]);
  });

  it("asks once for a shared startup command and closes every session of that host on no", async () => {
    const shared = { ...hosts[0], startupCommand: "htop", sharedStartupCommand: "htop" };
    useTerminalStore.setState({ savedHosts: [shared] });
    reopenSessions(access, { version: 1, workspaces: [{ id: "w1", sessions: [entry("r1"), entry("r1")] }] });
    await flush();
    expect(dialog()?.title).toBe("Run this startup command?");
    answer(false);
    await flush();
    expect(dialog()).toBeNull();
    expect(store().sessions).toEqual({});
    expect(started()).toEqual([]);
  });
});

describe("closing a tab", () => {
  const remote = (extra = {}) => session("s", { hostId: "r1", host: "r1.example", ...extra });
  it.each([
    ["a disconnected session", remote({ status: "disconnected" }), {}],
    ["a running local terminal", session("s", { hostId: "local-terminal", host: "localhost" }), {}],
    ["a serial line", remote({ protocol: "serial" }), {}],
    ["a session when the choice is to end", remote(), { sessionClose: "end" }],
    ["a session when an older setting says end", remote(), { localProjectClose: "end" }],
  ])("closes %s without asking", async (_what, s, settings) => {
    useTerminalStore.setState({ sessions: { s }, workspaces: [ws("w1", ["s"])], settings });
    await store().requestCloseSession("s");
    expect(dialog()).toBeNull();
    expect(store().sessions.s).toBeUndefined();
  });

  it("keeps it in the background without asking when that is the choice", async () => {
    useTerminalStore.setState({ sessions: { s: remote() }, workspaces: [ws("w1", ["s"])], settings: { sessionClose: "background", localProjectClose: "end" } });
    await store().requestCloseSession("s");
    expect(dialog()).toBeNull();
    expect(store().sessions.s.status).toBe("connected");
    expect(store().workspaces[0].sessionIds).toEqual([]);
  });

  it("asks, and remembers the answer in place of the older setting", async () => {
    useTerminalStore.setState({ sessions: { s: remote() }, workspaces: [ws("w1", ["s"])], settings: { localProjectClose: "ask" } });
    const closing = store().requestCloseSession("s");
    expect(dialog()).toMatchObject({ title: "Close r1?", rememberLabel: "Remember my choice", rememberHint: "You can change it in Settings, under Terminal" });
    expect(dialog()?.message).toContain('under "Running in the background" in the sidebar');
    expect(dialog()?.choices?.map((c) => c.label)).toEqual(["End session", "Keep running in the background"]);
    answer({ value: "background", remember: true });
    await closing;
    expect(store().settings).toEqual({ sessionClose: "background" });
    expect(store().sessions.s).toBeDefined();
    const again = store().requestCloseSession("s");
    await again;
    expect(dialog()).toBeNull();
  });

  it("does nothing when the question is dismissed", async () => {
    useTerminalStore.setState({ sessions: { s: remote({ isLocalFolder: true, host: "localhost", customName: "App" }) }, workspaces: [ws("w1", ["s"])] });
    const closing = store().requestCloseSession("s");
    expect(dialog()).toMatchObject({ title: "Close App?" });
    expect(dialog()?.message).toContain("stays under Projects");
    answer(null);
    expect(await closing).toBe(false);
    expect(store().workspaces[0].sessionIds).toEqual(["s"]);
  });
});

describe("input routing", () => {
  function three() {
    const s = (id: string) => session(id, { hostId: "r1", name: id });
    useTerminalStore.setState({ sessions: { a: s("a"), b: s("b"), c: s("c"), d: s("d") }, workspaces: [ws("w1", ["a", "b", "c"]), ws("w2", ["d"])] });
    for (const id of ["a", "b", "c", "d"]) deliverOutput(id, "");
    useInputBroadcast.getState().broadcastAll("w1", ["a", "b", "c", "d"]);
  }

  it("sends one line to every connected target of the workspace without asking", async () => {
    three();
    routeInput("a", "ls\r");
    await flush();
    expect(dialog()).toBeNull();
    expect(sent()).toEqual([
      ["a", "ls\r"],
      ["b", "ls\r"],
      ["c", "ls\r"],
    ]);
    expect(store().sessions.c.history).toEqual(["ls"]);
  });

  it("asks before a paste of two lines goes to three sessions", async () => {
    three();
    useTerminalStore.setState({ sessions: { ...store().sessions, c: { ...store().sessions.c, status: "reconnecting" } } });
    useInputBroadcast.getState().broadcastAll("w1", ["a", "b", "c"]);
    routeInput("a", "one\ntwo\n");
    expect(dialog()?.title).toBe("Paste 2 lines into 2 sessions?");
    expect(dialog()?.choices?.map((c) => c.label)).toEqual(["Only this session", "Paste into 2 sessions"]);
    answer({ value: "one", remember: false });
    await flush();
    expect(sent()).toEqual([["a", "one\ntwo\n"]]);
  });

  it("warns before a paste of several lines into one session, and sends nothing when dismissed", async () => {
    useTerminalStore.setState({ sessions: { a: session("a") }, workspaces: [ws("w1", ["a"])] });
    deliverOutput("a", "");
    routeInput("a", "x".repeat(90) + "\nb\n");
    expect(dialog()).toMatchObject({ title: "Paste 2 lines?", type: "warning", rememberLabel: "Don’t ask again" });
    expect(dialog()?.items).toEqual(["x".repeat(79) + "…", "b"]);
    answer(null);
    await flush();
    expect(sent()).toEqual([]);
    // Bracketed paste and the turned-off warning send at once.
    routeInput("a", "\x1b[200~p\nq\x1b[201~");
    store().updateSettings({ terminalOptions: { pasteWarning: false } });
    routeInput("a", "r\ns");
    await flush();
    expect(dialog()).toBeNull();
    expect(sent()).toEqual([["a", "\x1b[200~p\nq\x1b[201~r\ns"]]);
  });

  it("applies a sticky modifier to one character, then clears it", async () => {
    useTerminalStore.setState({ sessions: { a: session("a") }, workspaces: [ws("w1", ["a"])], stickyModifier: "ctrl" });
    deliverOutput("a", "");
    routeInput("a", "c");
    routeInput("a", "c");
    await flush();
    expect(sent()).toEqual([["a", "\x03c"]]);
    expect(store().stickyModifier).toBeNull();
  });
});

describe("tmux and typing for the user", () => {
  const scan = (names: string[], prefix = "C-a") => ({
    available: true,
    prefix,
    method: "session",
    sessions: names.map((name, i) => ({ name, windows: 1, created: 0, attachedClients: i === 0 ? 1 : 0, lastAttached: 5 })),
  });
  function one() {
    useTerminalStore.setState({ sessions: { a: session("a") }, workspaces: [ws("w1", ["a"])] });
    deliverOutput("a", "");
  }

  it("enters tmux on the alternate screen after a typed tmux start, scans, and leaves on the normal screen", async () => {
    one();
    answers.set("list_tmux_sessions", scan(["qvbar", "other"]));
    routeInput("a", "tmux new -s qvbar\r");
    onScreen(access, "a", "alternate");
    expect(store().sessions.a.tmux).toMatchObject({ inTmux: true, attachedSession: "qvbar" });
    await vi.advanceTimersByTimeAsync(800);
    expect(store().sessions.a.detectedTmuxSessions?.map((s) => (s as { name: string }).name)).toEqual(["qvbar", "other"]);
    expect(store().sessions.a.tmux).toMatchObject({ available: true, prefix: "C-a", isScanning: false, error: null });

    await store().detachTmux("a");
    await store().attachTmux("a", 'x"$y');
    await store().newTmuxSession("a", " a:b ");
    await flush();
    expect(sent()).toEqual([["a", 'tmux new -s qvbar\r\x01d\x01:switch-client -t "x\\"\\$y"\r\x01:new-session -s "a_b"\r']]);
    onScreen(access, "a", "normal");
    expect(store().sessions.a.tmux).toMatchObject({ inTmux: false, attachedSession: null });
    // Outside tmux the names go to the shell, single-quoted.
    await store().attachTmux("a", "it's");
    await flush();
    expect(sent()[0][1]).toMatch(/tmux attach-session -t 'it'\\''s'\r$/);
  });

  it("keeps a failed scan's message and does not rescan", async () => {
    one();
    answers.set("list_tmux_sessions", new Error("Session is not connected"));
    await store().scanTmuxSessions("a");
    expect(store().sessions.a.tmux).toMatchObject({ error: "Session is not connected", isScanning: false });
    calls.length = 0;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.filter((c) => c.command === "list_tmux_sessions")).toEqual([]);
  });

  it("types at the prompt with a space after a word, and runs snippets with their folder", async () => {
    one();
    routeInput("a", "git");
    await store().typeAtPrompt("a", "status");
    useTerminalStore.setState({
      snippets: [
        { id: "s1", title: "Deploy", directory: "/srv", preFlightCommands: ["cd /tmp && ls"], launchCommand: "make" },
        { id: "s2", title: "Build", directory: "/srv", preFlightCommands: ["echo hi"], launchCommand: "make" },
      ],
    });
    await store().executeSnippetOnSession("s1", "a");
    await store().executeSnippetOnSession("s2", "a");
    await flush();
    expect(sent()).toEqual([["a", "git status" + "cd /tmp && ls\rmake\r" + "echo hi\rcd /srv\rmake\r"]]);
    expect(store().sessions.a.currentWorkingDirectory).toBe("/srv");
    expect(store().sessions.a.history.slice(-3)).toEqual(["echo hi", "cd /srv", "make"]);
  });
});
