// What a structured agent's session looks like to the page: the conversation, tools, plan and
// open questions, rebuilt as a new value from each update the agent sends.
import { isPlainObject } from "./rpc";

export type AcpPhase = "starting" | "ready" | "working" | "done" | "cancelled" | "error" | "rate-limited" | "exited";
export type ToolStatus = "pending" | "in_progress" | "completed" | "failed";
export type QuestionOptionKind = "allow" | "allow-always" | "deny" | "other";

export type ToolContent =
  | { kind: "text"; text: string }
  | { kind: "diff"; text: string; path: string; added: number; removed: number }
  | { kind: "terminal"; text: string };

export type AcpItem =
  | { kind: "user"; id: string; at: number; text: string }
  | { kind: "agent"; id: string; at: number; text: string; messageId?: string }
  | { kind: "thought"; id: string; at: number; text: string; messageId?: string }
  | { kind: "tool"; id: string; at: number; title: string; toolKind: string; status: string; content: ToolContent[]; locations: string[] }
  | { kind: "permission"; id: string; at: number; text: string; detail?: string; answer?: string }
  | { kind: "notice"; id: string; at: number; text: string; tone: "info" | "error" };

export type ChunkKind = "user" | "agent" | "thought";
export type ToolItem = Extract<AcpItem, { kind: "tool" }>;

export interface PlanEntry {
  content?: unknown;
  status?: unknown;
  [key: string]: unknown;
}

export interface AcpQuestionOption {
  id: string;
  label: string;
  kind: QuestionOptionKind;
}

export interface AcpQuestion {
  id: string;
  origin: "permission" | "file";
  text: string;
  detail?: string;
  options: AcpQuestionOption[];
  createdAt: number;
}

export interface AcpSessionState {
  phase: AcpPhase;
  items: AcpItem[];
  plan: PlanEntry[];
  commands: unknown[];
  pending: AcpQuestion[];
  queued: string[];
  lastActivityAt: number;
  title?: string;
  error?: string;
  modeId?: string;
}

export const initialSessionState = (now: number): AcpSessionState => ({
  phase: "starting",
  items: [],
  plan: [],
  commands: [],
  pending: [],
  queued: [],
  lastActivityAt: now,
});

// Item numbers are shared by every agent of the page, so ids never repeat across agents.
let itemCounter = 0;
export const nextItemNumber = (): number => ++itemCounter;

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export function contentText(block: unknown): string {
  if (!isPlainObject(block)) return "";
  switch (block.type) {
    case "text":
      return typeof block.text === "string" ? block.text : "";
    case "resource_link":
      return text(block.title) ?? text(block.name) ?? text(block.uri) ?? "";
    case "resource": {
      const r = isPlainObject(block.resource) ? block.resource : {};
      return typeof r.text === "string" ? r.text : (text(r.uri) ?? "");
    }
    case "image":
      return "[image]";
    case "audio":
      return "[audio]";
    default:
      return "";
  }
}

const CHUNK_PREFIX: Record<ChunkKind, string> = { user: "u-", agent: "a-", thought: "t-" };

// Chunks of one message join its item; a new message (or another kind) starts a new one.
export function appendChunk(items: AcpItem[], kind: ChunkKind, chunk: string, at: number, messageId?: string): AcpItem[] {
  if (chunk === "") return items;
  const last = items[items.length - 1];
  if (last && last.kind === kind) {
    const lastId = (last as { messageId?: string }).messageId;
    if (kind === "user" || !messageId || !lastId || lastId === messageId) {
      const out = items.slice();
      out[out.length - 1] = { ...last, text: (last as { text: string }).text + chunk } as AcpItem;
      return out;
    }
  }
  const id = CHUNK_PREFIX[kind] + nextItemNumber();
  const item: AcpItem = kind === "user" ? { kind, id, at, text: chunk } : { kind, id, at, text: chunk, ...(messageId ? { messageId } : {}) };
  return [...items, item];
}

export function toolTitle(call: unknown): string {
  const c = isPlainObject(call) ? call : {};
  const raw = isPlainObject(c.rawInput) ? c.rawInput : {};
  return (
    text(c.title) ??
    text(raw.command) ??
    text(raw.cmd) ??
    text(raw.path) ??
    text(raw.file_path) ??
    text(raw.abs_path) ??
    (text(c.kind) && c.kind !== "other" ? (c.kind as string) : undefined) ??
    "Tool call"
  );
}

export const lineCount = (t: unknown): number => (typeof t === "string" && t !== "" ? t.split("\n").length : 0);

export function toolContent(list: unknown): ToolContent[] {
  if (!Array.isArray(list)) return [];
  const out: ToolContent[] = [];
  for (const e of list) {
    if (!isPlainObject(e)) continue;
    if (e.type === "content") out.push({ kind: "text", text: contentText(e.content) });
    else if (e.type === "diff")
      out.push({
        kind: "diff",
        text: typeof e.newText === "string" ? e.newText : "",
        path: typeof e.path === "string" ? e.path : "",
        added: lineCount(e.newText),
        removed: lineCount(e.oldText),
      });
    else if (e.type === "terminal") out.push({ kind: "terminal", text: "Terminal output" });
  }
  return out;
}

