// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { session, ws } from "./fixtures";

// The core is replaced at the bridge; every command is recorded and answers null.
const calls: { command: string; args: Record<string, unknown> }[] = [];
const notices: { id: string; text: string }[] = [];
const answers = new Map<string, unknown>();

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
  inShellWindow: () => true,
  listenEvent: async () => () => {},
  invokeCommand: async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    const a = answers.get(command);
    if (a instanceof Error) throw a;
    return a ?? null;
  },
}));
const completions: string[][] = [];
vi.mock("../widget/chime", () => ({
  notifyCompletion: async (command: string, name: string) => void completions.push([command, name]),
}));
vi.mock("../widget/registry", () => ({
  createTerminal: () => {},
  disposeTerminal: () => {},
  bracketedPasteOn: () => false,
  terminalHooks: { setInputHook: () => {}, setScreenHook: () => {} },
  writeNotice: (id: string, text: string) => notices.push({ id, text }),
}));

const { useTerminalStore } = await import("../store");
const { reopenSessions, followVault, saveSnapshot } = await import("./reopen");
const { persistence } = await import("../../state/store/persistence");
const { routeInput } = await import("./inputRouting");
const { useInputBroadcast } = await import("./broadcast");
const { deliverOutput } = await import("../output/channel");
const { onScreen } = await import("./tracking");
const { followSession } = await import("./lifeRunner");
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
  useTerminalStore.setState({ savedHosts: hosts, settings: {}, workspaces: [ws("w1"), ws("w2")], activeWorkspaceId: "w1", activeSessionId: null, localProjects: [] });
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

    // Each line for tmux's prompt waits a moment behind the keys that open it.
    const acting = (async () => {
      await store().detachTmux("a");
      await store().attachTmux("a", 'x"$y');
      await store().newTmuxSession("a", " a:b ");
    })();
    await vi.advanceTimersByTimeAsync(1000);
    await acting;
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

  it("tags a session with the agent its snippet's command starts, not the agent it was saved with", async () => {
    one();
    useTerminalStore.setState({
      snippets: [
        { id: "s1", title: "Aider", agent: "codex", directory: "", preFlightCommands: [], launchCommand: "FOO=1 aider" },
        { id: "s2", title: "Mine", agent: "custom", directory: "", preFlightCommands: [], launchCommand: "my-agent" },
      ],
    });
    await store().executeSnippetOnSession("s1", "a");
    expect(store().sessions.a.activeAgent).toMatchObject({ name: "aider", displayName: "Aider", mode: "cli" });
    await store().executeSnippetOnSession("s2", "a");
    expect(store().sessions.a.activeAgent).toMatchObject({ name: "custom" });
  });
});

describe("watching a command to its end", () => {
  it("notifies once the output has been quiet for 2.5 s, then stops watching", async () => {
    useTerminalStore.setState({ sessions: { a: session("a", { name: "web" }) }, workspaces: [ws("w1", ["a"])] });
    followSession(access, "a");
    deliverOutput("a", "");
    store().toggleSessionNotify("a");
    routeInput("a", "make\r");
    deliverOutput("a", "building");
    await vi.advanceTimersByTimeAsync(2_000);
    deliverOutput("a", "still building");
    await vi.advanceTimersByTimeAsync(2_499);
    expect(completions).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(completions).toEqual([["make", "web"]]);
    expect(store().sessions.a.notifyOnCompletion).toBe(false);
  });
});

describe("project folders", () => {
  const folderIds = () => Object.values(store().sessions).filter((s) => s.isLocalFolder === true).map((s) => s.id);

  it("opens the picker at the parent of the last folder, and moves the folder to the front", async () => {
    useTerminalStore.setState({ settings: { lastProjectFolder: "/home/u/old/proj/" }, localProjects: [{ path: "/srv/one", lastOpenedAt: 1 }, { path: "/home/u/app", name: "App", lastOpenedAt: 1 }] });
    answers.set("pick_local_folder", "/home/u/app/");
    const id = await store().createLocalFolderSession();
    expect(calls.find((c) => c.command === "pick_local_folder")?.args).toEqual({ defaultPath: "/home/u/old" });
    expect(store().sessions[id]).toMatchObject({ hostId: "local-folder", name: "App", projectPath: "/home/u/app", restore: { kind: "local-folder", path: "/home/u/app" } });
    expect(store().sessions[id].windowPosition).toMatchObject({ width: 720, height: 520 });
    expect((store().localProjects as { path: string }[]).map((p) => p.path)).toEqual(["/home/u/app", "/srv/one"]);
    expect(store().settings.lastProjectFolder).toBe("/home/u/app");
  });

  it("creates nothing when the picker is cancelled, and asks for the path when it fails", async () => {
    expect(await store().createLocalFolderSession()).toBe("");
    answers.set("pick_local_folder", new Error("no portal"));
    const opening = store().createLocalFolderSession();
    await flush();
    expect(dialog()).toMatchObject({ title: "Open Local Project Folder", message: "The folder browser couldn't open (no portal). Enter the project's full path:", confirmText: "Open Project" });
    answer("/srv/site/");
    const id = await opening;
    expect(store().sessions[id]).toMatchObject({ name: "site", projectPath: "/srv/site" });
  });

  it("joins an open in progress, brings a background session back, and renames with the project", async () => {
    const [one, two] = await Promise.all([store().openLocalProject("/srv/app"), store().openLocalProject("/srv/app/")]);
    expect(one).toBe(two);
    expect(folderIds()).toEqual([one]);
    store().renameLocalProject("/srv/app", "App");
    store().updateSessionName(one, "App");
    store().renameLocalProject("/srv/app", "Shop");
    expect(store().sessions[one].customName).toBe("Shop");
    store().detachSession(one);
    expect(await store().openLocalProject("/srv/app")).toBe(one);
    expect(store().workspaces[0].sessionIds).toContain(one);
    store().detachSession(one);
    store().removeLocalProject("/srv/app");
    expect(folderIds()).toEqual([]);
    expect(store().localProjects).toEqual([]);
  });
});

describe("saving the snapshot", () => {
  it("hands it over only when its workspaces change, and empty when nothing is to reopen", () => {
    const update = vi.spyOn(persistence, "update").mockImplementation(() => {});
    useTerminalStore.setState({ sessions: { s: session("s", { hostId: "r1", restore: { kind: "host", hostId: "r1" } }), q: session("q") }, workspaces: [ws("w1", ["q", "s"])] });
    saveSnapshot(access, 7);
    saveSnapshot(access, 8);
    useTerminalStore.setState({ settings: { sessionRestore: "empty" } });
    saveSnapshot(access, 9);
    expect(update.mock.calls.map((c) => c[0])).toEqual([
      { sessionSnapshot: { version: 1, savedAt: 7, workspaces: [{ id: "w1", sessions: [{ kind: "host", hostId: "r1" }] }] } },
      { sessionSnapshot: { version: 1, savedAt: 9, workspaces: [] } },
    ]);
    update.mockRestore();
  });
});
