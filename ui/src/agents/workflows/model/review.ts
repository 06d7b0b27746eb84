// The diff review's comments, the message they make and the sessions it can go to; and text
// made safe to paste into a terminal.
import { collapse, cut } from "./plan";

export interface ReviewTarget {
  hostId: string;
  path: string;
  worktreeId?: string;
  agentSessionId?: string;
  label: string;
}

export interface LineComment {
  id: string;
  path: string;
  line: number;
  side: "old" | "new";
  code: string;
  text: string;
}

export const REVIEW_CLOSING = "Please address these comments.";

export function reviewMessage(comments: LineComment[], overall: string, label: string): string {
  const out: string[] = ["Review comments on your changes" + (label ? " in " + label : "") + ":"];
  const files: string[] = [];
  for (const c of comments) if (!files.includes(c.path)) files.push(c.path);
  for (const path of files) {
    out.push("", path);
    const mine = comments.filter((c) => c.path === path).sort((a, b) => a.line - b.line);
    for (const c of mine) {
      const code = cut(collapse(c.code), 100).replace(/`/g, "'");
      out.push(`- Line ${c.line}${c.side === "old" ? " (removed)" : ""} \`${code}\`: ${cut(collapse(c.text), 2000)}`);
    }
  }
  const over = overall.trim();
  if (over !== "") out.push("", over);
  out.push("", REVIEW_CLOSING);
  return out.join("\n");
}

// --- who the comments can go to ---

export interface SendChoice {
  sessionId: string;
  label: string;
  hasRecord: boolean;
}

export interface OpenAgent {
  sessionId: string;
  name: string;
  cwd?: string;
  sessionLabel: string;
}

const under = (cwd: string | undefined, folder: string) => {
  if (!cwd) return false;
  const f = folder.replace(/\/+$/, "");
  return cwd === f || cwd.startsWith(f + "/");
};

// Agents with an open session: the target's own first, then those in the target folder, then
// the rest; the target's session as a plain terminal when no agent is known there.
export function sendChoices(agents: OpenAgent[], target: { agentSessionId?: string; path: string }, folder: string, targetSessionLabel?: string): SendChoice[] {
  const rank = (a: OpenAgent) => (a.sessionId === target.agentSessionId ? 0 : under(a.cwd, folder) || under(a.cwd, target.path) ? 1 : 2);
  const sorted = agents.map((a, i) => ({ a, i })).sort((x, y) => rank(x.a) - rank(y.a) || x.i - y.i);
  const out: SendChoice[] = sorted.map(({ a }) => ({ sessionId: a.sessionId, label: `${a.name} · ${a.sessionLabel}`, hasRecord: true }));
  if (target.agentSessionId && targetSessionLabel !== undefined && !agents.some((a) => a.sessionId === target.agentSessionId))
    out.push({ sessionId: target.agentSessionId, label: targetSessionLabel + " (terminal)", hasRecord: false });
  return out;
}

// --- text for a terminal ---

// Host text pasted into a terminal: line ends made LF and every control character but tab and
// LF taken out (C0, DEL and C1), so nothing in it can end a bracketed paste or act as a key.
export function cleanForTerminal(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/g, "");
}

const ESC = "\x1b";
export const PASTE_START = ESC + "[200~";
export const PASTE_END = ESC + "[201~";

// What is typed: a bracketed paste while the terminal has the mode on, else one line with each
// run of line breaks as one space.
export function pasteText(text: string, bracketed: boolean): string {
  const clean = cleanForTerminal(text);
  return bracketed ? PASTE_START + clean + PASTE_END : clean.replace(/\n+/g, " ");
}
