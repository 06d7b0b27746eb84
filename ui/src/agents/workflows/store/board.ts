// Tasks and schedules of the workflows store, and the scheduler that runs schedules and keeps
// task cards with their agents.
import { useTerminalStore } from "../../../terminal/store";
import { playChime } from "../../../terminal/widget/chime";
import { showNotification } from "../../../terminal/widget/notify";
import { dialogs } from "../../../shell/store/dialogs";
import { commandFor } from "../../model/launch";
import { readKeyValues } from "../../model/workflows";
import { runWorkflow, runWorkflowOk } from "../../store/workflows";
import { agentRecord, useAgentStore } from "../../store/records";
import { recordId, runId } from "../model/names";
import { followAgent, type Run, type Schedule, type Task, type TaskColumn } from "../model/records";
import { cronLogPath, cronMarker, crontabLine, dueAction, nextRun, readPoll } from "../model/schedules";
import { INSTALL_CRON_SCRIPT, POLL_RUN_SCRIPT, REMOVE_CRON_SCRIPT, START_RUN_SCRIPT } from "../model/scripts";
import { connectedSessionFor, ensureSession } from "./session";
import { patchTask, setBusy, useWorkflows } from "./workflows";

const get = () => useWorkflows.getState();
const set = useWorkflows.setState;
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// --- tasks ---

export function addTask(title: string, notes = "", now = Date.now()): Task | null {
  const t = title.trim();
  if (t === "") return null;
  const task: Task = { id: recordId("task", now), title: t, column: "todo", createdAt: now, updatedAt: now };
  if (notes.trim()) task.notes = notes.trim();
  set((s) => ({ tasks: [...s.tasks, task] }));
  return task;
}

export const updateTask = (id: string, changes: Partial<Task>) => patchTask(id, changes);
export const moveTask = (id: string, column: TaskColumn) => patchTask(id, { column });
export const deleteTask = (id: string) => set((s) => ({ tasks: s.tasks.filter((t) => t.id !== id) }));

export async function editTask(id: string): Promise<void> {
  const t = get().tasks.find((x) => x.id === id);
  if (!t) return;
  const title = await dialogs.prompt({ title: "Edit task", inputLabel: "Task", defaultValue: t.title, confirmText: "Save" });
  if (title === null || title.trim() === "") return;
  updateTask(id, { title: title.trim() });
}

export async function askDeleteTask(id: string): Promise<void> {
  const t = get().tasks.find((x) => x.id === id);
  if (!t) return;
  const yes = await dialogs.confirm({
    title: "Delete task?",
    message: `"${t.title}" is removed from the board.${t.worktreeId ? " Its worktree and agent are kept." : ""}`,
    confirmText: "Delete",
    isDestructive: true,
  });
  if (yes) deleteTask(id);
}

// Every task with a worktree follows the agent in that worktree's session.
export function syncTaskColumns(now = Date.now()): void {
  const { tasks, worktrees } = get();
  const sessions = useTerminalStore.getState().sessions;
  for (const t of tasks) {
    if (!t.worktreeId) continue;
    const w = worktrees.find((x) => x.id === t.worktreeId);
    const sid = w?.sessionId && sessions[w.sessionId] ? w.sessionId : undefined;
    const change = followAgent(t, sid ? agentRecord(sid)?.status : undefined);
    if (change) patchTask(t.id, change, now);
  }
}

// --- schedules ---

// Empty for a custom agent without its command: the prompt alone is no command.
export function headlessCommand(s: Pick<Schedule, "agent" | "prompt" | "customCommand">): string {
  if (s.agent === "custom" && !(s.customCommand ?? "").trim()) return "";
  return commandFor(s.agent, s.prompt, "headless", s.customCommand ?? "").trim();
}

export function saveSchedule(s: Schedule, now = Date.now()): void {
  const next = nextRun(s.repeat, now);
  const saved: Schedule = { ...s };
  if (next === null) delete saved.nextRunAt;
  else saved.nextRunAt = next;
  set((st) => {
    const at = st.schedules.findIndex((x) => x.id === s.id);
    const schedules = at < 0 ? [...st.schedules, saved] : st.schedules.map((x, i) => (i === at ? saved : x));
    return { schedules };
  });
}

