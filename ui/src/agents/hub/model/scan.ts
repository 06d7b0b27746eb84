// The agent scan's report read into panes running agents and recent conversations, and the
// lines Resume and Attach type.
import { detectProgram } from "../../model/feed";
import type { AgentKind } from "../../model/profiles";

export const SCAN_BEGIN = "__QVL_AGENTS_BEGIN__";
export const SCAN_END = "__QVL_AGENTS_END__";
export const UNEXPECTED_SCAN = "Unexpected response from the agent scan";
export const UNSAFE_TYPING = "This can't be typed into a terminal safely: it holds control characters.";

export interface ScannedPane {
  tmuxSession: string;
  pane: string;
  kind: AgentKind;
  cwd: string;
  attached: boolean;
  command: string;
}

export interface ScannedConversation {
  kind: "claude" | "codex";
  id: string;
  updatedAt: number;
  cwd?: string;
  title?: string;
}

export interface AgentScan {
  tmuxAvailable: boolean;
  panes: ScannedPane[];
  sessions: ScannedConversation[];
}

const UUID_AT_END = /([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.jsonl$/i;
const CODEX_ID = /^[0-9a-fA-F-]{36}$/;
const TITLE_LIMIT = 160;
const DEPTH = 5;

function field(line: string, key: string): string | undefined {
  const m = new RegExp('"' + key + '"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)"').exec(line);
  if (!m) return undefined;
  try {
    return JSON.parse('"' + m[1] + '"') as string;
  } catch {
    return m[1];
  }
}

function userText(line: string): string | undefined {
  if (/"isMeta"\s*:\s*true/.test(line) || line.includes("tool_result")) return undefined;
  const raw = field(line, "content") ?? field(line, "text") ?? field(line, "message");
  const text = raw?.trim();
  if (!text || text.startsWith("<") || /^caveat:/i.test(text)) return undefined;
  return text.split("\n")[0].slice(0, TITLE_LIMIT);
}

export function parseAgentScan(report: string): AgentScan {
  const at = report.indexOf(SCAN_BEGIN);
  if (at < 0) throw new Error(UNEXPECTED_SCAN);
  let body = report.slice(at + SCAN_BEGIN.length);
  const end = body.indexOf(SCAN_END);
  if (end >= 0) body = body.slice(0, end);
  let tmuxAvailable = false;
  const rawPanes: { session: string; pane: string; pid: string; command: string; attached: boolean; cwd: string }[] = [];
  const commands = new Map<string, string>();
  const children = new Map<string, string[]>();
  const lines = new Map<string, string>();
  const sessions: ScannedConversation[] = [];
  let current: ScannedConversation | null = null;
  for (const line of body.split(/\r?\n/)) {
    const kind = line.slice(0, 2);
    const rest = line.slice(2);
    if (kind === "T|") tmuxAvailable = rest.trim() !== "";
    else if (kind === "P|") {
      const parts = rest.split("|");
      if (parts.length < 6) continue;
      const cwd = parts.pop()!;
      const attached = Number(parts.pop()) > 0;
      const command = parts.pop()!;
      const pid = parts.pop()!;
      const pane = parts.pop()!;
      rawPanes.push({ session: parts.join("|"), pane, pid: pid.trim(), command, attached, cwd });
    } else if (kind === "R|") {
      const m = /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(rest);
      if (!m) continue;
      commands.set(m[1], m[3]);
      const list = children.get(m[2]) ?? [];
      list.push(m[1]);
      children.set(m[2], list);
    } else if (kind === "A|") {
      const m = /^\s*(\d+)\s+(.*)$/.exec(rest);
      if (m) lines.set(m[1], m[2]);
    } else if (kind === "C|" || kind === "X|") {
      const bar = rest.indexOf("|");
      const mtime = Number(bar < 0 ? "" : rest.slice(0, bar));
      const path = bar < 0 ? rest : rest.slice(bar + 1);
      const id = UUID_AT_END.exec(path)?.[1];
      current = null;
      if (!id) continue;
      current = { kind: kind === "C|" ? "claude" : "codex", id, updatedAt: Number.isFinite(mtime) && rest.slice(0, bar).trim() !== "" ? mtime * 1000 : 0 };
      sessions.push(current);
    } else if (!current) continue;
    else if (kind === "c|" || kind === "y|") {
      if (current.cwd === undefined) current.cwd = field(rest, "cwd");
      if (current.title === undefined) current.title = userText(rest);
    } else if (kind === "s|") {
      const summary = field(rest, "summary");
      if (summary !== undefined) current.title = summary.slice(0, TITLE_LIMIT);
    } else if (kind === "x|") {
      if (current.cwd === undefined) current.cwd = field(rest, "cwd");
      const id = field(rest, "id");
      if (id && CODEX_ID.test(id)) current.id = id;
    }
  }
  const agentOf = (pid: string, depth: number): AgentKind | null => {
    const line = lines.get(pid);
    const own = line !== undefined ? detectProgram(line) : null;
    if (own) return own;
    if (depth >= DEPTH) return null;
    for (const child of children.get(pid) ?? []) {
      const k = agentOf(child, depth + 1);
      if (k) return k;
    }
    return null;
  };
  const panes: ScannedPane[] = [];
  for (const p of rawPanes) {
    const kind = detectProgram(p.command) ?? agentOf(p.pid, 0);
    if (kind) panes.push({ tmuxSession: p.session, pane: p.pane, kind, cwd: p.cwd, attached: p.attached, command: p.command });
  }
  for (const s of sessions) {
    if (s.cwd === undefined) delete s.cwd;
    if (s.title === undefined) delete s.title;
  }
  sessions.sort((a, b) => b.updatedAt - a.updatedAt);
  return { tmuxAvailable: tmuxAvailable || rawPanes.length > 0, panes, sessions };
}

export const holdsControl = (text: string) => /[\u0000-\u001f\u007f-\u009f]/.test(text);

export function shellWord(word: string): string {
  return /^[A-Za-z0-9_@%+=:,./~-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
}

export function shellFolder(folder: string): string {
  return folder.startsWith("~/") ? "~/" + (folder.length > 2 ? shellWord(folder.slice(2)) : "") : shellWord(folder);
}

// The line that resumes a conversation, or null when it could not be typed safely.
export function resumeLine(c: Pick<ScannedConversation, "kind" | "id" | "cwd">): string | null {
  if (holdsControl(c.id) || (c.cwd !== undefined && holdsControl(c.cwd))) return null;
  const run = c.kind === "claude" ? "claude --resume " + shellWord(c.id) : "codex resume " + shellWord(c.id);
  return (c.cwd ? "cd " + shellFolder(c.cwd) + " && " : "") + run;
}

// "C-a" as the control character it names; other prefixes give nothing.
export function prefixKey(prefix: string | null | undefined): string {
  const m = /^C-([A-Za-z])$/.exec(prefix ?? "C-b");
  return m ? String.fromCharCode(m[1].toLowerCase().charCodeAt(0) - 96) : "";
}

// The keys that open tmux's command prompt, then the line for it. They go in two writes: tmux
// opens the prompt only after the keys it read with the prefix, so a line in the same read
// would go to the pane. At the prompt ";" parts commands ("\;" would be an argument).
export function selectPaneKeys(pane: string, prefix: string | null | undefined): [string, string] | null {
  const m = /^(\d+)\.(\d+)$/.exec(pane);
  if (!m) return null;
  const key = prefixKey(prefix);
  if (!key) return null;
  return [key + ":", "select-window -t :" + m[1] + " ; select-pane -t :" + m[1] + "." + m[2] + "\r"];
}
