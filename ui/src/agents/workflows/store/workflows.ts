// The workflows store: worktrees, tasks, schedules and runs kept in local storage, what the
// dialogs show, and the worktree operations.
import { create } from "zustand";
import { useTerminalStore } from "../../../terminal/store";
import { waitForQuiet, sendInput } from "../../../terminal/output/channel";
import { dialogs } from "../../../shell/store/dialogs";
import { isLocalTarget } from "../../../hosts/model/normalise";
import { commandFor, LAUNCH_KINDS, quotePath, shellQuote } from "../../model/launch";
import { readKeyValues, workflowErrorLine } from "../../model/workflows";
import { runWorkflow, runWorkflowOk } from "../../store/workflows";
import { bringAgentToFront } from "../../store/hub";
import { parseStatusEntries, STATUS_MARK } from "../model/git";
import { recordId, terminalName, tmuxName } from "../model/names";
import { parseWorktreeList, readWorkflows, writeWorkflows, WORKFLOWS_KEY, type Task, type WorkflowsData, type Worktree } from "../model/records";
import type { ReviewTarget } from "../model/review";
import {
  ADD_WORKTREE_SCRIPT, DELETE_BRANCH_SCRIPT, END_TMUX_SCRIPT, INSPECT_SCRIPT, LIST_SCRIPT, LONG_LIMIT_SECS, PRUNE_SCRIPT, REMOVE_WORKTREE_SCRIPT, STATUS_SCRIPT,
} from "../model/scripts";
import { connectedSessionFor, ensureSession, hostLabelOf, savedHost, VAULT_LOCKED } from "./session";

export type WorkflowsTab = "worktrees" | "tasks" | "schedules";

export interface WorktreeDraft {
  hostId?: string;
  repository?: string;
  prompt?: string;
  branch?: string;
  taskId?: string;
}

export interface WorkflowsState extends WorkflowsData {
  open: boolean;
  tab: WorkflowsTab;
  draft: WorktreeDraft | null;
  review: ReviewTarget | null;
  planSessionId: string | null;
  busy: Record<string, string>;
}

function loadText(): string | null {
  try {
    return localStorage.getItem(WORKFLOWS_KEY);
  } catch {
    return null;
  }
}

const initialData = (): WorkflowsData => readWorkflows(loadText());

export const useWorkflows = create<WorkflowsState>(() => ({
  ...initialData(),
  open: false,
  tab: "worktrees",
  draft: null,
  review: null,
  planSessionId: null,
  busy: {},
}));

const get = () => useWorkflows.getState();
const set = (p: Partial<WorkflowsState> | ((s: WorkflowsState) => Partial<WorkflowsState>)) => useWorkflows.setState(p);
const terminal = () => useTerminalStore.getState();

// --- saving ---

let lastWritten = writeWorkflows(get());

function save(s: WorkflowsData): void {
  const text = writeWorkflows(s);
  if (text === lastWritten) return;
  try {
    localStorage.setItem(WORKFLOWS_KEY, text);
    lastWritten = text;
  } catch (e) {
    console.warn("Could not save agent workflows", e);
  }
}

useWorkflows.subscribe((s, prev) => {
  if (s.worktrees !== prev.worktrees || s.tasks !== prev.tasks || s.schedules !== prev.schedules || s.runs !== prev.runs) save(s);
});

// Reads the stored lists again (a test or a second page that wrote them).
export function reloadWorkflows(): void {
  const d = initialData();
  lastWritten = writeWorkflows(d);
  set(d);
}

// --- the dialog and the review state ---

export const show = (tab?: WorkflowsTab) => set((s) => ({ open: true, tab: tab ?? s.tab }));
export const hide = () => set({ open: false });
export const setTab = (tab: WorkflowsTab) => set({ tab });
export const setDraft = (draft: WorktreeDraft | null) => set({ draft });
export const openReview = (target: ReviewTarget) => set({ review: target });
export const closeReview = () => set({ review: null });
export const openPlan = (sessionId: string) => set({ planSessionId: sessionId });
export const closePlan = () => set({ planSessionId: null });

export function setBusy(id: string, label: string | null): void {
  set((s) => {
    const busy = { ...s.busy };
    if (label) busy[id] = label;
    else delete busy[id];
    return { busy };
  });
}