export const deleteSchedule = (id: string) => set((s) => ({ schedules: s.schedules.filter((x) => x.id !== id), runs: s.runs.filter((r) => r.scheduleId !== id) }));
export const addRun = (run: Run) => set((s) => ({ runs: [run, ...s.runs].slice(0, 100) }));
export const patchRun = (id: string, changes: Partial<Run>) => set((s) => ({ runs: s.runs.map((r) => (r.id === id ? { ...r, ...changes } : r)) }));
export const clearRuns = (scheduleId: string) => set((s) => ({ runs: s.runs.filter((r) => r.scheduleId !== scheduleId || r.status === "running") }));

export async function askDeleteSchedule(id: string): Promise<void> {
  const s = get().schedules.find((x) => x.id === id);
  if (!s) return;
  const yes = await dialogs.confirm({
    title: `Delete ${s.name}?`,
    message: s.crontab
      ? `It is installed in the crontab of ${s.hostLabel}. Remove it from the crontab first, or it keeps running there.`
      : "Its run history is deleted too.",
    confirmText: "Delete",
    isDestructive: true,
  });
  if (yes) deleteSchedule(id);
}

// --- notifications ---

export const NOTIFICATION_TAG = "quenvel-agent-workflows";

export async function notify(title: string, body: string): Promise<void> {
  playChime();
  if (typeof Notification === "undefined") return;
  try {
    let permission = Notification.permission;
    if (permission === "default") permission = await Notification.requestPermission();
    if (permission === "granted") showNotification(title, { body, tag: NOTIFICATION_TAG });
  } catch {
    // A platform without notifications keeps the chime.
  }
}

// --- runs ---

const nameOf = (scheduleId: string) => get().schedules.find((s) => s.id === scheduleId)?.name ?? "Scheduled run";

export async function startRun(s: Schedule, manual: boolean, now = Date.now()): Promise<Run> {
  const command = headlessCommand(s);
  const run: Run = { id: runId(now), scheduleId: s.id, hostId: s.hostId, startedAt: now, status: "running" };
  if (manual) run.manual = true;
  if (!command) {
    const failed: Run = { ...run, status: "failed", finishedAt: now, error: "The schedule has no command." };
    addRun(failed);
    return failed;
  }
  addRun(run);
  try {
    const sid = await ensureSession(s.hostId);
    const kv = readKeyValues(await runWorkflowOk(sid, START_RUN_SCRIPT, [s.dir.trim() || "~", command, run.id]));
    patchRun(run.id, { pid: Number.parseInt(kv.PID ?? "0", 10) || 0, logPath: kv.LOG });
  } catch (e) {
    patchRun(run.id, { status: "failed", finishedAt: Date.now(), error: errorText(e) });
    void notify(`${s.name} could not start`, errorText(e));
  }
  return get().runs.find((r) => r.id === run.id) ?? run;
}

export const runNow = (id: string) => {
  const s = get().schedules.find((x) => x.id === id);
  return s ? startRun(s, true) : Promise.resolve(null);
};

const LOG_TAIL = "20000";
export const LOST_ERROR = "The run stopped without an exit status (the host may have restarted).";

async function pollRun(r: Run): Promise<void> {
  const sid = connectedSessionFor(r.hostId);
  if (!sid || !r.logPath) return;
  let out;
  try {
    out = await runWorkflow(sid, POLL_RUN_SCRIPT, [r.logPath, String(r.pid ?? 0), LOG_TAIL]);
  } catch {
    return;
  }
  if (out.code !== 0) return;
  const { state, output } = readPoll(out.stdout);
  const name = nameOf(r.scheduleId);
  const now = Date.now();
  if (state === "running") {
    if (output !== r.output) patchRun(r.id, { output });
  } else if (state.startsWith("exit:")) {
    const code = Number.parseInt(state.slice(5), 10);
    const ok = code === 0;
    patchRun(r.id, { status: ok ? "succeeded" : "failed", exitCode: Number.isFinite(code) ? code : undefined, finishedAt: now, output });
    if (ok) void notify(`${name} finished`, "The agent run finished.");
    else void notify(`${name} failed`, `The agent exited with status ${Number.isFinite(code) ? code : state.slice(5)}.`);
  } else {
    patchRun(r.id, { status: "lost", finishedAt: now, output, error: LOST_ERROR });
    void notify(`${name} stopped`, "The run stopped without an exit status.");
  }
}

