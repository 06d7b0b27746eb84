// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INSTALL_CRON_SCRIPT, POLL_RUN_SCRIPT, REMOVE_CRON_SCRIPT, START_RUN_SCRIPT } from "../model/scripts";
import type { Schedule } from "../model/records";

type Answer = { code: number; stdout?: string; stderr?: string };
const named = new Map([[START_RUN_SCRIPT, "start"], [POLL_RUN_SCRIPT, "poll"], [INSTALL_CRON_SCRIPT, "install"], [REMOVE_CRON_SCRIPT, "remove"]]);
const host = new Map<string, (args: string[]) => Answer | Promise<Answer>>();
const ran: Array<[string, string[]]> = [];
const asked: string[] = [];
const shown: Array<[string, string, string]> = [];
let answers: boolean[] = [];

vi.mock("../../store/workflows", async () => {
  const { workflowErrorLine } = await import("../../model/workflows");
  const run = async (_sid: string, script: string, args: string[]) => {
    const name = named.get(script) ?? "unknown";
    ran.push([name, args]);
    const a = await (host.get(name)?.(args) ?? { code: 0 });
    return { code: a.code, stdout: a.stdout ?? "", stderr: a.stderr ?? "", truncated: false };
  };
  return {
    runWorkflow: run,
    runWorkflowOk: async (sid: string, script: string, args: string[]) => {
      const r = await run(sid, script, args);
      if (r.code !== 0) throw new Error(workflowErrorLine(r));
      return r.stdout;
    },
  };
});
vi.mock("../../../terminal/output/channel", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../terminal/output/channel")>()),
  waitForQuiet: async () => true,
}));
vi.mock("../../../terminal/widget/chime", () => ({ playChime: () => void shown.push(["chime", "", ""]) }));
vi.mock("../../../shell/store/dialogs", () => ({
  dialogs: {
    confirm: async (o: { title: string; message: string }) => {
      asked.push(o.title + " | " + o.message);
      return answers.shift() ?? false;
    },
    alert: async (o: { title: string; message: string }) => void asked.push(o.title + " | " + o.message),
    prompt: async () => null,
  },
}));

class FakeNotification {
  static permission = "granted";
  static requestPermission = async () => "granted";
  constructor(title: string, o: { body: string; tag: string }) {
    shown.push([title, o.body, o.tag]);
  }
}
vi.stubGlobal("Notification", FakeNotification);

const { useTerminalStore } = await import("../../../terminal/store");
const { useAgentStore } = await import("../../store/records");
const wf = await import("./workflows");
const board = await import("./board");

const schedule = (over: Partial<Schedule> = {}): Schedule => ({
  id: "sch-1", name: "Nightly", hostId: "h1", hostLabel: "dev@127.0.0.2", dir: "~/app", agent: "claude", prompt: "check it",
  repeat: { kind: "hours", every: 1, minute: 0 }, enabled: true, createdAt: 0, ...over,
});

