// The two reviews: an agent's plan with comments per step, and a folder's changes as a diff with
// comments per line, up to stage, commit, push and pull request.
import { create } from "zustand";
import { useTerminalStore } from "../../../terminal/store";
import { recentOutput } from "../../../terminal/output/channel";
import { shellQuote } from "../../model/launch";
import { workflowErrorLine } from "../../model/workflows";
import { runWorkflow } from "../../store/workflows";
import { agentRecord, agentRecords, controllerFor } from "../../store/records";
import { parseDiffInTurns, parseStatus, reviewFiles, type DiffFile, type GitStatus } from "../model/git";
import { yieldTurn } from "../../../vault/model/argon2";
import { OUTPUT_SEARCHED, planFromEntries, planFromOutput, planMessage, type Plan } from "../model/plan";
import { reviewMessage, sendChoices, type LineComment, type ReviewTarget, type SendChoice } from "../model/review";
import { COMMIT_SCRIPT, DIFF_SCRIPT, LONG_LIMIT_SECS, PULL_REQUEST_SCRIPT, PUSH_SCRIPT, STAGE_SCRIPT, STATUS_SCRIPT } from "../model/scripts";
import { ensureSession, hostLabelOf, savedHost, sendToAgent, SendCancelled, sessionName, sleep, type SentThrough } from "./session";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const FOLLOW_UP_MS = 800;

// --- plans ---

// Where a structured agent's plan for a session is read: the structured-mode part installs its
// own reader; answers then go to the record it names.
export interface StructuredPlan {
  agentSessionId: string;
  entries: unknown[];
}
let structuredPlanReader: ((sessionId: string) => StructuredPlan | null) | null = null;

export function setStructuredPlanReader(fn: ((sessionId: string) => StructuredPlan | null) | null): void {
  structuredPlanReader = fn;
}

function structuredPlan(sessionId: string): { plan: Plan; agentSessionId: string } | null {
  const given = structuredPlanReader?.(sessionId);
  const fromReader = given ? planFromEntries(given.entries) : null;
  if (given && fromReader) return { plan: fromReader, agentSessionId: given.agentSessionId };
  const own = planFromEntries(agentRecord(sessionId)?.plan);
  return own ? { plan: own, agentSessionId: sessionId } : null;
}

interface PlanReviewState {
  sessionId: string | null;
  agentSessionId: string | null;
  plan: Plan | null;
  comments: Record<number, string>;
  overall: string;
  status: string | null;
  sending: boolean;
}

export const usePlanReview = create<PlanReviewState>(() => ({ sessionId: null, agentSessionId: null, plan: null, comments: {}, overall: "", status: null, sending: false }));

export function capturePlan(sessionId: string): void {
  const structured = structuredPlan(sessionId);
  const plan = structured?.plan ?? planFromOutput(recentOutput(sessionId, OUTPUT_SEARCHED));
  usePlanReview.setState({ sessionId, agentSessionId: structured?.agentSessionId ?? sessionId, plan, comments: {}, overall: "", status: null, sending: false });
}

export const replacePlan = (plan: Plan) => usePlanReview.setState({ plan, comments: {} });
export const setStepComment = (i: number, text: string) => usePlanReview.setState((s) => ({ comments: { ...s.comments, [i]: text } }));
export const setPlanOverall = (overall: string) => usePlanReview.setState({ overall });

export function planCommentCount(s: Pick<PlanReviewState, "comments" | "overall">): number {
  return Object.values(s.comments).filter((c) => c.trim() !== "").length + (s.overall.trim() ? 1 : 0);
}

export async function sendPlanReview(kind: "approve" | "revise"): Promise<void> {
  const st = usePlanReview.getState();
  if (!st.plan || !st.agentSessionId || st.sending) return;
  const target = st.agentSessionId;
  const message = planMessage(kind, st.plan, st.comments, st.overall);
  const comments = planCommentCount(st) > 0;
  usePlanReview.setState({ sending: true, status: "Sending" });
  try {
    const record = agentRecord(target);
    const prompt = record?.prompt;
    const controller = controllerFor(target);
    if (prompt && prompt.options.length > 0 && controller) {
      if (kind === "approve") {
        const o = prompt.options.find((x) => x.kind === "allow") ?? prompt.options.find((x) => x.kind !== "deny");
        if (o) await controller.respond(target, prompt.id, { optionId: o.id });
        if (comments) {
          await sleep(FOLLOW_UP_MS);
          await sendToAgent(target, message);
        }
      } else if (prompt.allowText) {
        await controller.respond(target, prompt.id, { text: message });
      } else {
        const o = prompt.options.find((x) => x.kind === "deny") ?? prompt.options[prompt.options.length - 1];
        await controller.respond(target, prompt.id, { optionId: o.id });
        await sleep(FOLLOW_UP_MS);
        await sendToAgent(target, message);
      }
    } else await sendToAgent(target, message);
    usePlanReview.setState({ status: kind === "approve" ? "Approved" : "Sent your comments", comments: {}, overall: "" });
  } catch (e) {
    usePlanReview.setState({ status: e instanceof SendCancelled ? null : errorText(e) });
  } finally {
    usePlanReview.setState({ sending: false });
  }
}

