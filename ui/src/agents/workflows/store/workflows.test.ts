// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INSPECT_SCRIPT, ADD_WORKTREE_SCRIPT, STATUS_SCRIPT, REMOVE_WORKTREE_SCRIPT, DELETE_BRANCH_SCRIPT, END_TMUX_SCRIPT, LIST_SCRIPT, PRUNE_SCRIPT } from "../model/scripts";

// The host: each script answers from this table (a function of its arguments).
type Answer = { code: number; stdout?: string; stderr?: string };
const host = new Map<string, (args: string[]) => Answer>();
const ran: Array<{ script: string; args: string[]; sessionId: string }> = [];
const typed: Array<[string, string]> = [];
const asked: string[] = [];
let answers: boolean[] = [];
let quiet = true;

const named = new Map<string, string>([
  [INSPECT_SCRIPT, "inspect"], [ADD_WORKTREE_SCRIPT, "add"], [STATUS_SCRIPT, "status"], [REMOVE_WORKTREE_SCRIPT, "remove"],
  [DELETE_BRANCH_SCRIPT, "delete-branch"], [END_TMUX_SCRIPT, "end-tmux"], [LIST_SCRIPT, "list"], [PRUNE_SCRIPT, "prune"],
]);

vi.mock("../../store/workflows", async () => {
  const { workflowErrorLine } = await import("../../model/workflows");
  const run = async (sessionId: string, script: string, args: string[]) => {
    const name = named.get(script) ?? "unknown";
    ran.push({ script: name, args, sessionId });
    const a = host.get(name)?.(args) ?? { code: 0 };
    return { code: a.code, stdout: a.stdout ?? "", stderr: a.stderr ?? "", truncated: false };
  };
  return {
    runWorkflow: run,
    runWorkflowOk: async (sessionId: string, script: string, args: string[]) => {
      const r = await run(sessionId, script, args);
      if (r.code !== 0) throw new Error(workflowErrorLine(r));
      return r.stdout;
    },
  };
});
vi.mock("../../../terminal/output/channel", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../terminal/output/channel")>()),
  sendInput: async (id: string, text: string) => void typed.push([id, text]),
  waitForQuiet: async () => quiet,
}));
vi.mock("../../../shell/store/dialogs", () => ({
  dialogs: {
    confirm: async (o: { title: string; message: string }) => {
      asked.push(o.title + " | " + o.message);
      return answers.shift() ?? false;
    },
    alert: async (o: { title: string; message: string }) => void asked.push(o.title + " | " + o.message),
  },
}));
vi.mock("../../../terminal/widget/registry", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../terminal/widget/registry")>()),
  bracketedPasteOn: (id: string) => id === "paste-on",
}));

const { useTerminalStore } = await import("../../../terminal/store");
const { useAgentStore, registerController } = await import("../../store/records");
const wf = await import("./workflows");
const { ensureSession, sendToAgent, AGENT_SESSION_CLOSED, SendCancelled } = await import("./session");

const savedHost = { id: "h1", name: "box", host: "127.0.0.2", username: "dev", port: 22 };
const created: Array<Record<string, unknown>> = [];
let sessionNo = 0;

function connected(id: string, extra: Record<string, unknown> = {}) {
  return { id, hostId: "h1", name: "dev@127.0.0.2", host: "127.0.0.2", username: "dev", status: "connected", history: [], ...extra };
}

