// The phone bridge's rules: the redacted agents snapshot the phone reads, the digest that binds an
// answer to the question the phone showed, when to publish, the checks a reply from the phone
// passes before it reaches an agent, and the bridge's own record in local storage.
import { sha256 } from "@noble/hashes/sha2.js";
import type { AgentPrompt, AgentRecord } from "../../agents/model/records";
import { LABELS, canonicalJson, toHex, utf8 } from "./encoding";

export const AGENTS_PREFIX = "agents:";
export const REPLY_PREFIX = "agent-reply:";
export const BRIDGE_STATE_KEY = "quenvel_agent_bridge_v1";

export const PUBLISH_CHANGED_MS = 5_000;
export const PUBLISH_ACTIVITY_MS = 60_000;
export const REPLY_MAX_AGE_MS = 600_000;
export const CLOCK_AHEAD_MS = 300_000;
export const REPLY_TEXT_LIMIT = 8_000;
export const POLL_ATTENTION_MS = 3_000;
export const POLL_START_MS = 4_000;
export const POLL_MAX_MS = 30_000;
export const BACKOFF_S = [15, 30, 60, 120, 300] as const;
export const AGENTS_DEBOUNCE_MS = 750;
export const LOG_KEPT = 20;
export const MAX_AGENTS = 40;
export const MAX_OPTIONS = 12;

export const LIMITS = { deviceName: 80, name: 80, hostLabel: 200, title: 200, activity: 300, text: 1_000, label: 200, detail: 2_000 } as const;

const ATTENTION_STATUSES: ReadonlySet<string> = new Set(["needs-input", "needs-approval", "error", "rate-limited"]);
const APPROVAL_KINDS: ReadonlySet<string> = new Set(["allow", "allow-always"]);

export type Redact = (text: string) => string;

// ---- the snapshot ----

export interface PromptOptionSummary {
  id: string;
  label: string;
  kind?: string;
}

export interface PromptSummary {
  id: string;
  kind: string;
  text: string;
  options: PromptOptionSummary[];
  allowText: boolean;
  allowApprove: boolean;
  detail?: string;
}

export interface AgentEntry {
  sessionId: string;
  kind: string;
  name: string;
  hostLabel: string;
  status: string;
  lastActivityAt: number;
  title?: string;
  activity?: string;
  prompt?: PromptSummary;
}

export interface AgentsSnapshot {
  v: 1;
  deviceName: string;
  updatedAt: number;
  agents: AgentEntry[];
}

export function shorten(text: string, limit: number): string {
  const t = text.trim();
  if (t.length <= limit) return t;
  return t.slice(0, limit - 1).trimEnd() + "…";
}

const clean = (text: string | undefined, limit: number, redact: Redact) => shorten(redact(text ?? ""), limit);

// Line by line, so one secret does not hide the rest; a line as long as the longest is where the
// agent wrapped, so it is tried together with the next one.
export function redactDetail(detail: string, redact: Redact): string {
  const lines = detail.split("\n");
  const longest = Math.max(...lines.map((l) => l.length));
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.length === longest && i + 1 < lines.length) {
      const next = lines[i + 1];
      const joined = redact(line + next);
      if (joined !== redact(line) + redact(next)) {
        out.push(joined);
        i++;
        continue;
      }
    }
    out.push(redact(line));
  }
  return out.join("\n");
}

export interface SummaryResult {
  summary: PromptSummary;
  shownInFull: boolean;
}

export function promptSummary(prompt: AgentPrompt, redact: Redact): SummaryResult {
  const redacted = prompt.detail ? redactDetail(prompt.detail, redact) : "";
  const detail = shorten(redacted, LIMITS.detail);
  const shownInFull = detail !== "" && !prompt.detailIncomplete && detail === redacted.trim();
  const options = prompt.options.slice(0, MAX_OPTIONS).map((o) => ({ id: o.id, label: clean(o.label, LIMITS.label, redact), ...(o.kind ? { kind: o.kind } : {}) }));
  const summary: PromptSummary = {
    id: prompt.id,
    kind: prompt.kind,
    text: clean(prompt.text, LIMITS.text, redact),
    options,
    allowText: prompt.allowText || prompt.options.length === 0,
    allowApprove: !(prompt.kind === "approval" && !shownInFull),
    ...(detail ? { detail } : {}),
  };
  return { summary, shownInFull };
}

export function promptDigest(s: Pick<PromptSummary, "id" | "kind" | "text" | "detail" | "options">): string {
  const body = canonicalJson({ id: s.id, kind: s.kind, text: s.text, detail: s.detail ?? "", options: s.options.map((o) => [o.id, o.label]) });
  return toHex(sha256(utf8(LABELS.promptDigest + "\n" + body))).slice(0, 32);
}

// The most recently started agents, in start order.
export function latestAgents(records: Iterable<AgentRecord>): AgentRecord[] {
  const sorted = [...records].sort((a, b) => a.startedAt - b.startedAt || (a.sessionId < b.sessionId ? -1 : a.sessionId > b.sessionId ? 1 : 0));
  return sorted.slice(-MAX_AGENTS);
}

