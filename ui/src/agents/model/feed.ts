// Two readers of an agent's terminal: the activity feed (its scrolling output as user lines,
// agent lines, tool calls and output) and the agent named by a command line.
import { PROFILES, anyMatch, cleanRow, indentOf, isRuleRow, profileFor, toolText, type AgentKind, type AgentProfile } from "./profiles";

export type FeedRole = "user" | "agent" | "output" | "tool";

export interface FeedEntry {
  id: number;
  at: number;
  role: FeedRole;
  text: string;
  detail?: string;
}

type Item =
  | { type: "tool"; text: string; detail?: string }
  | { type: "user" | "agent"; text: string }
  | { type: "text"; text: string; indent: number }
  | { type: "detail"; text: string };

const TEXT_LIMIT = 6000;
const DETAIL_LIMIT = 300;
const ENTRIES_KEPT = 400;
const KEYS_KEPT = 2000;
const SAME_ROLE_WINDOW = 200;
const TOOL_WINDOW = 20;
const GROWING_LINE_MS = 30_000;
const TRAILING_HINT = /\s*\((?:ctrl|shift|alt|esc|tab|cmd)[+\s][^)]*\)\s*$/i;
const ONLY_SYMBOLS = /^[\p{P}\p{S}\s]+$/u;

function parseRows(profile: AgentProfile, rows: string[]): Item[] {
  const items: Item[] = [];
  for (const row of rows) {
    if (isRuleRow(row)) continue;
    const c = cleanRow(row).replace(TRAILING_HINT, "");
    if (c === "" || ONLY_SYMBOLS.test(c) || anyMatch(profile.noise, c)) continue;
    let item: Item | null = null;
    if (/^[⎿└]/.test(c)) {
      const rest = c.slice(1).trim();
      if (rest === "") continue;
      item = { type: "detail", text: rest };
    } else {
      const indent = indentOf(row);
      if (indent <= 2) {
        const tool = toolText(profile, c);
        const user = profile.userLine?.exec(c);
        const agent = profile.agentLine?.exec(c);
        if (tool !== null) item = { type: "tool", text: tool };
        else if (user) item = { type: "user", text: user[1].trim() };
        else if (agent) item = { type: "agent", text: agent[1].trim() };
      }
      if (!item) item = { type: "text", text: c, indent };
    }
    const prev = items[items.length - 1];
    if (item.type === "detail" && prev?.type === "tool" && prev.detail === undefined) prev.detail = item.text.slice(0, DETAIL_LIMIT);
    else items.push(item);
  }
  return items;
}

function keyOf(item: Item): string {
  switch (item.type) {
    case "tool":
      return "o|" + item.text + "|" + (item.detail ?? "");
    case "text":
      return "t|" + item.text;
    case "user":
      return "u|" + item.text;
    case "agent":
      return "a|" + item.text;
    case "detail":
      return "d|" + item.text;
  }
}

export class ActivityFeed {
  readonly entries: FeedEntry[] = [];
  private readonly profile: AgentProfile;
  private readonly kind: AgentKind;
  private readonly keys = new Set<string>();
  private previous = new Set<string>();
  private nextId = 1;

  constructor(kind: AgentKind) {
    this.kind = kind;
    this.profile = profileFor(kind);
  }

  private remember(key: string): void {
    this.keys.delete(key);
    this.keys.add(key);
    if (this.keys.size > KEYS_KEPT) this.keys.delete(this.keys.values().next().value!);
  }

  markSent(text: string): void {
    for (const line of text.split(/\r\n|\r|\n/)) if (line.trim() !== "") this.remember("u|" + line.trim());
  }

  // A line the user sent from the page: remembered and kept with a negative id.
  pushTyped(text: string, detail: string | undefined, now: number): FeedEntry {
    this.markSent(text);
    const entry: FeedEntry = { id: -now, at: now, role: "user", text: text.slice(0, TEXT_LIMIT) };
    if (detail) entry.detail = detail.slice(0, DETAIL_LIMIT);
    this.push(entry);
    return entry;
  }