// Closes everything the service shows.
export function closeAll(): void {
  set({ open: false, draft: null, review: null, planSessionId: null });
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function patchWorktree(id: string, changes: Partial<Worktree>): void {
  set((s) => ({ worktrees: s.worktrees.map((w) => (w.id === id ? { ...w, ...changes } : w)) }));
}

export function patchTask(id: string, changes: Partial<Task>, now = Date.now()): void {
  set((s) => ({ tasks: s.tasks.map((t) => (t.id === id ? { ...t, ...changes, updatedAt: now } : t)) }));
}

// --- creating ---

export interface NewWorktree {
  id?: string;
  hostId: string;
  repository: string;
  branch: string;
  base: string;
  folder: string;
  agent: string;
  customCommand: string;
  prompt: string;
  useTmux: boolean;
  taskId?: string;
}

export const PICK_HOST = "Pick a saved host.";
export const NOT_READY = "The worktree was created, but its terminal did not become ready. Start the agent there yourself.";
export const HOST_OF_WORKTREE_GONE = "The host of this worktree is no longer saved.";
const AGENT_READY_LIMIT_MS = 30_000;
const AGENT_READY_QUIET_MS = 1_200;
const NAMED_AGENTS = new Set(["claude", "codex", "gemini", "opencode", "aider"]);

export async function createWorktree(n: NewWorktree): Promise<Worktree> {
  const host = savedHost(n.hostId);
  if (!host) throw new Error(PICK_HOST);
  const sid = await ensureSession(n.hostId);
  const found = readKeyValues(await runWorkflowOk(sid, INSPECT_SCRIPT, [n.repository.trim()]));
  const top = found.TOP ?? n.repository.trim();
  const added = readKeyValues(await runWorkflowOk(sid, ADD_WORKTREE_SCRIPT, [top, n.folder.trim(), n.branch.trim(), n.base.trim()], LONG_LIMIT_SECS));
  const now = Date.now();
  const id = n.id ?? recordId("wt", now);
  const tmuxPath = n.useTmux && found.TMUX ? found.TMUX : undefined;
  const w: Worktree = {
    id,
    hostId: n.hostId,
    hostLabel: hostLabelOf(host),
    repoPath: top,
    path: added.WT || n.folder.trim(),
    branch: n.branch.trim(),
    base: n.base.trim() || found.BRANCH || undefined,
    agent: n.agent,
    createdAt: now,
  };
  if (n.agent === "custom") w.customCommand = n.customCommand;
  if (n.prompt.trim()) w.prompt = n.prompt.trim();
  if (tmuxPath) {
    w.tmuxPath = tmuxPath;
    w.tmuxName = tmuxName(w.branch, id);
  }
  if (n.taskId) w.taskId = n.taskId;
  set((s) => ({ worktrees: [w, ...s.worktrees] }));
  if (n.taskId) patchTask(n.taskId, { worktreeId: id, column: "in-progress", sawWork: false });
  const termId = await openTerminal(w);
  const command = commandFor(n.agent, n.prompt, "interactive", n.customCommand);
  if (command.trim() === "") return w;
  if (!(await waitForQuiet(termId, AGENT_READY_LIMIT_MS, AGENT_READY_QUIET_MS))) throw new Error(NOT_READY);
  await sendInput(termId, command + "\r");
  const kind = LAUNCH_KINDS.find((k) => k.id === n.agent);
  terminal().setSessionActiveAgent(termId, {
    id: "agent-" + Date.now(),
    name: NAMED_AGENTS.has(n.agent) ? n.agent : "custom",
    displayName: kind?.name ?? "Custom command",
    startedAt: new Date().toLocaleString(),
    mode: "cli",
  });
  return get().worktrees.find((x) => x.id === id) ?? w;
}

// -u: our terminal always speaks UTF-8, but tmux believes the host's locale, and on a host
// without a UTF-8 one it draws an agent's "☐", "⏺" and box lines as "_".
export function tmuxStartCommand(w: Pick<Worktree, "path" | "tmuxPath" | "tmuxName">): string {
  return `cd ${quotePath(w.path)} && exec ${shellQuote(w.tmuxPath ?? "tmux")} -u new-session -A -s ${shellQuote(w.tmuxName ?? "")}`;
}

const TMUX_TYPED_LIMIT_MS = 20_000;
const TMUX_TYPED_QUIET_MS = 600;

// A new terminal in the worktree's folder, inside its tmux session when it has one. A local
// shell takes its shell as its start command, so there the tmux line is typed once it is ready.
async function openTerminal(w: Worktree): Promise<string> {
  const host = savedHost(w.hostId);
  if (!host) throw new Error(HOST_OF_WORKTREE_GONE);
  const local = isLocalTarget(host.host, host.username);
  const tmux = !!(w.tmuxPath && w.tmuxName);
  const overrides = { ...host, defaultDirectory: w.path, persistentSession: false };
  if (tmux && !local) overrides.startupCommand = tmuxStartCommand(w);
  let id = "";
  try {
    id = terminal().createSession(overrides);
  } catch {
    id = "";
  }
  if (!id) throw new Error(VAULT_LOCKED);
  terminal().updateSessionName(id, terminalName(w.branch, w.path));
  patchWorktree(w.id, { sessionId: id });
  if (tmux && local) {
    await waitForQuiet(id, TMUX_TYPED_LIMIT_MS, TMUX_TYPED_QUIET_MS);
    await sendInput(id, tmuxStartCommand(w) + "\r");
  }
  return id;
}

export async function openWorktree(id: string): Promise<void> {
  const w = get().worktrees.find((x) => x.id === id);
  if (!w) return;
  if (w.sessionId && terminal().sessions[w.sessionId]) {
    bringAgentToFront(w.sessionId);
    return;
  }
  await openTerminal(w);
}

// --- refreshing ---

export async function refreshWorktrees(): Promise<string[]> {
  const groups = new Map<string, { hostId: string; repo: string; hostLabel: string }>();
  for (const w of get().worktrees) groups.set(w.hostId + "\n" + w.repoPath, { hostId: w.hostId, repo: w.repoPath, hostLabel: w.hostLabel });
  const messages: string[] = [];
  for (const g of groups.values()) {
    const sid = connectedSessionFor(g.hostId);
    if (!sid) {
      messages.push(`${g.hostLabel} is not connected; open a session to it to refresh ${g.repo}.`);
      continue;
    }
    try {
      await refreshRepository(sid, g.hostId, g.repo, g.hostLabel);
    } catch (e) {
      messages.push(`${g.repo} on ${g.hostLabel}: ${errorText(e)}`);
    }
  }
  return messages;
}

async function refreshRepository(sid: string, hostId: string, repo: string, hostLabel: string): Promise<void> {
  // git keeps listing a worktree whose folder was deleted, as prunable: it is gone all the same.
  const listed = parseWorktreeList(await runWorkflowOk(sid, LIST_SCRIPT, [repo])).filter((l) => !l.prunable);
  const mine = () => get().worktrees.filter((w) => w.hostId === hostId);
  const known = new Set(mine().map((w) => w.path));
  const now = Date.now();
  const found: Worktree[] = [];
  listed.forEach((l, i) => {
    if (l.bare || known.has(l.path)) return;
    const isMain = i === 0 || (found.length === 0 && l.path === repo);
    const w: Worktree = { id: recordId("wt", now + found.length), hostId, hostLabel, repoPath: repo, path: l.path, branch: l.branch, agent: "", createdAt: now, discovered: true };
    if (isMain) w.isMain = true;
    found.push(w);
    known.add(l.path);
  });
  if (found.length > 0) set((s) => ({ worktrees: [...s.worktrees, ...found] }));
  const dirty = new Map<string, number>();
  for (const l of listed) {
    if (l.bare) continue;
    try {
      const r = await runWorkflow(sid, STATUS_SCRIPT, [l.path]);
      if (r.code === 0) dirty.set(l.path, changeCount(r.stdout));
    } catch {
      // A folder git cannot read keeps its old count.
    }
  }
  const first = listed[0]?.path;
  set((s) => ({
    worktrees: s.worktrees.map((w) => {
      if (w.hostId !== hostId || w.repoPath !== repo) return w;
      const l = listed.find((x) => x.path === w.path);
      const next: Worktree = { ...w, missing: l ? undefined : true };
      if (l) next.branch = l.branch;
      if (w.path === first) next.isMain = true;
      else delete next.isMain;
      if (!next.missing) delete next.missing;
      const d = dirty.get(w.path);
      if (d !== undefined) next.dirty = d;
      return next;
    }),
  }));
}

export function changeCount(statusStdout: string): number {
  const at = statusStdout.indexOf(STATUS_MARK);
  return at < 0 ? 0 : parseStatusEntries(statusStdout.slice(at + STATUS_MARK.length).replace(/^\n/, "")).length;
}

// --- removing ---

export function forgetWorktree(id: string): void {
  set((s) => ({
    worktrees: s.worktrees.filter((w) => w.id !== id),
    tasks: s.tasks.map((t) => (t.worktreeId === id ? (({ worktreeId: _, ...rest }) => rest)(t) : t)),
  }));
}

const plural = (n: number) => `${n} uncommitted ${n === 1 ? "change" : "changes"}`;

export async function removeWorktree(id: string): Promise<void> {
  const w = get().worktrees.find((x) => x.id === id);
  if (!w) return;
  if (w.isMain) {
    await dialogs.alert({ title: "Main working tree", message: `${w.path} is the repository's main working tree and can't be removed here.`, type: "error" });
    return;
  }
  setBusy(id, "Checking");
  try {
    await removeSteps(w);
  } catch (e) {
    await dialogs.alert({ title: "Couldn't remove the worktree", message: errorText(e), type: "error" });
  } finally {
    setBusy(id, null);
  }
}

async function removeSteps(w: Worktree): Promise<void> {
  const other = Object.values(terminal().sessions).find((s) => s.id !== w.sessionId && s.hostId === w.hostId && s.status === "connected" && !s.protocol);
  const sid = other?.id ?? (await ensureSession(w.hostId, w.sessionId));
  const status = await runWorkflow(sid, STATUS_SCRIPT, [w.path]);
  if (status.code === 3) {
    const forget = await dialogs.confirm({ title: "Forget worktree?", message: `${w.path} no longer exists on ${w.hostLabel}. Remove it from this list?`, confirmText: "Forget" });
    if (!forget) return;
    await runWorkflowOk(sid, PRUNE_SCRIPT, [w.repoPath]);
    forgetWorktree(w.id);
    return;
  }
  if (status.code !== 0) throw new Error(workflowErrorLine(status));
  const changes = changeCount(status.stdout);
  const tmuxNote = w.tmuxName ? ` Its tmux session (${w.tmuxName}) and the agent in it are ended.` : "";
  const yes = await dialogs.confirm({
    title: "Remove worktree?",
    message: `Removes the folder ${w.path} on ${w.hostLabel}.${tmuxNote}\n\nThe branch ${w.branch || "(detached)"} is kept; you can delete it next.`,
    confirmText: "Remove",
    isDestructive: true,
  });
  if (!yes) return;
  if (changes > 0) {
    const discard = await dialogs.confirm({
      title: `Discard ${plural(changes)}?`,
      message: `${w.path} has uncommitted changes (including new files). Removing the worktree deletes them permanently. Commit them first in Review if you want to keep them.`,
      confirmText: "Discard and remove",
      isDestructive: true,
    });
    if (!discard) return;
  }
  setBusy(w.id, "Removing");
  await runWorkflowOk(sid, REMOVE_WORKTREE_SCRIPT, [w.repoPath, w.path, changes > 0 ? "1" : ""], LONG_LIMIT_SECS);
  forgetWorktree(w.id);
  if (w.branch) {
    const del = await dialogs.confirm({
      title: `Delete branch ${w.branch}?`,
      message: "The worktree is removed. Delete its branch too? Only a merged branch is deleted; you'll be asked again otherwise.",
      confirmText: "Delete branch",
      cancelText: "Keep branch",
      isDestructive: true,
    });
    if (del) {
      const r = await runWorkflow(sid, DELETE_BRANCH_SCRIPT, [w.repoPath, w.branch, ""]);
      if (r.code !== 0) {
        if (!/not fully merged/i.test(r.stdout + "\n" + r.stderr)) throw new Error(workflowErrorLine(r));
        const anyway = await dialogs.confirm({
          title: `${w.branch} is not merged`,
          message: "Deleting it loses the commits that exist only on this branch. Delete anyway?",
          confirmText: "Delete anyway",
          isDestructive: true,
        });
        if (anyway) await runWorkflowOk(sid, DELETE_BRANCH_SCRIPT, [w.repoPath, w.branch, "1"]);
      }
    }
  }
  if (w.tmuxName) await runWorkflow(sid, END_TMUX_SCRIPT, [w.tmuxName]).catch(() => undefined);
  if (w.sessionId && terminal().sessions[w.sessionId]) terminal().closeSession(w.sessionId);
}