export function agentEntry(r: AgentRecord, redact: Redact): AgentEntry {
  const title = clean(r.title, LIMITS.title, redact);
  const activity = clean(r.activity, LIMITS.activity, redact);
  return {
    sessionId: r.sessionId,
    kind: r.kind,
    name: clean(r.name, LIMITS.name, redact),
    hostLabel: clean(r.hostLabel, LIMITS.hostLabel, redact),
    status: r.status,
    lastActivityAt: r.lastActivityAt,
    ...(title ? { title } : {}),
    ...(activity ? { activity } : {}),
    ...(r.prompt ? { prompt: promptSummary(r.prompt, redact).summary } : {}),
  };
}

export function agentsSnapshot(records: Iterable<AgentRecord>, deviceName: string, now: number, redact: Redact): AgentsSnapshot {
  return { v: 1, deviceName: clean(deviceName, LIMITS.deviceName, redact), updatedAt: now, agents: latestAgents(records).map((r) => agentEntry(r, redact)) };
}

export const needsAttention = (a: Pick<AgentEntry, "prompt" | "status">) => !!a.prompt || ATTENTION_STATUSES.has(a.status);

export function attentionKeys(s: AgentsSnapshot): Set<string> {
  const keys = new Set<string>();
  for (const a of s.agents) {
    if (a.prompt) keys.add(a.sessionId + "|p:" + a.prompt.id);
    if (ATTENTION_STATUSES.has(a.status)) keys.add(a.sessionId + "|s:" + a.status);
  }
  return keys;
}

// ---- publishing ----

export interface Published {
  snapshot: AgentsSnapshot;
  at: number;
}

export type PublishPlan = { kind: "now" } | { kind: "none" } | { kind: "at"; at: number };

const content = (s: AgentsSnapshot) => canonicalJson({ deviceName: s.deviceName, agents: s.agents });
const withoutTimes = (s: AgentsSnapshot) => canonicalJson({ deviceName: s.deviceName, agents: s.agents.map((a) => ({ ...a, lastActivityAt: 0 })) });

export function publishPlan(last: Published | null, next: AgentsSnapshot): PublishPlan {
  if (!last) return { kind: "now" };
  if (content(last.snapshot) === content(next)) return { kind: "none" };
  const before = attentionKeys(last.snapshot);
  for (const k of attentionKeys(next)) if (!before.has(k)) return { kind: "now" };
  const onlyTimes = withoutTimes(last.snapshot) === withoutTimes(next);
  return { kind: "at", at: last.at + (onlyTimes ? PUBLISH_ACTIVITY_MS : PUBLISH_CHANGED_MS) };
}

// Whether the plan has the snapshot go out at `now`.
export const dueNow = (plan: PublishPlan, now: number) => plan.kind === "now" || (plan.kind === "at" && plan.at <= now);

export const backoffMs = (failures: number) => BACKOFF_S[Math.min(Math.max(failures, 1), BACKOFF_S.length) - 1] * 1000;

export const grownInterval = (ms: number) => Math.min(POLL_MAX_MS, ms * 1.5);

// ---- replies ----

// Line ends to LF, control characters out (tab and line feed stay), trimmed, capped.
export function cleanReplyText(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/g, "")
    .trim()
    .slice(0, REPLY_TEXT_LIMIT);
}

export interface ReplyContext {
  deviceId: string;
  now: number;
  isActiveDevice: (id: string) => boolean;
  agent: (sessionId: string) => AgentRecord | undefined;
  // The summary the phone would have been shown for the agent's current prompt.
  summaryOf: (prompt: AgentPrompt) => SummaryResult;
}

export type ReplyVerdict =
  | { action: "ignore" }
  | { action: "drop"; text: string }
  | { action: "message"; sessionId: string; text: string }
  | { action: "answer"; sessionId: string; promptId: string; answer: { optionId: string } | { text: string } };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string" && v !== "";

export const UNREADABLE_ANSWER = "Dropped an answer from your phone that could not be read.";