  private push(entry: FeedEntry): void {
    this.entries.push(entry);
    if (this.entries.length > ENTRIES_KEPT) this.entries.splice(0, this.entries.length - ENTRIES_KEPT);
  }

  private create(role: FeedRole, text: string, now: number, added: FeedEntry[], detail?: string): FeedEntry {
    const entry: FeedEntry = { id: this.nextId++, at: now, role, text: text.slice(0, TEXT_LIMIT) };
    if (detail !== undefined) entry.detail = detail.slice(0, DETAIL_LIMIT);
    this.push(entry);
    added.push(entry);
    return entry;
  }

  update(rows: string[], now: number, settled: boolean): { added: FeedEntry[]; changed: FeedEntry[] } {
    const items = parseRows(this.profile, rows);
    const added: FeedEntry[] = [];
    const changed = new Set<FeedEntry>();
    const screenKeys = new Set(items.map(keyOf));
    const textRole: FeedRole = this.profile.agentLine || this.kind === "other" ? "output" : "agent";
    const touch = (e: FeedEntry) => !added.includes(e) && changed.add(e);
    let anchor: FeedEntry | undefined;
    for (const item of items) {
      const key = keyOf(item);
      if (this.keys.has(key)) {
        if (item.type === "user" || item.type === "agent" || item.type === "tool") {
          const recent = this.entries.slice(-SAME_ROLE_WINDOW);
          for (let i = recent.length - 1; i >= 0; i--) {
            if (recent[i].role === item.type && recent[i].text === item.text) {
              anchor = recent[i];
              break;
            }
          }
        }
        continue;
      }
      if (!settled && !this.previous.has(key)) break;
      this.remember(key);
      const last = this.entries[this.entries.length - 1];
      switch (item.type) {
        case "detail": {
          const target = anchor ?? last;
          if (target?.role === "tool" && target.detail === undefined) {
            target.detail = item.text.slice(0, DETAIL_LIMIT);
            touch(target);
          } else anchor = this.create("output", item.text, now, added);
          break;
        }
        case "text": {
          if (anchor?.role === "tool") {
            if (anchor.detail === undefined) {
              anchor.detail = item.text.slice(0, DETAIL_LIMIT);
              touch(anchor);
            }
          } else if (anchor && (anchor.role === "agent" || anchor.role === "output" || (anchor.role === "user" && item.indent >= 2)) && anchor.text.length < TEXT_LIMIT) {
            anchor.text = (anchor.text + "\n" + item.text).slice(0, TEXT_LIMIT);
            touch(anchor);
          } else anchor = this.create(textRole, item.text, now, added);
          break;
        }
        case "tool": {
          const open = item.detail !== undefined ? this.entries.slice(-TOOL_WINDOW).reverse().find((e) => e.role === "tool" && e.text === item.text && e.detail === undefined) : undefined;
          if (open) {
            open.detail = item.detail;
            touch(open);
            anchor = open;
          } else anchor = this.create("tool", item.text, now, added, item.detail);
          break;
        }
        default: {
          if (last && last.role === item.type && now - last.at < GROWING_LINE_MS && item.text.startsWith(last.text)) {
            last.text = item.text.slice(0, TEXT_LIMIT);
            touch(last);
            anchor = last;
          } else anchor = this.create(item.type, item.text, now, added);
        }
      }
    }
    this.previous = screenKeys;
    return { added, changed: [...changed] };
  }
}

// --- the agent a command line starts ---

