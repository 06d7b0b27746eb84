// Viruz's messages and saved chats: the greeting, the history a model is sent, the preparation
// of a request's messages, and the cleaning of a chat for saving and export.
import type { RiskAssessment } from "./commandRisk";

export interface ZuzizAttachment {
  label: string;
  text: string;
  image?: { path: string; mimeType: string };
}

export type BlockStatus = "pending" | "running" | "completed" | "failed" | "timeout" | "skipped";

export interface CommandBlock {
  id: string;
  command: string;
  language: string;
  targetHost: string;
  targetSessionId?: string;
  status: BlockStatus;
  risk?: RiskAssessment;
  crossSession?: boolean;
  autoRunNote?: string;
  output?: string;
  exitCode?: number | null;
  durationMs?: number;
  note?: string;
  isOutputExpanded?: boolean;
}

export interface ReplyTokens {
  input: number;
  output: number;
  cached?: number;
  usd?: number;
}

export interface ZuzizMessage {
  id: string;
  role: "user" | "assistant" | "system";
  content: string;
  timestamp: number;
  attachment?: ZuzizAttachment;
  redactedCount?: number;
  commands?: CommandBlock[];
  isStreaming?: boolean;
  modelName?: string;
  tokens?: ReplyTokens;
  isError?: boolean;
  rateLimited?: boolean;
}

export interface ZuzizTask {
  id: string;
  title: string;
  timestamp: number;
  messages: ZuzizMessage[];
}

export const WELCOME_ID = "welcome";
export const GREETING_TEXT = [
  "**Viruz** helps with the terminal session that is active when you send a message.",
  "",
  "- Choose an **AI model** (Claude, Gemini, OpenAI, Grok, Ollama or a custom endpoint) in the model menu and add its API key in settings. Commands the AI suggests appear as steps; the real output is shown after they run.",
  "- Or use **Built-in Playbooks** (not AI): fixed diagnostic commands for topics like disk, memory, ports, docker and logs.",
  "- Use **+** to attach the active terminal's recent output as context.",
  "",
  "In **Confirm** mode (default) nothing runs until you press **Run**.",
].join("\n");
export const GREETING: ZuzizMessage = { id: WELCOME_ID, role: "assistant", content: GREETING_TEXT, timestamp: 0 };

export const ONLY_ATTACHMENT_TEXT = "Please look at the attached terminal output.";
export const RESULTS_PREFIX = "Results of commands I ran from your previous reply:";
export const SKIPPED_RESULT = "(not run — skipped by the user)";
export const STOPPED_TRACKING = "Viruz stopped tracking this command before it finished.";
export const NOTHING_TO_SEND = "Nothing to send.";
export const OUTPUT_TAIL = 4_000;
export const TITLE_LENGTH = 60;
export const MAX_TASKS = 50;

export const base36 = (n: number) =>
  Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export const newTaskId = (now = Date.now()) => "task-" + now + "-" + base36(4);
export const blockId = (replyMs: number, index: number) => "cmd-" + replyMs + "-" + index + "-" + base36(4);

export interface ImageData {
  mimeType: string;
  data: string;
}
export interface HistoryMessage {
  role: "user" | "assistant";
  content: string;
  images?: ImageData[];
}

const tail = (s: string | undefined) => (s ?? "").slice(-OUTPUT_TAIL);

function renderResult(b: CommandBlock): string {
  let status: string;
  if (b.status === "skipped") status = SKIPPED_RESULT;
  else if (typeof b.exitCode === "number") status = "(exit status " + b.exitCode + ")";
  else status = "(" + (b.note || "no exit status") + ")";
  return "$ " + b.command + "\n" + status + "\n```text\n" + tail(b.output) + "\n```";
}