export function toolLocations(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  const out: string[] = [];
  for (const l of list) {
    if (!isPlainObject(l) || typeof l.path !== "string" || l.path === "") continue;
    out.push(typeof l.line === "number" ? l.path + ":" + l.line : l.path);
  }
  return out;
}

// The lines under a tool's title in an approval: its command, else its diffs, else where it acts.
export function toolDetail(call: unknown): string | undefined {
  const c = isPlainObject(call) ? call : {};
  const raw = isPlainObject(c.rawInput) ? c.rawInput : {};
  if (typeof raw.command === "string") return raw.command;
  if (typeof raw.cmd === "string") return raw.cmd;
  const diffs = toolContent(c.content).filter((e): e is Extract<ToolContent, { kind: "diff" }> => e.kind === "diff");
  if (diffs.length) return diffs.map((d) => d.path + " (+" + d.added + " -" + d.removed + ")").join("\n");
  const locations = toolLocations(c.locations);
  if (locations.length) return locations.join("\n");
  return undefined;
}

function applyTool(items: AcpItem[], u: Record<string, unknown>, at: number): AcpItem[] | null {
  const id = u.toolCallId;
  if (typeof id !== "string" || id === "") return null;
  const i = items.findIndex((it) => it.kind === "tool" && it.id === id);
  if (i < 0) {
    const item: ToolItem = {
      kind: "tool",
      id,
      at,
      title: toolTitle(u),
      toolKind: text(u.kind) ?? "other",
      status: text(u.status) ?? "pending",
      content: toolContent(u.content),
      locations: toolLocations(u.locations),
    };
    return [...items, item];
  }
  const next = { ...(items[i] as ToolItem) };
  if (text(u.title)) next.title = u.title as string;
  if (text(u.kind)) next.toolKind = u.kind as string;
  if (text(u.status)) next.status = u.status as string;
  if ("content" in u && u.content != null) next.content = toolContent(u.content);
  if ("locations" in u && u.locations != null) next.locations = toolLocations(u.locations);
  const out = items.slice();
  out[i] = next;
  return out;
}

const CHUNK_UPDATES: Record<string, ChunkKind> = { agent_message_chunk: "agent", agent_thought_chunk: "thought", user_message_chunk: "user" };

export interface Chunk {
  kind: ChunkKind;
  text: string;
  messageId?: string;
}

// The update's params when they are the session's update and its update is a chunk.
function updateOf(params: unknown, sessionId: string | null): Record<string, unknown> | null {
  if (!isPlainObject(params)) return null;
  if (sessionId !== null && typeof params.sessionId === "string" && params.sessionId !== sessionId) return null;
  return isPlainObject(params.update) ? params.update : null;
}

function chunkIn(u: Record<string, unknown>): Chunk | null {
  const kind = typeof u.sessionUpdate === "string" ? CHUNK_UPDATES[u.sessionUpdate] : undefined;
  if (!kind) return null;
  const messageId = kind === "user" ? undefined : text(u.messageId);
  return { kind, text: contentText(u.content), ...(messageId ? { messageId } : {}) };
}

// The chunk a session/update notification carries for this session, else null.
export function chunkOf(params: unknown, sessionId: string | null): Chunk | null {
  const u = updateOf(params, sessionId);
  return u ? chunkIn(u) : null;
}

// One session/update notification's params applied to the state; the same state back when it
// changes nothing.
export function applySessionUpdate(state: AcpSessionState, params: unknown, sessionId: string | null, at: number): AcpSessionState {
  const u = updateOf(params, sessionId);
  if (!u) return state;
  const chunk = chunkIn(u);
  if (chunk) return { ...state, items: appendChunk(state.items, chunk.kind, chunk.text, at, chunk.messageId), lastActivityAt: at };
  switch (u.sessionUpdate) {
    case "tool_call":
    case "tool_call_update": {
      const items = applyTool(state.items, u, at);
      return items ? { ...state, items, lastActivityAt: at } : state;
    }
    case "plan":
      return { ...state, plan: Array.isArray(u.entries) ? (u.entries as PlanEntry[]) : [], lastActivityAt: at };
    case "available_commands_update":
      return { ...state, commands: Array.isArray(u.availableCommands) ? u.availableCommands : [], lastActivityAt: at };
    case "current_mode_update":
      return { ...state, modeId: typeof u.currentModeId === "string" ? u.currentModeId : undefined, lastActivityAt: at };
    default:
      return state;
  }
}

export const noticeItem = (textOf: string, tone: "info" | "error", at: number): AcpItem => ({ kind: "notice", id: "n-" + nextItemNumber(), at, text: textOf, tone });
export const userItem = (textOf: string, at: number): AcpItem => ({ kind: "user", id: "u-" + nextItemNumber(), at, text: textOf });
