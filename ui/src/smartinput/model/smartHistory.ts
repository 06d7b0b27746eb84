// What smart input remembers of the commands a user ran, per host, and the suggestions drawn
// from it: completions of the typed text and the command that usually comes next.

export const SMART_HISTORY_KEY = "quenvel_smart_history_v1";
export const COMMANDS_KEPT = 500;
export const HOSTS_KEPT = 40;
export const COMMAND_MAX = 500;
export const HISTORY_ITEMS = 6;

export interface HostHistory {
  updatedAt: number;
  commands: string[];
}

export type SmartHistory = Record<string, HostHistory>;

export interface Suggestion {
  kind: "history" | "snippet" | "path";
  label: string;
  insert: string;
  detail?: string;
}

interface HostLike {
  host?: unknown;
  username?: unknown;
  isLocalFolder?: unknown;
}

const LOCAL_HOSTS = new Set(["", "localhost", "127.0.0.1"]);

export function hostKeyOf(s: HostLike): string {
  const host = typeof s.host === "string" ? s.host.trim() : "";
  if (s.isLocalFolder === true || LOCAL_HOSTS.has(host.toLowerCase())) return "local";
  const user = typeof s.username === "string" ? s.username.trim() : "";
  return (user ? user + "@" + host : host).toLowerCase();
}

// A stored object read leniently: what is not a list of texts is dropped.
export function readSmartHistory(raw: string | null): SmartHistory {
  if (!raw) return {};
  try {
    const v: unknown = JSON.parse(raw);
    if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
    const out: SmartHistory = {};
    for (const [k, h] of Object.entries(v as Record<string, unknown>)) {
      const commands = (h as { commands?: unknown })?.commands;
      if (!Array.isArray(commands)) continue;
      const at = (h as { updatedAt?: unknown }).updatedAt;
      out[k] = { updatedAt: typeof at === "number" ? at : 0, commands: commands.filter((c): c is string => typeof c === "string").slice(-COMMANDS_KEPT) };
    }
    return out;
  } catch {
    return {};
  }
}

export function shouldRemember(command: string, isSecret: (text: string) => boolean): boolean {
  return command !== "" && !/^\s/.test(command) && command.length <= COMMAND_MAX && !isSecret(command);
}

// The history with the command moved to the end of its host's list; null when it is not kept.
export function remembered(history: SmartHistory, key: string, command: string, now: number, isSecret: (text: string) => boolean): SmartHistory | null {
  if (!shouldRemember(command, isSecret)) return null;
  const c = command.trim();
  const old = history[key]?.commands ?? [];
  const next: SmartHistory = { ...history, [key]: { updatedAt: now, commands: [...old.filter((x) => x !== c), c].slice(-COMMANDS_KEPT) } };
  const keys = Object.keys(next);
  if (keys.length > HOSTS_KEPT) {
    keys.sort((a, b) => next[a].updatedAt - next[b].updatedAt);
    for (const k of keys.slice(0, keys.length - HOSTS_KEPT)) delete next[k];
  }
  return next;
}

// Oldest to newest: the imported library, the host's smart history, the session's own history.
export function candidatesOf(library: readonly string[], host: readonly string[], session: readonly string[]): string[] {
  return [...library, ...host, ...session];
}

export interface SnippetLike {
  title: string;
  launchCommand?: string;
}

export function historySuggestions(candidates: readonly string[], snippets: readonly SnippetLike[], typed: string, max = HISTORY_ITEMS): Suggestion[] {
  if (typed.trim().length < 2) return [];
  const out: Suggestion[] = [];
  const taken = new Set<string>();
  const fits = (c: string) => c.length > typed.length && c.startsWith(typed) && !c.includes("\n") && !taken.has(c);
  for (let i = candidates.length - 1; i >= 0 && out.length < max; i--) {
    const c = candidates[i];
    if (!fits(c)) continue;
    taken.add(c);
    out.push({ kind: "history", label: c, insert: c.slice(typed.length) });
  }
  for (const s of snippets) {
    if (out.length >= max) break;
    const c = (s.launchCommand ?? "").trim();
    if (!fits(c)) continue;
    taken.add(c);
    out.push({ kind: "snippet", label: c, insert: c.slice(typed.length), detail: s.title });
  }
  return out;
}

// What most often came right after the command; a tie goes to the one seen last.
export function nextCommandSuggestion(candidates: readonly string[], finished: string): string | null {
  const counts = new Map<string, { n: number; last: number }>();
  for (let i = 0; i + 1 < candidates.length; i++) {
    if (candidates[i] !== finished) continue;
    const next = candidates[i + 1];
    if (next === "" || next === finished || next.includes("\n")) continue;
    const c = counts.get(next);
    counts.set(next, { n: (c?.n ?? 0) + 1, last: i + 1 });
  }
  let best: string | null = null;
  let top = { n: 0, last: -1 };
  for (const [cmd, c] of counts) {
    if (c.n > top.n || (c.n === top.n && c.last > top.last)) {
      best = cmd;
      top = c;
    }
  }
  return best;
}
