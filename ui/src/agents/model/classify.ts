// What an agent's screen says it is doing: the first rule that applies wins.
import {
  BAR_START, LEADING_SPINNER, anyMatch, cleanRow, inlinePrompt, isBlank, isBoxTop, isRuleRow, keyPrompt, nonBlankIndexes,
  numberedPrompt, profileFor, toolText, type AgentProfile, type ScreenPrompt,
} from "./profiles";
import { detectUsageLimit } from "./usageLimit";

export type AgentStatus = "starting" | "working" | "needs-input" | "needs-approval" | "idle" | "done" | "error" | "rate-limited" | "exited";

export type ScreenRule =
  | "empty" | "numbered-prompt" | "key-prompt" | "working-indicator" | "shell-prompt" | "inline-prompt"
  | "usage-limit" | "error-line" | "input-line" | "recent-output" | "quiet";

export const DECISIVE_RULES: ReadonlySet<ScreenRule> = new Set([
  "numbered-prompt", "key-prompt", "working-indicator", "input-line", "usage-limit", "error-line", "inline-prompt",
]);

export interface ScreenInput {
  lines: string[];
  cursorRow?: number;
  quietMs: number;
  altScreen: boolean;
  now: number;
}

export interface Classification {
  status: AgentStatus;
  prompt?: ScreenPrompt;
  activity?: string;
  inputText?: string;
  contentEnd: number;
  rule: ScreenRule;
}