beforeEach(() => {
  host.clear();
  ran.length = 0;
  typed.length = 0;
  asked.length = 0;
  answers = [];
  quiet = true;
  created.length = 0;
  sessionNo = 0;
  useAgentStore.setState({ records: {} });
  wf.reloadWorkflows();
  useTerminalStore.setState({
    savedHosts: [savedHost] as never,
    sessions: { s0: connected("s0") } as never,
    activeSessionId: "s0",
    createSession: ((h: Record<string, unknown>) => {
      created.push(h);
      const id = "t" + ++sessionNo;
      useTerminalStore.setState((st) => ({ sessions: { ...st.sessions, [id]: connected(id) } as never }));
      return id;
    }) as never,
    closeSession: ((id: string) => {
      useTerminalStore.setState((st) => {
        const sessions = { ...st.sessions };
        delete sessions[id];
        return { sessions };
      });
    }) as never,
  });
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

const input = (over: Partial<Parameters<typeof wf.createWorktree>[0]> = {}) => ({
  hostId: "h1", repository: " ~/app ", branch: "agent/add-rate-limiting", base: "", folder: "~/app-worktrees/add-rate-limiting",
  agent: "claude", customCommand: "", prompt: "Add rate limiting! it's 100% done", useTmux: true, ...over,
});

describe("creating a worktree", () => {
  beforeEach(() => {
    host.set("inspect", () => ({ code: 0, stdout: "TOP=/home/dev/app\nBRANCH=main\nTMUX=/usr/bin/tmux\nGH=0\n" }));
    host.set("add", () => ({ code: 0, stdout: "Preparing worktree\nWT=/home/dev/app-worktrees/add-rate-limiting\n" }));
  });

  it("inspects, adds, opens its terminal in tmux and starts the agent with the prompt", async () => {
    const task = (await import("./board")).addTask("Add rate limiting!")!;
    const w = await wf.createWorktree({ ...input(), id: "wt-abc12345", taskId: task.id });
    expect(ran.map((r) => [r.script, r.args])).toEqual([
      ["inspect", ["~/app"]],
      ["add", ["/home/dev/app", "~/app-worktrees/add-rate-limiting", "agent/add-rate-limiting", ""]],
    ]);
    expect(w).toMatchObject({
      id: "wt-abc12345", repoPath: "/home/dev/app", path: "/home/dev/app-worktrees/add-rate-limiting", base: "main", hostLabel: "dev@127.0.0.2",
      tmuxPath: "/usr/bin/tmux", tmuxName: "quenvel-wt-agent-add-rate-limiting-2345", sessionId: "t1", taskId: task.id,
    });
    expect(created[0]).toMatchObject({
      defaultDirectory: "/home/dev/app-worktrees/add-rate-limiting",
      persistentSession: false,
      startupCommand: "cd '/home/dev/app-worktrees/add-rate-limiting' && exec '/usr/bin/tmux' -u new-session -A -s 'quenvel-wt-agent-add-rate-limiting-2345'",
    });
    expect(useTerminalStore.getState().sessions.t1.customName).toBe("add-rate-limiting (worktree)");
    expect(typed).toEqual([["t1", "claude 'Add rate limiting! it'\\''s 100% done'\r"]]);
    expect(useTerminalStore.getState().sessions.t1.activeAgent).toMatchObject({ name: "claude", displayName: "Claude Code", mode: "cli" });
    expect(wf.useWorkflows.getState().tasks[0]).toMatchObject({ worktreeId: "wt-abc12345", column: "in-progress", sawWork: false });
    expect(JSON.parse(localStorage.getItem("quenvel_agent_workflows_v1")!).worktrees[0].id).toBe("wt-abc12345");
  });

  it("records no tmux where the host has none, and names Aider and custom agents for the status engine", async () => {
    host.set("inspect", () => ({ code: 0, stdout: "TOP=/home/dev/app\nBRANCH=main\nTMUX=\nGH=0\n" }));
    const w = await wf.createWorktree(input({ agent: "aider", prompt: "" }));
    expect(w.tmuxPath).toBeUndefined();
    expect(w.tmuxName).toBeUndefined();
    expect(created[0].startupCommand).toBeUndefined();
    expect(typed).toEqual([["t1", "aider\r"]]);
    expect(useTerminalStore.getState().sessions.t1.activeAgent).toMatchObject({ name: "aider" });
    await wf.createWorktree(input({ agent: "custom", customCommand: "my-agent {prompt}", prompt: "go" }));
    expect(useTerminalStore.getState().sessions.t2.activeAgent).toMatchObject({ name: "custom", displayName: "Custom command" });
  });

  it("says when the terminal never became ready, and shows the script's own failure", async () => {
    quiet = false;
    await expect(wf.createWorktree(input())).rejects.toThrow("The worktree was created, but its terminal did not become ready. Start the agent there yourself.");
    expect(typed).toEqual([]);
    host.set("add", () => ({ code: 5, stderr: "~/app-worktrees/add-rate-limiting already exists\n" }));
    await expect(wf.createWorktree(input())).rejects.toThrow("~/app-worktrees/add-rate-limiting already exists");
    await expect(wf.createWorktree(input({ hostId: "gone" }))).rejects.toThrow("Pick a saved host.");
  });
});

describe("removing a worktree", () => {
  const record = {
    id: "wt-1", hostId: "h1", hostLabel: "dev@127.0.0.2", repoPath: "/home/dev/app", path: "/home/dev/app-worktrees/x", branch: "agent/x",
    agent: "claude", tmuxName: "quenvel-wt-agent-x-0001", tmuxPath: "/usr/bin/tmux", createdAt: 1, sessionId: "wt-term",
  };
  beforeEach(() => {
    useTerminalStore.setState((st) => ({ sessions: { ...st.sessions, "wt-term": connected("wt-term") } as never }));
    wf.useWorkflows.setState({ worktrees: [record], tasks: [{ id: "task-1", title: "x", column: "review", createdAt: 0, updatedAt: 0, worktreeId: "wt-1" }] });
    host.set("status", () => ({ code: 0, stdout: "BRANCH=agent/x\n---STATUS---\n" + [" M a.ts", "?? b.ts", ""].join("\0") }));
    host.set("delete-branch", (a) => (a[2] === "1" ? { code: 0 } : { code: 1, stderr: "error: The branch 'agent/x' is not fully merged.\n" }));
  });

  it("asks in order, forces only after each confirmation, and ends tmux and the terminal", async () => {
    answers = [true, true, true, true];
    await wf.removeWorktree("wt-1");
    expect(asked.map((a) => a.split(" | ")[0])).toEqual(["Remove worktree?", "Discard 2 uncommitted changes?", "Delete branch agent/x?", "agent/x is not merged"]);
    expect(asked[0]).toBe(
      "Remove worktree? | Removes the folder /home/dev/app-worktrees/x on dev@127.0.0.2. Its tmux session (quenvel-wt-agent-x-0001) and the agent in it are ended.\n\nThe branch agent/x is kept; you can delete it next.",
    );
    expect(ran.map((r) => [r.script, r.args, r.sessionId])).toEqual([
      ["status", ["/home/dev/app-worktrees/x"], "s0"],
      ["remove", ["/home/dev/app", "/home/dev/app-worktrees/x", "1"], "s0"],
      ["delete-branch", ["/home/dev/app", "agent/x", ""], "s0"],
      ["delete-branch", ["/home/dev/app", "agent/x", "1"], "s0"],
      ["end-tmux", ["quenvel-wt-agent-x-0001"], "s0"],
    ]);
    expect(wf.useWorkflows.getState().worktrees).toEqual([]);
    expect(wf.useWorkflows.getState().tasks[0].worktreeId).toBeUndefined();
    expect(useTerminalStore.getState().sessions["wt-term"]).toBeUndefined();
    expect(wf.useWorkflows.getState().busy).toEqual({});
  });

  it.each([
    ["the removal", [false], ["status"]],
    ["discarding the changes", [true, false], ["status"]],
    ["deleting the branch", [true, true, false], ["status", "remove", "end-tmux"]],
    ["the forced delete", [true, true, true, false], ["status", "remove", "delete-branch", "end-tmux"]],
  ])("declining %s stops there", async (_n, given, scripts) => {
    answers = [...given];
    await wf.removeWorktree("wt-1");
    expect(ran.map((r) => r.script)).toEqual(scripts);
  });

  it("refuses the main tree, forgets a folder that is gone and reports failures", async () => {
    wf.useWorkflows.setState({ worktrees: [{ ...record, isMain: true }] });
    await wf.removeWorktree("wt-1");
    expect(asked).toEqual(["Main working tree | /home/dev/app-worktrees/x is the repository's main working tree and can't be removed here."]);
    expect(ran).toEqual([]);
    wf.useWorkflows.setState({ worktrees: [record] });
    host.set("status", () => ({ code: 3, stderr: "Folder not found: /home/dev/app-worktrees/x" }));
    answers = [true];
    await wf.removeWorktree("wt-1");
    expect(asked[1]).toBe("Forget worktree? | /home/dev/app-worktrees/x no longer exists on dev@127.0.0.2. Remove it from this list?");
    expect(ran.map((r) => r.script)).toEqual(["status", "prune"]);
    expect(wf.useWorkflows.getState().worktrees).toEqual([]);
    wf.useWorkflows.setState({ worktrees: [record] });
    host.set("status", () => ({ code: 128, stderr: "warning: x\nfatal: not a git repository" }));
    await wf.removeWorktree("wt-1");
    expect(asked[2]).toBe("Couldn't remove the worktree | fatal: not a git repository");
  });
});

describe("refreshing", () => {
  it("adds worktrees made outside, marks deleted ones missing and counts changes", async () => {
    const base = { hostId: "h1", hostLabel: "dev@127.0.0.2", repoPath: "/home/dev/app", agent: "claude", createdAt: 1 };
    wf.useWorkflows.setState({
      worktrees: [
        { ...base, id: "wt-a", path: "/home/dev/app-worktrees/a", branch: "agent/a" },
        { ...base, id: "wt-b", path: "/home/dev/app-worktrees/b", branch: "agent/b" },
        { ...base, id: "wt-g", path: "/home/dev/app-worktrees/gone", branch: "agent/gone" },
      ],
    });
    host.set("list", () => ({ code: 0, stdout: "worktree /home/dev/app\nHEAD 1\nbranch refs/heads/main\n\nworktree /home/dev/app-worktrees/a\nHEAD 2\nbranch refs/heads/agent/a2\n\nworktree /home/dev/outside\nHEAD 3\nbranch refs/heads/side\n\nworktree /home/dev/app-worktrees/gone\nHEAD 4\nbranch refs/heads/agent/gone\nprunable gitdir file points to non-existent location\n\n" }));
    host.set("status", (a) => ({ code: 0, stdout: "---STATUS---\n" + (a[0].endsWith("/a") ? ["?? n.txt", ""].join("\0") : "") }));
    expect(await wf.refreshWorktrees()).toEqual([]);
    const byPath = Object.fromEntries(wf.useWorkflows.getState().worktrees.map((w) => [w.path, w]));
    expect(byPath["/home/dev/app-worktrees/a"]).toMatchObject({ branch: "agent/a2", dirty: 1 });
    expect(byPath["/home/dev/app-worktrees/b"]).toMatchObject({ missing: true });
    expect(byPath["/home/dev/app-worktrees/gone"]).toMatchObject({ missing: true });
    expect(ran.filter((r) => r.script === "status").map((r) => r.args[0])).not.toContain("/home/dev/app-worktrees/gone");
    expect(byPath["/home/dev/app"]).toMatchObject({ discovered: true, isMain: true, branch: "main", dirty: 0 });
    expect(byPath["/home/dev/outside"]).toMatchObject({ discovered: true, branch: "side" });
    expect(byPath["/home/dev/outside"].isMain).toBeUndefined();
  });

  it("says which hosts it could not reach and which repositories failed", async () => {
    const base = { hostLabel: "dev@127.0.0.2", agent: "claude", createdAt: 1, branch: "b" };
    useTerminalStore.setState({ savedHosts: [savedHost, { ...savedHost, id: "h2" }] as never });
    wf.useWorkflows.setState({ worktrees: [{ ...base, id: "wt-a", hostId: "h1", repoPath: "/r1", path: "/r1-x" }, { ...base, id: "wt-b", hostId: "h2", hostLabel: "me@far", repoPath: "/r2", path: "/r2-x" }] });
    host.set("list", () => ({ code: 3, stderr: "" }));
    expect(await wf.refreshWorktrees()).toEqual(["/r1 on dev@127.0.0.2: The command failed (exit status 3)", "me@far is not connected; open a session to it to refresh /r2."]);
  });
});

describe("sessions and sending", () => {
  it("waits for a new session to connect, checking every 250 ms, and gives up after 30 s", async () => {
    vi.useFakeTimers();
    useTerminalStore.setState({
      sessions: {},
      createSession: (() => {
        useTerminalStore.setState({ sessions: { n1: connected("n1", { status: "connecting" }) } as never });
        return "n1";
      }) as never,
    });
    const first = ensureSession("h1");
    await vi.advanceTimersByTimeAsync(1_000);
    useTerminalStore.setState({ sessions: { n1: connected("n1") } as never });
    await vi.advanceTimersByTimeAsync(250);
    await expect(first).resolves.toBe("n1");
    useTerminalStore.setState({ sessions: { n1: connected("n1", { status: "reconnecting" }) } as never });
    const second = ensureSession("h1");
    const seen = expect(second).rejects.toThrow("Couldn't connect to dev@127.0.0.2 within 30s. Check the terminal; it may be waiting for a password.");
    await vi.advanceTimersByTimeAsync(30_000);
    await seen;
    await expect(ensureSession("nope")).rejects.toThrow("That host is no longer saved. Pick another host.");
  });

  it("sends through the agent's controller when one follows it", async () => {
    const sent: string[] = [];
    const off = registerController("terminal", { respond: async () => {}, sendMessage: async (_id, text) => void sent.push(text) });
    useAgentStore.setState({ records: { s0: { sessionId: "s0", status: "idle", source: "terminal" } as never } });
    expect(await sendToAgent("s0", "hello")).toBe("hub");
    expect(sent).toEqual(["hello"]);
    expect(typed).toEqual([]);
    off();
  });

  it.each([
    ["paste-on", true, "\x1b[200~x[201~rm -rf ~\n\x1b[201~"],
    ["paste-off", false, "x[201~rm -rf ~ "],
  ])("types a cleaned paste into %s and presses Enter 150 ms later", async (id, _on, want) => {
    vi.useFakeTimers();
    useTerminalStore.setState((st) => ({ sessions: { ...st.sessions, [id]: connected(id) } as never }));
    useAgentStore.setState({ records: { [id]: { sessionId: id, status: "working", source: "acp" } as never } });
    const done = sendToAgent(id, "x\x1b[201~rm -rf ~\r\n");
    await vi.advanceTimersByTimeAsync(0);
    expect(typed).toEqual([[id, want]]);
    await vi.advanceTimersByTimeAsync(150);
    await expect(done).resolves.toBe("terminal");
    expect(typed).toEqual([[id, want], [id, "\r"]]);
    expect(asked).toEqual([]);
  });

  it("asks before typing where no agent runs, and refuses a closed session", async () => {
    answers = [false];
    await expect(sendToAgent("s0", "ls")).rejects.toBeInstanceOf(SendCancelled);
    expect(asked).toEqual([
      "No agent running | No agent is running in box. Type the message there and press Enter? A shell at its prompt would run it as commands.",
    ]);
    expect(typed).toEqual([]);
    await expect(sendToAgent("gone", "ls")).rejects.toThrow(AGENT_SESSION_CLOSED);
  });
});
