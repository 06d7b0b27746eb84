// How a structured agent reads in the agent hub: its record, the one line of what it is doing,
// and its conversation as hub events; and the text of its process's end.
import type { AgentPrompt, AgentRecord, AgentStatus } from "../../model/records";
import type { AgentKind } from "../../model/profiles";
import type { AcpSessionState } from "./session";

export interface AcpAdapter {
  agent: string;
  name: string;
  argv: string[];
}

export interface AcpMeta {
  id: string;
  hostSessionId: string;
  agent: string;
  name: string;
  hostLabel: string;
  cwd: string;
  startedAt: number;
}

const KINDS: ReadonlySet<string> = new Set(["claude", "codex", "gemini", "grok", "cursor", "opencode", "aider"]);

export function agentStatusOf(state: AcpSessionState): AgentStatus {
  if (state.pending.length > 0) return "needs-approval";
  switch (state.phase) {
    case "ready":
    case "cancelled":
      return "idle";
    default:
      return state.phase;
  }
}

const VERBS: Record<string, string> = {
  read: "Reading",
  edit: "Editing",
  delete: "Deleting",
  move: "Moving",
  search: "Searching",
  execute: "Running",
  think: "Thinking",
  fetch: "Fetching",
};

const ACTIVITY_LIMIT = 160;

// "Run tests" under execute already says what "Running" would.
function toolLine(toolKind: string, title: string): string {
  const verb = VERBS[toolKind];
  if (!verb) return title;
  const first = (title.trim().split(/\s+/)[0] ?? "").toLowerCase();
  if (first.length >= 3 && verb.toLowerCase().startsWith(first)) return title;
  return verb + ": " + title;
}

// The text's last line that is not blank, trimmed, found from the end: a streaming message is
// asked for it on every update.
function lastLine(text: string): string {
  let end = text.length;
  for (;;) {
    const start = text.lastIndexOf("\n", end - 1) + 1;
    const line = text.slice(start, end).trim();
    if (line !== "" || start === 0) return line;
    end = start - 1;
  }
}

export function activityLine(state: AcpSessionState): string | undefined {
  if (state.pending.length > 0) return "Waiting for approval: " + state.pending[0].text;
  if (state.phase === "error" || state.phase === "rate-limited") return state.error;
  const working = state.phase === "working";
  for (let i = state.items.length - 1; i >= 0; i--) {
    const it = state.items[i];
    if (it.kind === "tool") {
      if (!working) continue;
      return it.status === "pending" || it.status === "in_progress" ? toolLine(it.toolKind, it.title) : it.title;
    }
    if (it.kind === "agent") {
      const last = lastLine(it.text);
      if (last) return last.slice(0, ACTIVITY_LIMIT);
      continue;
    }
    if (it.kind === "thought") {
      if (working) return "Thinking";
      continue;
    }
    if (it.kind === "user") return working ? "Thinking" : undefined;
  }
  return undefined;
}

export interface AcpTranscriptEvent {
  at: number;
  role: "user" | "agent" | "tool" | "system";
  text: string;
}

export function transcriptEventsOf(state: AcpSessionState): AcpTranscriptEvent[] {
  const out: AcpTranscriptEvent[] = [];
  for (const it of state.items) {
    switch (it.kind) {
      case "user":
        out.push({ at: it.at, role: "user", text: it.text });
        break;
      case "agent":
        out.push({ at: it.at, role: "agent", text: it.text });
        break;
      case "tool":
        out.push({ at: it.at, role: "tool", text: it.title + " (" + it.status.replace("_", " ") + ")" });
        break;
      case "permission":
        out.push({ at: it.at, role: "system", text: it.answer !== undefined ? it.text + ": " + it.answer : it.text });
        break;
      case "notice":
        out.push({ at: it.at, role: "system", text: it.text });
        break;
    }
  }
  return out;
}