export function planDescription(sessionId: string | null, plan: Plan | null, sourceLabel: string): string {
  const r = sessionId ? agentRecord(sessionId) : undefined;
  const s = sessionId ? useTerminalStore.getState().sessions[sessionId] : undefined;
  return `${r?.name ?? "Agent"} in ${s ? sessionName(s) : "a closed session"}` + (plan ? " · " + sourceLabel : "");
}

// --- diffs ---

export interface ActionResult {
  name: string;
  ok: boolean;
  command: string;
  output: string;
}

interface DiffReviewState {
  target: ReviewTarget | null;
  sessionId: string | null;
  loading: boolean;
  error: string | null;
  status: GitStatus | null;
  files: DiffFile[];
  truncated: boolean;
  comments: LineComment[];
  overall: string;
  sendTo: string | null;
  sent: string | null;
  action: ActionResult | null;
  working: string | null;
}

const emptyDiff = (): DiffReviewState => ({
  target: null, sessionId: null, loading: false, error: null, status: null, files: [], truncated: false, comments: [], overall: "", sendTo: null, sent: null, action: null, working: null,
});

export const useDiffReview = create<DiffReviewState>(emptyDiff);
const diff = () => useDiffReview.getState();

export const UNTRACKED_LIMIT = "200";
export const TRUNCATED_NOTE = "The diff is very large and was cut; some files may be missing.";

// A turn of the diff's parse: a few of them fit in a frame.
const PARSE_TURN_MS = 8;

export async function loadReview(target: ReviewTarget): Promise<void> {
  const same = diff().target === target;
  useDiffReview.setState({ ...(same ? {} : emptyDiff()), target, loading: true, error: null });
  const current = () => diff().target === target;
  try {
    // The dialog is drawn before a session (and its terminal) opens for it.
    await yieldTurn();
    if (!current()) return;
    const sid = await ensureSession(target.hostId, target.agentSessionId);
    const st = await runWorkflow(sid, STATUS_SCRIPT, [target.path]);
    if (st.code !== 0) throw new Error(st.stderr.trim() || `git status failed (exit ${st.code ?? "unknown"})`);
    if (!current()) return;
    // The branch, the counts and the commit panel show while the diff is read.
    const status = parseStatus(st.stdout);
    useDiffReview.setState({ sessionId: sid, status });
    const d = await runWorkflow(sid, DIFF_SCRIPT, [target.path, UNTRACKED_LIMIT], LONG_LIMIT_SECS);
    if (d.code !== 0) throw new Error(workflowErrorLine(d));
    // A diff of megabytes is parsed in turns, and its first files are drawn in a task of their
    // own, so that no task holds the page for all of it.
    await yieldTurn();
    if (!current()) return;
    const parsed = await parseDiffInTurns(d.stdout, () => yieldTurn().then(current), PARSE_TURN_MS);
    if (!parsed) return;
    const files = reviewFiles(parsed, status);
    await yieldTurn();
    if (!current()) return;
    useDiffReview.setState({ files, truncated: d.truncated || st.truncated, loading: false });
  } catch (e) {
    if (current()) useDiffReview.setState({ loading: false, error: errorText(e) });
  }
}

export const resetReview = () => useDiffReview.setState(emptyDiff());

let commentNo = 0;

export function addComment(c: Omit<LineComment, "id">, now = Date.now()): void {
  const comment: LineComment = { ...c, id: "c-" + now + "-" + ++commentNo };
  useDiffReview.setState((s) => ({ comments: [...s.comments, comment], sent: null }));
}

export const removeComment = (id: string) => useDiffReview.setState((s) => ({ comments: s.comments.filter((c) => c.id !== id) }));
export const setReviewOverall = (overall: string) => useDiffReview.setState({ overall });
export const setSendTo = (sessionId: string) => useDiffReview.setState({ sendTo: sessionId });