// The messages a model sees, in order.
export function buildHistory(messages: readonly ZuzizMessage[]): HistoryMessage[] {
  const out: HistoryMessage[] = [];
  let waiting = "";
  for (const m of messages) {
    if (m.id === WELCOME_ID || m.role === "system") continue;
    if (m.role === "user") {
      let content = m.content;
      if (m.attachment) content += '\n\n<attached_context label="' + m.attachment.label + '">\n' + m.attachment.text + "\n</attached_context>";
      if (waiting) {
        content = RESULTS_PREFIX + "\n" + waiting + "\n\n" + content;
        waiting = "";
      }
      out.push({ role: "user", content });
    } else if (!m.isError && !m.isStreaming && m.content.trim() !== "") {
      out.push({ role: "assistant", content: m.content });
      waiting = (m.commands ?? [])
        .filter((b) => b.status !== "pending" && b.status !== "running")
        .map(renderResult)
        .join("\n\n");
    }
  }
  while (out.length > 0 && out[0].role !== "user") out.shift();
  return out;
}

// Inside a request: blank messages dropped, leading replies dropped, same roles merged, all redacted.
export function prepareMessages(messages: readonly HistoryMessage[], redact: (text: string) => string): HistoryMessage[] {
  const kept = messages.filter((m) => m.content.trim() !== "" || (m.images?.length ?? 0) > 0);
  while (kept.length > 0 && kept[0].role !== "user") kept.shift();
  const out: HistoryMessage[] = [];
  for (const m of kept) {
    const last = out[out.length - 1];
    if (last && last.role === m.role) {
      last.content = last.content + "\n\n" + m.content;
      const images = [...(last.images ?? []), ...(m.images ?? [])];
      if (images.length) last.images = images;
    } else out.push({ ...m, ...(m.images ? { images: [...m.images] } : {}) });
  }
  if (out.length === 0) throw new Error(NOTHING_TO_SEND);
  return out.map((m) => ({ ...m, content: redact(m.content) }));
}

function cleanBlock(b: CommandBlock): CommandBlock {
  const out: CommandBlock = { ...b, isOutputExpanded: false };
  if (b.output !== undefined) out.output = tail(b.output);
  if (b.status === "running") Object.assign(out, { status: "timeout", exitCode: null, note: STOPPED_TRACKING });
  return out;
}

// For saving and export: no greeting, nothing in flight, outputs and attachments cut to their tails.
export function cleanMessages(messages: readonly ZuzizMessage[]): ZuzizMessage[] {
  return messages
    .filter((m) => m.id !== WELCOME_ID)
    .map((m) => {
      const out: ZuzizMessage = { ...m, isStreaming: false };
      if (m.attachment) out.attachment = { ...m.attachment, text: tail(m.attachment.text) };
      if (m.commands) out.commands = m.commands.map(cleanBlock);
      return out;
    });
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A damaged state file must not break the page: only well-formed user and assistant messages stay.
export function loadTasks(stored: unknown): ZuzizTask[] {
  if (!Array.isArray(stored)) return [];
  const out: ZuzizTask[] = [];
  for (const t of stored) {
    if (!isObject(t) || typeof t.id !== "string" || typeof t.title !== "string" || !Array.isArray(t.messages)) continue;
    const messages = t.messages.filter(
      (m): m is ZuzizMessage => isObject(m) && (m.role === "user" || m.role === "assistant") && typeof m.content === "string",
    );
    out.push({ id: t.id, title: t.title, timestamp: typeof t.timestamp === "number" ? t.timestamp : 0, messages: cleanMessages(messages) });
    if (out.length === MAX_TASKS) break;
  }
  return out;
}

export function taskTitle(existing: string | undefined, messages: readonly ZuzizMessage[]): string {
  if (existing) return existing;
  const first = messages.find((m) => m.role === "user");
  return first ? first.content.slice(0, TITLE_LENGTH) || "Task" : "Task";
}

// The chat goes first; an older entry with its id goes; at most 50 are kept.
export function withSavedTask(list: readonly ZuzizTask[], task: ZuzizTask): ZuzizTask[] {
  return [task, ...list.filter((t) => t.id !== task.id)].slice(0, MAX_TASKS);
}

export function transcriptFileName(now: Date): string {
  return "quenvel-zuziz-transcript-" + now.toISOString().slice(0, 10) + ".json";
}
