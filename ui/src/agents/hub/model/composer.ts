// The prompt composer's rules: the history per agent kind, recalling it with the arrow keys,
// and where inserted selections and paths go.
import type { AgentKind } from "../../model/profiles";

export const HISTORY_KEY = "quenvel.agentHub.promptHistory.v1";
export const HISTORY_KEPT = 50;
export type PromptHistory = Record<string, string[]>;

export function parseHistory(text: string | null): PromptHistory {
  if (!text) return {};
  try {
    const v = JSON.parse(text) as unknown;
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: PromptHistory = {};
    for (const [k, list] of Object.entries(v as Record<string, unknown>))
      if (Array.isArray(list)) out[k] = list.filter((x): x is string => typeof x === "string").slice(0, HISTORY_KEPT);
    return out;
  } catch {
    return {};
  }
}

// `clean` trims and redacts; an empty result is not kept.
export function addToHistory(h: PromptHistory, kind: string, prompt: string, clean: (text: string) => string): PromptHistory {
  const text = clean(prompt.trim());
  if (!text) return h;
  const list = [text, ...(h[kind] ?? []).filter((x) => x !== text)].slice(0, HISTORY_KEPT);
  return { ...h, [kind]: list };
}

// Walking the history: index -1 is the text being written, 0 the newest prompt.
export interface Recall {
  index: number;
  text: string;
}

export function recallOlder(list: readonly string[], index: number): Recall | null {
  if (index + 1 >= list.length) return null;
  return { index: index + 1, text: list[index + 1] };
}

export function recallNewer(list: readonly string[], index: number): Recall | null {
  if (index < 0) return null;
  if (index === 0) return { index: -1, text: "" };
  return { index: index - 1, text: list[index - 1] };
}

export function recentLabel(prompt: string): string {
  return prompt.split("\n")[0].slice(0, 60);
}

export const fencedBlock = (selection: string) => "```\n" + selection.replace(/\s+$/, "") + "\n```\n";

const AT_PATHS: ReadonlySet<AgentKind> = new Set(["claude", "gemini", "codex", "grok", "opencode", "cursor"]);

export const pathInsertion = (kind: AgentKind, path: string) => (AT_PATHS.has(kind) ? "@" : "") + path + " ";

// Puts `piece` at the cursor: a fenced block after text without a closing line break starts on
// a line of its own, other pieces get a space after text that does not end in whitespace.
export function insertAt(text: string, cursor: number, piece: string, fenced: boolean): { text: string; cursor: number } {
  const before = text.slice(0, cursor);
  let lead = "";
  if (before !== "") {
    if (fenced && !before.endsWith("\n")) lead = "\n";
    else if (!fenced && !/\s$/.test(before)) lead = " ";
  }
  const added = lead + piece;
  return { text: before + added + text.slice(cursor), cursor: cursor + added.length };
}