export function toAgentRecord(meta: AcpMeta, state: AcpSessionState): AgentRecord {
  const q = state.pending[0];
  const prompt: AgentPrompt | undefined = q
    ? {
        id: q.id,
        kind: "approval",
        text: q.text,
        ...(q.detail !== undefined ? { detail: q.detail } : {}),
        options: q.options.map((o) => ({ id: o.id, label: o.label, kind: o.kind })),
        createdAt: q.createdAt,
        // A typed reply is taken: it turns the question down and goes to the agent.
        allowText: true,
      }
    : undefined;
  const activity = activityLine(state);
  return {
    sessionId: meta.id,
    kind: (KINDS.has(meta.agent) ? meta.agent : "other") as AgentKind,
    name: meta.name,
    hostLabel: meta.hostLabel,
    status: agentStatusOf(state),
    ...(state.title !== undefined ? { title: state.title } : {}),
    ...(activity !== undefined ? { activity } : {}),
    ...(prompt ? { prompt } : {}),
    cwd: meta.cwd,
    startedAt: meta.startedAt,
    lastActivityAt: state.lastActivityAt,
    source: "acp",
    hostSessionId: meta.hostSessionId,
    plan: state.plan,
  };
}

export function exitText(name: string, code: number | null | undefined, message: string | undefined, logs: readonly string[]): string {
  if (message) return message;
  if (code === 0 || code === null || code === undefined) return name + " exited.";
  return name + " exited with code " + code + (logs.length > 0 ? ": " + logs[logs.length - 1] : "");
}

// "<name> (<argv>)" with the program's folder left out.
export function adapterLabel(a: AcpAdapter): string {
  const [program = "", ...rest] = a.argv;
  const base = program.slice(Math.max(program.lastIndexOf("/"), program.lastIndexOf("\\")) + 1);
  return a.name + " (" + [base, ...rest].join(" ") + ")";
}

export const ADAPTER_INSTALL_HINTS: readonly { agent: string; name: string; command: string }[] = [
  { agent: "claude", name: "Claude Code", command: "npm install -g @agentclientprotocol/claude-agent-acp" },
  { agent: "codex", name: "Codex", command: "npm install -g @agentclientprotocol/codex-acp" },
  { agent: "gemini", name: "Gemini CLI", command: "npm install -g @google/gemini-cli" },
];

export function installHint(found: readonly AcpAdapter[]): string | undefined {
  const have = new Set(found.map((a) => a.agent));
  const missing = ADAPTER_INSTALL_HINTS.filter((h) => !have.has(h.agent));
  return missing.length ? "Not installed here: " + missing.map((h) => h.name + " (" + h.command + ")").join(", ") : undefined;
}

export type BadgeTone = "success" | "warning" | "danger" | "neutral";

export function statusBadge(state: AcpSessionState): { label: string; tone: BadgeTone; pulse: boolean } {
  if (state.pending.length > 0) return { label: "Needs you", tone: "warning", pulse: false };
  switch (state.phase) {
    case "starting":
      return { label: "Starting", tone: "neutral", pulse: true };
    case "ready":
      return { label: "Ready", tone: "success", pulse: false };
    case "working":
      return { label: "Working", tone: "success", pulse: true };
    case "done":
      return { label: "Done", tone: "success", pulse: false };
    case "cancelled":
      return { label: "Stopped", tone: "neutral", pulse: false };
    case "error":
      return { label: "Error", tone: "danger", pulse: false };
    case "rate-limited":
      return { label: "Usage limit", tone: "warning", pulse: false };
    case "exited":
      return { label: "Exited", tone: "neutral", pulse: false };
  }
}

// An agent's text cut at code fences: odd pieces are code, the rest trimmed paragraphs.
export function splitFences(text: string): { code: boolean; text: string }[] {
  if (!text.includes("```")) {
    const t = text.trim();
    return t === "" ? [] : [{ code: false, text: t }];
  }
  const pieces = text.split(/```[A-Za-z0-9_+-]*\n?/);
  const out: { code: boolean; text: string }[] = [];
  pieces.forEach((p, i) => {
    const code = i % 2 === 1;
    const t = code ? p.replace(/\n$/, "") : p.trim();
    if (t !== "") out.push({ code, text: t });
  });
  return out;
}

// Long text cut into pieces for display, after a line feed where one is near: a message that
// keeps growing then changes only its last piece on screen. A piece once full never changes.
export function textPieces(text: string, max = 2000): string[] {
  if (text.length <= max) return [text];
  const out: string[] = [];
  let i = 0;
  while (i < text.length) {
    let end = Math.min(text.length, i + max);
    if (end < text.length) {
      // Only the piece's second half is looked at, so a text without line feeds costs no more.
      const from = i + Math.floor(max / 2);
      const nl = text.slice(from, end).lastIndexOf("\n");
      if (nl >= 0) end = from + nl + 1;
    }
    out.push(text.slice(i, end));
    i = end;
  }
  return out;
}