export function checkReply(reply: unknown, c: ReplyContext): ReplyVerdict {
  const drop = (text: string): ReplyVerdict => ({ action: "drop", text });
  if (!isObject(reply)) return drop("Dropped a reply from your phone that could not be read.");
  const created = reply.createdAt;
  const timed = typeof created === "number" && Number.isFinite(created);
  if (reply.desktopDeviceId !== c.deviceId) {
    if (!isText(reply.desktopDeviceId)) return drop("Dropped a reply from your phone that named no computer.");
    const old = !timed || c.now - created > REPLY_MAX_AGE_MS;
    if (!c.isActiveDevice(reply.desktopDeviceId) && old) return drop("Removed an old reply from your phone meant for a removed device.");
    return { action: "ignore" };
  }
  if (reply.v !== 1) return drop("Dropped a reply from a newer version of the phone app. Update Quenvel.");
  if (!timed) return drop("Dropped a reply from your phone without a time.");
  if (c.now - created > REPLY_MAX_AGE_MS) return drop("Dropped a reply from your phone that was more than 10 minutes old.");
  if (created - c.now > CLOCK_AHEAD_MS) return drop("Dropped a reply from your phone: its clock is far ahead of this computer's.");
  if (!isText(reply.sessionId)) return drop("Dropped a reply from your phone that named no agent.");
  const agent = c.agent(reply.sessionId);
  if (!agent) return drop("Dropped a reply from your phone: that agent is no longer here.");
  const name = agent.name || "the agent";
  const sessionId = reply.sessionId;

  if ("message" in reply) {
    if (!isText(reply.message) || "promptId" in reply || "answer" in reply) return drop("Dropped a message from your phone that could not be read.");
    const text = cleanReplyText(reply.message);
    if (!text) return drop("Dropped an empty message from your phone.");
    if (agent.status === "exited") return drop("Dropped a message from your phone: " + name + " has exited.");
    if (agent.prompt) return drop("Dropped a message from your phone: " + name + " was waiting on a question.");
    return { action: "message", sessionId, text };
  }

  if (!("promptId" in reply) && !("answer" in reply)) return drop(UNREADABLE_ANSWER);
  if (!isText(reply.promptId) || !isObject(reply.answer)) return drop("Dropped a reply from your phone that could not be read.");
  const prompt = agent.prompt;
  if (!prompt || prompt.id !== reply.promptId) return drop("Dropped an answer from your phone: " + name + " had moved on from that question.");
  if (reply.promptDigest === undefined || reply.promptDigest === null || reply.promptDigest === "") {
    return drop("Dropped an answer from your phone: update the Quenvel app on your phone to answer agents from it.");
  }
  const { summary, shownInFull } = c.summaryOf(prompt);
  if (reply.promptDigest !== promptDigest(summary)) return drop("Dropped an answer from your phone: what " + name + " asks is not what the phone showed. Check it again.");
  const answer = reply.answer;
  if ("optionId" in answer) {
    if (!isText(answer.optionId) || "text" in answer) return drop(UNREADABLE_ANSWER);
    const option = summary.options.find((o) => o.id === answer.optionId);
    if (!option) return drop("Dropped an answer from your phone: " + name + " does not offer that choice.");
    if (APPROVAL_KINDS.has(option.kind ?? "") && !shownInFull) {
      return drop("Dropped an approval from your phone: " + name + "'s request could not be shown in full. Answer it at the computer.");
    }
    return { action: "answer", sessionId, promptId: prompt.id, answer: { optionId: option.id } };
  }
  if (typeof answer.text === "string") {
    const text = cleanReplyText(answer.text);
    if (!text) return drop("Dropped an empty answer from your phone.");
    if (!summary.allowText) return drop("Dropped an answer from your phone: " + name + " only takes one of its choices.");
    return { action: "answer", sessionId, promptId: prompt.id, answer: { text } };
  }
  return drop(UNREADABLE_ANSWER);
}

export function appliedText(kind: "message" | "answer", agent: Pick<AgentRecord, "name" | "hostLabel">): string {
  const who = (agent.name || "the agent") + (agent.hostLabel ? " on " + agent.hostLabel : "");
  return kind === "message" ? "Sent a message from your phone to " + who + "." : "Answered " + who + " from your phone.";
}

// ---- the bridge's record ----

export interface BridgeLogEntry {
  at: number;
  kind: "applied" | "dropped" | "error";
  text: string;
}

export interface BridgeState {
  log: BridgeLogEntry[];
  pendingCleanup?: string;
  // Replies this computer has handled, by key, with their time: a deletion that never reached the
  // mailbox must not have the reply applied again after a restart.
  handled: Record<string, number>;
}

export function readBridgeState(raw: string | null): BridgeState {
  let v: unknown = null;
  try {
    v = JSON.parse(raw ?? "null");
  } catch {
    v = null;
  }
  const o = isObject(v) ? v : {};
  const log = Array.isArray(o.log)
    ? o.log.filter((e): e is BridgeLogEntry => isObject(e) && typeof e.at === "number" && typeof e.text === "string" && ["applied", "dropped", "error"].includes(e.kind as string)).slice(0, LOG_KEPT)
    : [];
  const handled: Record<string, number> = {};
  if (isObject(o.handled)) for (const [k, t] of Object.entries(o.handled)) if (typeof t === "number" && Number.isFinite(t)) handled[k] = t;
  return { log, handled, ...(typeof o.pendingCleanup === "string" ? { pendingCleanup: o.pendingCleanup } : {}) };
}

export function mergeBridgeState(current: BridgeState, patch: Partial<BridgeState>): BridgeState {
  const next: BridgeState = { ...current, ...patch };
  if ("pendingCleanup" in patch && patch.pendingCleanup === undefined) delete next.pendingCleanup;
  next.log = next.log.slice(0, LOG_KEPT);
  return next;
}

export function withLog(log: BridgeLogEntry[], entry: BridgeLogEntry): BridgeLogEntry[] {
  return [entry, ...log].slice(0, LOG_KEPT);
}

export function prunedHandled(handled: Record<string, number>, now: number): Record<string, number> {
  return Object.fromEntries(Object.entries(handled).filter(([, t]) => now - t <= REPLY_MAX_AGE_MS));
}