beforeEach(() => {
  host.clear();
  ran.length = 0;
  asked.length = 0;
  shown.length = 0;
  answers = [];
  wf.reloadWorkflows();
  useAgentStore.setState({ records: {} });
  useTerminalStore.setState({
    savedHosts: [{ id: "h1", name: "box", host: "127.0.0.2", username: "dev" }] as never,
    sessions: { s0: { id: "s0", hostId: "h1", name: "dev@127.0.0.2", host: "127.0.0.2", username: "dev", status: "connected", history: [] } } as never,
  });
  host.set("start", (a) => ({ code: 0, stdout: `PID=4242\nLOG=/home/dev/.quenvel/runs/${a[2]}.log\n` }));
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("the scheduler", () => {
  it("ticks 3 s after the start, then every 20 s, never two at once", async () => {
    vi.useFakeTimers({ now: new Date(2026, 11, 18, 10, 30) });
    let release: () => void = () => {};
    let polls = 0;
    host.set("poll", () => {
      polls++;
      return new Promise((r) => (release = () => r({ code: 0, stdout: "STATE=running\n---LOG---\nstill going\n" })));
    });
    wf.useWorkflows.setState({ runs: [{ id: "run-1", scheduleId: "sch-1", hostId: "h1", startedAt: 0, status: "running", pid: 7, logPath: "/l/run-1.log" }] });
    const stop = board.startScheduler();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(polls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toBe(1);
    // The first tick still waits on the host: the next two fall on it and are skipped.
    await vi.advanceTimersByTimeAsync(40_000);
    expect(polls).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(polls).toBe(2);
    expect(ran[0]).toEqual(["poll", ["/l/run-1.log", "7", "20000"]]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(wf.useWorkflows.getState().runs[0].output).toBe("still going\n");
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls).toBe(2);
  });

  it("stores the next run first, runs a due schedule and skips a missed one", async () => {
    const now = new Date(2026, 11, 18, 10, 30).getTime();
    wf.useWorkflows.setState({ schedules: [schedule()] });
    await board.tick(now);
    expect(wf.useWorkflows.getState().schedules[0].nextRunAt).toBe(new Date(2026, 11, 18, 11, 0).getTime());
    expect(ran).toEqual([]);
    const eleven = new Date(2026, 11, 18, 11, 0).getTime();
    await board.tick(eleven + 60_000);
    await vi.waitFor(() => expect(wf.useWorkflows.getState().runs[0]?.pid).toBe(4242));
    expect(ran[0]).toEqual(["start", ["~/app", "claude -p 'check it'", wf.useWorkflows.getState().runs[0].id]]);
    expect(wf.useWorkflows.getState().schedules[0]).toMatchObject({ lastRunAt: eleven + 60_000, nextRunAt: new Date(2026, 11, 18, 12, 0).getTime() });
    ran.length = 0;
    const noon = new Date(2026, 11, 18, 12, 0).getTime();
    await board.tick(noon + 300_001);
    expect(ran.filter((r) => r[0] === "start")).toEqual([]);
    expect(wf.useWorkflows.getState().schedules[0]).toMatchObject({ lastRunAt: eleven + 60_000, nextRunAt: new Date(2026, 11, 18, 13, 0).getTime() });
  });

  it.each([
    ["STATE=exit:0", { status: "succeeded", exitCode: 0 }, ["Nightly finished", "The agent run finished."]],
    ["STATE=exit:3", { status: "failed", exitCode: 3 }, ["Nightly failed", "The agent exited with status 3."]],
    ["", { status: "lost", error: "The run stopped without an exit status (the host may have restarted)." }, ["Nightly stopped", "The run stopped without an exit status."]],
  ])("a poll answering %j ends the run and notifies", async (state, want, note) => {
    wf.useWorkflows.setState({ schedules: [schedule({ enabled: false })], runs: [{ id: "run-1", scheduleId: "sch-1", hostId: "h1", startedAt: 0, status: "running", pid: 7, logPath: "/l/run-1.log" }] });
    host.set("poll", () => ({ code: 0, stdout: state + "\n---LOG---\nthe log\n" }));
    await board.tick();
    expect(wf.useWorkflows.getState().runs[0]).toMatchObject({ ...want, output: "the log\n" });
    await vi.waitFor(() => expect(shown).toEqual([["chime", "", ""], [...note, "quenvel-agent-workflows"]]));
  });

  it("polls only over a connected session and ignores a failed poll", async () => {
    wf.useWorkflows.setState({ runs: [{ id: "run-1", scheduleId: "sch-1", hostId: "h9", startedAt: 0, status: "running", pid: 7, logPath: "/l" }, { id: "run-2", scheduleId: "sch-1", hostId: "h1", startedAt: 0, status: "running", pid: 8, logPath: "/m" }] });
    host.set("poll", () => ({ code: 1, stdout: "STATE=exit:0\n" }));
    await board.tick();
    expect(ran).toEqual([["poll", ["/m", "8", "20000"]]]);
    expect(wf.useWorkflows.getState().runs.map((r) => r.status)).toEqual(["running", "running"]);
  });

  it("fails a run it cannot start, and one without a command", async () => {
    host.set("start", () => ({ code: 3, stderr: "mkdir: cannot create directory" }));
    await board.startRun(schedule(), true);
    expect(wf.useWorkflows.getState().runs[0]).toMatchObject({ status: "failed", manual: true, error: "mkdir: cannot create directory" });
    await vi.waitFor(() => expect(shown).toContainEqual(["Nightly could not start", "mkdir: cannot create directory", "quenvel-agent-workflows"]));
    await board.startRun(schedule({ agent: "custom", customCommand: "" }), false);
    expect(wf.useWorkflows.getState().runs[0]).toMatchObject({ status: "failed", error: "The schedule has no command." });
  });
});

describe("the crontab", () => {
  it("installs after the confirmation, switches runs from Quenvel off and removes only its marker", async () => {
    wf.useWorkflows.setState({ schedules: [schedule()] });
    answers = [true, true];
    await board.installCron("sch-1");
    const line = "0 * * * * cd ~/'app' && \"${SHELL:-/bin/sh}\" -lc 'claude -p '\\''check it'\\''' >> \"$HOME/.quenvel/runs/cron-sch-1.log\" 2>&1 # quenvel-schedule:sch-1";
    expect(asked[0]).toBe(
      `Add to crontab? | This line is appended to the crontab of dev@127.0.0.2:\n\n${line}\n\nIt runs even when Quenvel is closed, in the host's time zone, logging to ~/.quenvel/runs/cron-sch-1.log. Runs from Quenvel are switched off for this schedule so it doesn't run twice.`,
    );
    expect(ran).toEqual([["install", [line, "# quenvel-schedule:sch-1"]]]);
    expect(wf.useWorkflows.getState().schedules[0]).toMatchObject({ enabled: false, crontab: { line } });
    await board.removeCron("sch-1");
    expect(asked[1]).toBe(`Remove from crontab? | Removes this line from the crontab of dev@127.0.0.2:\n\n${line}`);
    expect(ran[1]).toEqual(["remove", ["# quenvel-schedule:sch-1"]]);
    expect(wf.useWorkflows.getState().schedules[0].crontab).toBeUndefined();
    expect(wf.useWorkflows.getState().schedules[0].enabled).toBe(false);
  });

  it("refuses a prompt with a line break and reports a host without crontab", async () => {
    wf.useWorkflows.setState({ schedules: [schedule({ prompt: "one\ntwo" })] });
    await board.installCron("sch-1");
    expect(asked).toEqual(["Couldn't update the crontab | A crontab line can't hold line breaks. Put the prompt on one line to add it to the crontab."]);
    wf.useWorkflows.setState({ schedules: [schedule()] });
    host.set("install", () => ({ code: 127, stderr: "crontab is not installed on this host" }));
    answers = [true];
    await board.installCron("sch-1");
    expect(asked[2]).toBe("Couldn't update the crontab | crontab is not installed on this host");
    expect(wf.useWorkflows.getState().schedules[0].crontab).toBeUndefined();
  });
});

describe("tasks", () => {
  it("follow the agent of their worktree's session", () => {
    const task = board.addTask("Add rate limiting!", " notes ")!;
    expect(task).toMatchObject({ column: "todo", notes: "notes" });
    wf.useWorkflows.setState((s) => ({ tasks: s.tasks.map((t) => ({ ...t, worktreeId: "wt-1" })), worktrees: [{ id: "wt-1", hostId: "h1", hostLabel: "", repoPath: "/r", path: "/r-x", branch: "b", agent: "claude", createdAt: 0, sessionId: "s0" }] }));
    const status = (s: string) => {
      useAgentStore.setState({ records: { s0: { sessionId: "s0", status: s } as never } });
      board.syncTaskColumns();
      return wf.useWorkflows.getState().tasks[0].column;
    };
    expect(status("working")).toBe("in-progress");
    expect(status("idle")).toBe("review");
    expect(status("needs-input")).toBe("review");
    expect(status("working")).toBe("in-progress");
    expect(board.addTask("  ")).toBeNull();
  });
});