// The sessions the comments can go to, the target's agent first.
export function reviewChoices(target: ReviewTarget): SendChoice[] {
  const t = useTerminalStore.getState();
  const open = agentRecords().filter((r) => t.sessions[r.sessionId] || (r.hostSessionId && t.sessions[r.hostSessionId]));
  const agents = open.map((r) => {
    const s = t.sessions[r.sessionId] ?? (r.hostSessionId ? t.sessions[r.hostSessionId] : undefined);
    return { sessionId: r.sessionId, name: r.name, cwd: r.cwd, sessionLabel: sessionName(s) || r.hostLabel || hostLabelOf(savedHost(target.hostId)) };
  });
  const own = target.agentSessionId ? t.sessions[target.agentSessionId] : undefined;
  return sendChoices(agents, target, target.path, own ? sessionName(own) : undefined);
}

export async function sendComments(sessionId: string): Promise<void> {
  const st = diff();
  if (!st.target) return;
  const message = reviewMessage(st.comments, st.overall, st.target.label);
  useDiffReview.setState({ working: "Sending", sent: null });
  try {
    const through: SentThrough = await sendToAgent(sessionId, message);
    useDiffReview.setState({ comments: [], overall: "", sent: through === "hub" ? "Sent to the agent" : "Typed into the agent terminal and sent" });
  } catch (e) {
    if (!(e instanceof SendCancelled)) useDiffReview.setState({ sent: errorText(e) });
  } finally {
    useDiffReview.setState({ working: null });
  }
}

async function reviewSession(): Promise<{ sid: string; target: ReviewTarget }> {
  const st = diff();
  if (!st.target) throw new Error("No review is open.");
  const sid = await ensureSession(st.target.hostId, st.sessionId ?? st.target.agentSessionId);
  return { sid, target: st.target };
}

export async function stagePaths(action: "stage" | "unstage", paths: string[]): Promise<void> {
  useDiffReview.setState({ working: action === "stage" ? "Staging" : "Unstaging" });
  try {
    const { sid, target } = await reviewSession();
    const r = await runWorkflow(sid, STAGE_SCRIPT, [target.path, action, ...paths]);
    if (r.code !== 0) useDiffReview.setState({ error: r.stderr.trim() || `git ${action} failed` });
    else useDiffReview.setState({ error: null });
    await loadReview(target);
  } catch (e) {
    useDiffReview.setState({ error: errorText(e) });
  } finally {
    useDiffReview.setState({ working: null });
  }
}

export function commitCommand(message: string, stageAll: boolean): string {
  return (stageAll ? "git add -A && " : "") + "git commit -m " + shellQuote(message);
}

export function pushCommand(status: GitStatus | null): string {
  return status?.upstream ? "git push" : `git push -u <remote> ${status?.branch || "<branch>"}`;
}

export interface PullRequest {
  title: string;
  body: string;
  base: string;
  draft: boolean;
}

export function pullRequestCommand(p: PullRequest): string {
  return `gh pr create --title ${shellQuote(p.title)} --body ${shellQuote(p.body)}` + (p.base.trim() ? " --base " + shellQuote(p.base.trim()) : "") + (p.draft ? " --draft" : "");
}

export function defaultPullRequestTitle(branch: string): string {
  const last = branch.split("/").filter((s) => s !== "").pop() ?? "";
  return last.replace(/[-_]/g, " ");
}

async function act(name: string, command: string, script: string, args: (target: ReviewTarget) => string[], limit?: number): Promise<boolean> {
  useDiffReview.setState({ working: name, action: null });
  try {
    const { sid, target } = await reviewSession();
    const r = await runWorkflow(sid, script, args(target), limit);
    const output = [r.stdout.trim(), r.stderr.trim()].filter((x) => x !== "").join("\n");
    const shown = /^\+ (git push.*)$/m.exec(r.stdout)?.[1] ?? command;
    const ok = r.code === 0;
    useDiffReview.setState({ action: { name, ok, command: name === "Push" ? shown : command, output: output || (ok ? "Done" : `Exit status ${r.code ?? "unknown"}`) } });
    await loadReview(target);
    return ok;
  } catch (e) {
    useDiffReview.setState({ action: { name, ok: false, command, output: errorText(e) } });
    return false;
  } finally {
    useDiffReview.setState({ working: null });
  }
}

export const commit = (message: string, stageAll: boolean) =>
  act("Commit", commitCommand(message, stageAll), COMMIT_SCRIPT, (t) => [t.path, message, stageAll ? "1" : ""]);

export const push = () => act("Push", pushCommand(diff().status), PUSH_SCRIPT, (t) => [t.path]);

export const createPullRequest = (p: PullRequest) =>
  act("Pull request", pullRequestCommand(p), PULL_REQUEST_SCRIPT, (t) => [t.path, p.title, p.body, p.base.trim(), p.draft ? "1" : ""]);

