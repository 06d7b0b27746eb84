// The agent records the hub shows: their statuses with labels and tones, prompts with ids,
// conversations, and the counts of agents that need the user.
import type { AgentStatus } from "./classify";
import type { AgentKind, PromptKind, OptionKind } from "./profiles";

export type { AgentStatus } from "./classify";
export type Tone = "success" | "warning" | "danger" | "neutral";

export interface StatusInfo {
  label: string;
  tone: Tone;
  live: boolean;
  needsYou: boolean;
}

export const STATUS_INFO: Record<AgentStatus, StatusInfo> = {
  starting: { label: "Starting", tone: "success", live: true, needsYou: false },
  working: { label: "Working", tone: "success", live: true, needsYou: false },
  "needs-input": { label: "Needs input", tone: "warning", live: false, needsYou: true },
  "needs-approval": { label: "Needs approval", tone: "warning", live: false, needsYou: true },
  idle: { label: "Waiting", tone: "neutral", live: false, needsYou: false },
  done: { label: "Done", tone: "success", live: false, needsYou: false },
  error: { label: "Error", tone: "danger", live: false, needsYou: true },
  "rate-limited": { label: "Usage limit", tone: "warning", live: false, needsYou: true },
  exited: { label: "Exited", tone: "neutral", live: false, needsYou: false },
};

export const ATTENTION: ReadonlySet<AgentStatus> = new Set(["needs-input", "needs-approval", "error", "rate-limited"]);
export const ALERTABLE: readonly AgentStatus[] = ["needs-approval", "needs-input", "error", "rate-limited", "done", "exited"];

export interface AgentPromptOption {
  id: string;
  label: string;
  kind: OptionKind;
  keys?: string;
}

export interface AgentPrompt {
  id: string;
  createdAt: number;
  kind: PromptKind;
  text: string;
  detail?: string;
  detailIncomplete?: boolean;
  options: AgentPromptOption[];
  allowText: boolean;
}

export interface AgentRecord {
  sessionId: string;
  kind: AgentKind;
  name: string;
  hostLabel: string;
  status: AgentStatus;
  title?: string;
  activity?: string;
  prompt?: AgentPrompt;
  cwd?: string;
  startedAt: number;
  lastActivityAt: number;
  source: "terminal" | "acp";
  exact?: boolean;
  hostSessionId?: string;
  plan?: unknown[];
}

export type EventRole = "user" | "agent" | "tool" | "system" | "output";

export interface TranscriptEvent {
  id?: string;
  at: number;
  role: Exclude<EventRole, "output">;
  text: string;
  detail?: string;
  source: "terminal" | "acp";
}

export interface AgentTranscript {
  id: string;
  sessionId: string;
  kind: AgentKind;
  name: string;
  hostLabel: string;
  title?: string;
  cwd?: string;
  startedAt: number;
  updatedAt: number;
  events: TranscriptEvent[];
}

export function promptId(now: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return "p-" + now.toString(36) + "-" + tail;
}

export const needsYou = (r: Pick<AgentRecord, "status">) => ATTENTION.has(r.status);

export function needsYouCount(records: Iterable<AgentRecord>): number {
  let n = 0;
  for (const r of records) if (needsYou(r)) n++;
  return n;
}

export function needsYouByHost(records: Iterable<AgentRecord>, hostOf: (sessionId: string) => string | undefined): Record<string, number> {
  const out: Record<string, number> = {};
  for (const r of records) {
    if (!needsYou(r)) continue;
    const host = hostOf(r.hostSessionId ?? r.sessionId);
    if (host) out[host] = (out[host] ?? 0) + 1;
  }
  return out;
}

interface LabelledSession {
  name: string;
  customName?: string;
  isLocalFolder?: boolean;
  protocol?: string;
  host?: string;
  username?: string;
}

export function hostLabel(s: LabelledSession | undefined): string {
  if (!s) return "";
  if (s.customName) return s.customName;
  if (s.isLocalFolder || (s.protocol && s.protocol !== "ssh") || !s.host) return s.name;
  return (s.username ? s.username + "@" : "") + s.host;
}

export const firstLine = (text: string, n = 120): string => {
  const line = text.split("\n")[0];
  return line.length > n ? line.slice(0, n - 1) + "…" : line;
};