const WRAPPERS = new Set(["sudo", "exec", "time", "nohup", "env", "command", "caffeinate", "unbuffer", "stdbuf"]);
const RUNNERS = new Set(["npx", "bunx", "pnpx", "uvx", "pipx"]);
const PACKAGES: [string[], AgentKind][] = [
  [["@anthropic-ai/claude-code"], "claude"],
  [["@openai/codex"], "codex"],
  [["@google/gemini-cli"], "gemini"],
  [["@vibe-kit/grok-cli", "grok-cli"], "grok"],
  [["opencode-ai", "opencode"], "opencode"],
  [["aider-chat", "aider"], "aider"],
  [["cursor-agent"], "cursor"],
];
const VALUE_OPTIONS = new Set(["model", "m", "resume", "r", "config", "c", "profile", "sandbox", "s", "cd", "C", "add-dir", "permission-mode", "output-format"]);
const PROMPT_OPTIONS = new Set(["-p", "--print", "--prompt", "-i", "--message", "-m"]);
const TITLE_LIMIT = 200;

export function splitWords(line: string): string[] {
  const words: string[] = [];
  for (const m of line.matchAll(/"((?:\\.|[^"\\])*)"|'([^']*)'|(\S+)/g)) {
    if (m[1] !== undefined) words.push(m[1].replace(/\\(.)/g, "$1"));
    else words.push(m[2] ?? m[3]);
  }
  return words;
}

export function programKind(word: string): AgentKind | null {
  const base = word.replace(/["']/g, "").split(/[/\\]/).pop()!.replace(/\.(?:exe|cmd|js|mjs|py)$/i, "");
  for (const p of PROFILES) if (p.kind !== "other" && p.programs.test(base)) return p.kind;
  return profileFor("other").programs.test(base) ? "other" : null;
}

function packageKind(name: string): AgentKind | null {
  const bare = name.replace(/(?<=.)@[^/@]*$/, "");
  for (const [names, kind] of PACKAGES) if (names.includes(bare)) return kind;
  return programKind(bare);
}

export interface DetectedCommand {
  kind: AgentKind;
  title?: string;
}

export function detectCommand(line: string): DetectedCommand | null {
  const last = line.split(/&&|\|\||;/).pop()!.trim();
  const words = splitWords(last);
  let i = 0;
  while (i < words.length && (/^[A-Za-z_][A-Za-z0-9_]*=/.test(words[i]) || WRAPPERS.has(words[i]))) i++;
  if (i >= words.length) return null;
  let kind: AgentKind | null;
  const w = words[i];
  const twoWordRunner = (w === "pnpm" && words[i + 1] === "dlx") || (w === "bun" && words[i + 1] === "x");
  if (RUNNERS.has(w) || twoWordRunner) {
    i += twoWordRunner ? 2 : 1;
    while (i < words.length && words[i].startsWith("-")) i++;
    if (i >= words.length) return null;
    kind = packageKind(words[i]);
  } else if (/^python(?:3(?:\.\d+)?)?$/.test(w) && words[i + 1] === "-m" && words[i + 2]) {
    i += 2;
    kind = programKind(words[i]);
  } else kind = programKind(w);
  if (!kind) return null;
  const out: DetectedCommand = { kind };
  for (let j = i + 1; j < words.length; j++) {
    const a = words[j];
    if (PROMPT_OPTIONS.has(a)) {
      const next = words[j + 1];
      if (next !== undefined && !next.startsWith("-")) out.title = next.slice(0, TITLE_LIMIT);
      break;
    }
    const opt = /^--?([^=]+)$/.exec(a);
    if (opt) {
      if (VALUE_OPTIONS.has(opt[1])) j++;
      continue;
    }
    if (a.startsWith("-")) continue;
    if (/\s/.test(a)) out.title = a.slice(0, TITLE_LIMIT);
    break;
  }
  return out;
}

export function detectProgram(command: string): AgentKind | null {
  for (const word of splitWords(command).slice(0, 4)) {
    const w = word.replace(/\\/g, "/");
    if (w.includes("node_modules") || w.includes("@")) {
      for (const [names, kind] of PACKAGES) if (names.some((n) => w.split("/node_modules/").pop()!.replace(/@[^/@]*$/, "").startsWith(n))) return kind;
    }
    const kind = programKind(w);
    if (kind) return kind;
  }
  return null;
}