// --- ticks ---

export async function tick(now = Date.now()): Promise<void> {
  for (const s of get().schedules) {
    const due = dueAction(s, now);
    if (due.kind === "store") saveSchedule(s, now);
    else if (due.kind === "missed") saveSchedule(s, now);
    else if (due.kind === "run") {
      saveSchedule({ ...s, lastRunAt: now }, now);
      void startRun(s, false, now);
    }
  }
  for (const r of get().runs) if (r.status === "running" && r.logPath) await pollRun(r);
}

export const FIRST_TICK_MS = 3_000;
export const TICK_MS = 20_000;

// Ticks 3s after the start and every 20s after that, never two at once; task cards follow their
// agents from the start on. The returned function stops all of it.
export function startScheduler(): () => void {
  let ticking = false;
  let stopped = false;
  const run = async () => {
    if (ticking || stopped) return;
    ticking = true;
    try {
      await tick();
    } catch (e) {
      console.warn("A schedule tick failed", e);
    } finally {
      ticking = false;
    }
  };
  let interval: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(() => {
    void run();
    interval = setInterval(() => void run(), TICK_MS);
  }, FIRST_TICK_MS);
  syncTaskColumns();
  const offAgents = useAgentStore.subscribe((s, prev) => s.records !== prev.records && syncTaskColumns());
  const offBoard = useWorkflows.subscribe((s, prev) => (s.tasks !== prev.tasks || s.worktrees !== prev.worktrees) && syncTaskColumns());
  const offSessions = useTerminalStore.subscribe((s, prev) => s.sessions !== prev.sessions && syncTaskColumns());
  return () => {
    stopped = true;
    clearTimeout(first);
    if (interval) clearInterval(interval);
    offAgents();
    offBoard();
    offSessions();
  };
}

// --- the crontab ---

export async function installCron(id: string): Promise<void> {
  const s = get().schedules.find((x) => x.id === id);
  if (!s) return;
  const command = headlessCommand(s);
  if (!command) return;
  let line: string;
  try {
    line = crontabLine(s, command);
  } catch (e) {
    await dialogs.alert({ title: "Couldn't update the crontab", message: errorText(e), type: "error" });
    return;
  }
  const yes = await dialogs.confirm({
    title: "Add to crontab?",
    message: `This line is appended to the crontab of ${s.hostLabel}:\n\n${line}\n\nIt runs even when Quenvel is closed, in the host's time zone, logging to ${cronLogPath(s.id)}. Runs from Quenvel are switched off for this schedule so it doesn't run twice.`,
    confirmText: "Add to crontab",
  });
  if (!yes) return;
  setBusy(id, "Installing");
  try {
    const sid = await ensureSession(s.hostId);
    await runWorkflowOk(sid, INSTALL_CRON_SCRIPT, [line, cronMarker(s.id)]);
    const cur = get().schedules.find((x) => x.id === id);
    if (cur) saveSchedule({ ...cur, crontab: { line, installedAt: Date.now() }, enabled: false });
  } catch (e) {
    await dialogs.alert({ title: "Couldn't update the crontab", message: errorText(e), type: "error" });
  } finally {
    setBusy(id, null);
  }
}

export async function removeCron(id: string): Promise<void> {
  const s = get().schedules.find((x) => x.id === id);
  if (!s?.crontab) return;
  const yes = await dialogs.confirm({
    title: "Remove from crontab?",
    message: `Removes this line from the crontab of ${s.hostLabel}:\n\n${s.crontab.line}`,
    confirmText: "Remove",
    isDestructive: true,
  });
  if (!yes) return;
  setBusy(id, "Removing");
  try {
    const sid = await ensureSession(s.hostId);
    await runWorkflowOk(sid, REMOVE_CRON_SCRIPT, [cronMarker(s.id)]);
    const cur = get().schedules.find((x) => x.id === id);
    if (cur) {
      const { crontab: _, ...rest } = cur;
      saveSchedule(rest);
    }
  } catch (e) {
    await dialogs.alert({ title: "Couldn't update the crontab", message: errorText(e), type: "error" });
  } finally {
    setBusy(id, null);
  }
}