const PLACEHOLDERS = ["type your message or @path", "ask codex to do anything", "ask me anything", "plan, search, build anything", "implement {feature}", "find and fix a bug", "explain this codebase"];
const SHELL_PROMPT = [
  /(?:^|\s)(?:[\w.-]+@[\w.-]+[^\s]*\s*)?(?:[~/][^\s]*\s*)?[$#%]\s?$/,
  /^PS [A-Z]:\\[^>]*>\s?$/,
  /^[A-Z]:\\[^>]*>\s?$/,
  /[❯➜λ] ?$/,
];
// tmux runs in the alternate screen, so a shell prompt in its pane would never count. Its default
// status line ("[session] 0:bash* 1:vim-") names each window after the program in the foreground
// of its pane and marks the current one "*": a shell named there means the agent has left.
const TMUX_STATUS = /^\[[^\]]+\] /;
const TMUX_CURRENT = /(?:^|\s)\d+:(\S+?)[-#!~MZ]*\*[-#!~MZ]*(?=\s|$)/;
const SHELL_NAMES = /^(?:bash|zsh|fish|sh|dash|ksh|mksh|tcsh|csh|ash|pwsh|nu)$/;
const RECENT_MS = 1500;
const SETTLED_MS = 300;

function isPlaceholder(text: string): boolean {
  return text.startsWith('Try "') || PLACEHOLDERS.some((p) => text.toLowerCase().startsWith(p));
}

export function isInputRow(profile: AgentProfile, lines: string[], i: number): boolean {
  const row = lines[i];
  if (row === undefined) return false;
  if (!profile.inputRow.test(cleanRow(row)) && !profile.inputRow.test(row.trim())) return false;
  if (!profile.inputFramed || BAR_START.test(row)) return true;
  for (let j = i - 1; j >= 0; j--) if (!isBlank(lines[j])) return isRuleRow(lines[j]);
  return false;
}

function findInputRow(profile: AgentProfile, lines: string[], cursorRow: number | undefined): number {
  if (profile.inputAt === "cursor") return cursorRow !== undefined && isInputRow(profile, lines, cursorRow) ? cursorRow : -1;
  const tail = nonBlankIndexes(lines).slice(-8).reverse();
  const input = tail.find((i) => isInputRow(profile, lines, i));
  if (input !== undefined) return input;
  return tail.find((i) => anyMatch(profile.idleHints, cleanRow(lines[i]))) ?? -1;
}

function inputTextOf(profile: AgentProfile, row: string): string | undefined {
  for (const candidate of [cleanRow(row), row.trim()]) {
    const m = profile.inputRow.exec(candidate);
    if (!m) continue;
    const text = candidate.slice(m.index + m[0].length).trim();
    return text === "" || isPlaceholder(text) ? undefined : text;
  }
  return undefined;
}

export function tmuxShowsShell(lines: string[], filled: number[]): boolean {
  for (const i of new Set([filled[0], filled[filled.length - 1]])) {
    const row = lines[i]?.trim() ?? "";
    const name = TMUX_STATUS.test(row) ? TMUX_CURRENT.exec(row.replace(TMUX_STATUS, " "))?.[1] : undefined;
    if (name !== undefined) return SHELL_NAMES.test(name);
  }
  return false;
}

const cut = (text: string, n: number) => (text.length > n ? text.slice(0, n) : text);

function workingActivity(profile: AgentProfile, lines: string[], row: number): string | undefined {
  for (let i = row - 1; i >= 0 && i >= row - 30; i--) {
    const c = cleanRow(lines[i]);
    if (profile.userLine?.test(c)) break;
    const tool = toolText(profile, c);
    if (tool) return tool;
  }
  const text = cleanRow(lines[row])
    .replace(LEADING_SPINNER, "")
    .replace(/[(（].*$/s, "")
    .replace(/\s*[·•∙]\s*(?:esc|ctrl).*$/i, "")
    .trim();
  return text === "" ? undefined : text;
}

export function classifyScreen(kind: string | null | undefined, input: ScreenInput): Classification {
  const profile = profileFor(kind);
  const { lines, cursorRow, quietMs, altScreen, now } = input;
  const filled = nonBlankIndexes(lines);
  if (filled.length === 0) return { status: quietMs < RECENT_MS ? "working" : "idle", contentEnd: 0, rule: "empty" };
  const lastFilled = filled[filled.length - 1];

  const numbered = numberedPrompt(profile, lines);
  if (numbered) {
    const { prompt, top } = numbered;
    return { status: prompt.kind === "approval" ? "needs-approval" : "needs-input", prompt, activity: prompt.text, contentEnd: top, rule: "numbered-prompt" };
  }

  const key = keyPrompt(profile, lines);
  if (key) {
    return { status: key.prompt.kind === "approval" ? "needs-approval" : "needs-input", prompt: key.prompt, activity: key.prompt.text, contentEnd: key.row, rule: "key-prompt" };
  }

  const inputRow = findInputRow(profile, lines, cursorRow);
  const working = filled.slice(-10).reverse().find((i) => anyMatch(profile.working, cleanRow(lines[i])));
  if (working !== undefined) {
    const out: Classification = { status: "working", contentEnd: working, rule: "working-indicator" };
    const activity = workingActivity(profile, lines, working);
    if (activity) out.activity = activity;
    const typed = inputRow >= 0 ? inputTextOf(profile, lines[inputRow]) : undefined;
    if (typed) out.inputText = typed;
    return out;
  }

  const current = cursorRow !== undefined && !isBlank(lines[cursorRow]) ? cursorRow : lastFilled;
  const currentRow = lines[current].replace(/\s+$/, "");
  if ((!altScreen || tmuxShowsShell(lines, filled)) && quietMs >= SETTLED_MS && SHELL_PROMPT.some((p) => p.test(currentRow)) && !isInputRow(profile, lines, current) && !BAR_START.test(currentRow)) {
    return { status: "exited", contentEnd: current, rule: "shell-prompt" };
  }

  if (quietMs >= SETTLED_MS) {
    const inline = inlinePrompt(lines[current]);
    if (inline) {
      return { status: inline.kind === "approval" ? "needs-approval" : "needs-input", prompt: inline, activity: inline.text, contentEnd: current, rule: "inline-prompt" };
    }
  }

  const limit = detectUsageLimit(filled.slice(-12).map((i) => cleanRow(lines[i])).join("\n"), now);
  if (limit) return { status: "rate-limited", activity: limit.message, contentEnd: lastFilled + 1, rule: "usage-limit" };

  if (inputRow >= 0) {
    let top = inputRow;
    if (profile.inputAt !== "cursor") {
      for (let i = inputRow - 1; i >= 0 && i >= inputRow - 6; i--) {
        if (isRuleRow(lines[i]) || isBoxTop(lines[i])) {
          top = i;
          break;
        }
      }
    }
    let above = top - 1;
    while (above >= 0 && isBlank(lines[above])) above--;
    if (above >= 0) {
      const line = cleanRow(lines[above]).replace(/^[⏺●⎿]\s*/, "");
      if (anyMatch(profile.error, line)) return { status: "error", activity: cut(line, 200), contentEnd: top, rule: "error-line" };
    }
    const out: Classification = { status: "idle", contentEnd: top, rule: "input-line" };
    const typed = inputTextOf(profile, lines[inputRow]);
    if (typed) out.inputText = typed;
    return out;
  }

  if (quietMs < RECENT_MS) return { status: "working", contentEnd: current, rule: "recent-output" };
  return { status: "idle", contentEnd: current + 1, rule: "quiet" };
}
