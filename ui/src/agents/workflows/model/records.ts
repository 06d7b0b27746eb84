// The records of the workflows store and how they are kept in local storage.
import type { AgentStatus } from "../../model/classify";

export const WORKFLOWS_KEY = "quenvel_agent_workflows_v1";
export const RUNS_KEPT = 100;

export interface Worktree {
  id: string;
  hostId: string;
  hostLabel: string;
  repoPath: string;
  path: string;
  branch: string;
  base?: string;
  agent: string;
  customCommand?: string;
  prompt?: string;
  tmuxPath?: string;
  tmuxName?: string;
  taskId?: string;
  createdAt: number;
  sessionId?: string;
  discovered?: boolean;
  isMain?: boolean;
  missing?: boolean;
  dirty?: number;
}

export type TaskColumn = "todo" | "in-progress" | "review" | "done";

export const COLUMNS: { id: TaskColumn; label: string }[] = [
  { id: "todo", label: "To do" },
  { id: "in-progress", label: "In progress" },
  { id: "review", label: "Review" },
  { id: "done", label: "Done" },
];

export interface Task {
  id: string;
  title: string;
  notes?: string;
  column: TaskColumn;
  createdAt: number;
  updatedAt: number;
  worktreeId?: string;
  sawWork?: boolean;
}

export type Repeat = { kind: "daily" | "weekdays"; time: string } | { kind: "hours"; every: number; minute: number };

export interface Schedule {
  id: string;
  name: string;
  hostId: string;
  hostLabel: string;
  dir: string;
  agent: string;
  customCommand?: string;
  prompt: string;
  repeat: Repeat;
  enabled: boolean;
  createdAt: number;
  lastRunAt?: number;
  nextRunAt?: number;
  crontab?: { line: string; installedAt: number };
}

export type RunStatus = "running" | "succeeded" | "failed" | "lost";

export interface Run {
  id: string;
  scheduleId: string;
  hostId: string;
  startedAt: number;
  finishedAt?: number;
  status: RunStatus;
  manual?: boolean;
  pid?: number;
  logPath?: string;
  exitCode?: number;
  output?: string;
  error?: string;
}

export interface WorkflowsData {
  worktrees: Worktree[];
  tasks: Task[];
  schedules: Schedule[];
  runs: Run[];
}

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v.filter((x) => typeof x === "object" && x !== null) as T[]) : []);

// A missing or unreadable text gives empty lists; a list that is not one is empty.
export function readWorkflows(text: string | null): WorkflowsData {
  let raw: Record<string, unknown> = {};
  try {
    const parsed: unknown = text === null ? null : JSON.parse(text);
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) raw = parsed as Record<string, unknown>;
  } catch {
    raw = {};
  }
  return {
    worktrees: list<Worktree>(raw.worktrees),
    tasks: list<Task>(raw.tasks),
    schedules: list<Schedule>(raw.schedules),
    runs: list<Run>(raw.runs).slice(0, RUNS_KEPT),
  };
}

export function writeWorkflows(d: WorkflowsData): string {
  return JSON.stringify({ worktrees: d.worktrees, tasks: d.tasks, schedules: d.schedules, runs: d.runs });
}

// --- git worktree list --porcelain ---

export interface ListedWorktree {
  path: string;
  branch: string;
  head?: string;
  bare?: boolean;
  detached?: boolean;
  locked?: boolean;
  prunable?: boolean;
}

export function parseWorktreeList(text: string): ListedWorktree[] {
  const out: ListedWorktree[] = [];
  let cur: ListedWorktree | null = null;
  for (const raw of text.split("\n")) {
    const line = raw.replace(/\s+$/, "");
    if (line.startsWith("worktree ")) {
      cur = { path: line.slice("worktree ".length), branch: "" };
      out.push(cur);
      continue;
    }
    if (!cur) continue;
    if (line.startsWith("HEAD ")) cur.head = line.slice(5);
    else if (line.startsWith("branch ")) cur.branch = line.slice(7).replace(/^refs\/heads\//, "");
    else if (line === "bare") cur.bare = true;
    else if (line === "detached") cur.detached = true;
    else if (line.startsWith("locked")) cur.locked = true;
    else if (line.startsWith("prunable")) cur.prunable = true;
  }
  return out;
}

// --- the task column that follows the agent ---

const MOVES_TO_PROGRESS: ReadonlySet<AgentStatus> = new Set(["starting", "working", "needs-input", "needs-approval", "rate-limited"]);

export function followAgent(task: Task, status: AgentStatus | undefined): Pick<Task, "column" | "sawWork"> | null {
  if (!status || task.column === "done") return null;
  const sawWork = task.sawWork === true || status === "working";
  let column = task.column;
  if (MOVES_TO_PROGRESS.has(status)) {
    if (column !== "review" || status === "working") column = "in-progress";
  } else if (status === "done" || (sawWork && (status === "idle" || status === "exited"))) column = "review";
  if (column === task.column && sawWork === (task.sawWork === true)) return null;
  return { column, sawWork };
}
