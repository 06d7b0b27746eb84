// Snippet texts with variables: {{name}}, {{name:default}} and {{name|a|b}}; filling them in
// for a session's shell, the built-in values a session knows, and the values remembered per
// snippet.
import { snippetLines } from "../../terminal/model/snippetLines";

export type ShellStyle = "posix" | "powershell" | "cmd";

export interface Variable {
  name: string;
  builtin: boolean;
  defaultValue?: string;
  choices?: string[];
}

export type TemplatePart = { kind: "text"; text: string } | { kind: "var"; name: string };

export interface ParsedTemplate {
  parts: TemplatePart[];
  variables: Variable[];
}

export const BUILTIN_VARIABLES: readonly { name: string; description: string }[] = Object.freeze([
  { name: "host", description: "Host name or address of the session" },
  { name: "user", description: "User name of the session" },
  { name: "port", description: "Port of the session" },
  { name: "cwd", description: "Current folder of the session, when known" },
  { name: "date", description: "Today, as YYYY-MM-DD" },
  { name: "time", description: "The time now, as HH:MM" },
]);
const BUILTIN_DESCRIPTIONS = new Map(BUILTIN_VARIABLES.map((b) => [b.name, b.description]));

export const isBuiltin = (name: string): boolean => BUILTIN_DESCRIPTIONS.has(name);
export const builtinDescription = (name: string): string => BUILTIN_DESCRIPTIONS.get(name) ?? "";

// The body may hold "}" only where another "}" does not follow; the shortest body wins.
const REFERENCE = /(\\?)\{\{[ \t]*([A-Za-z_][A-Za-z0-9_-]*)[ \t]*(?:([:|])((?:[^}]|\}(?!\}))*?))?[ \t]*\}\}/g;

interface Reference {
  name: string;
  defaultValue?: string;
  choices?: string[];
}

function referenceOf(name: string, sep: string | undefined, body: string | undefined): Reference {
  if (sep === ":") {
    const d = (body ?? "").trim();
    return d === "" ? { name } : { name, defaultValue: d };
  }
  if (sep === "|") {
    const choices = (body ?? "")
      .split("|")
      .map((c) => c.trim())
      .filter((c) => c !== "");
    return choices.length === 0 ? { name } : { name, defaultValue: choices[0], choices };
  }
  return { name };
}

// A later reference to a name only fills in what the first left unset.
function merge(into: Map<string, Variable>, r: Reference): void {
  const known = into.get(r.name);
  if (!known) {
    into.set(r.name, {
      name: r.name,
      builtin: isBuiltin(r.name),
      ...(r.defaultValue !== undefined ? { defaultValue: r.defaultValue } : {}),
      ...(r.choices ? { choices: r.choices } : {}),
    });
    return;
  }
  if (known.defaultValue === undefined && r.defaultValue !== undefined) known.defaultValue = r.defaultValue;
  if (known.choices === undefined && r.choices) known.choices = r.choices;
}

function scan(text: string, onText: (t: string) => void, onRef: (r: Reference) => void): void {
  let at = 0;
  for (const m of text.matchAll(REFERENCE)) {
    const start = m.index ?? 0;
    if (start > at) onText(text.slice(at, start));
    if (m[1]) onText(m[0].slice(1));
    else onRef(referenceOf(m[2], m[3], m[4]));
    at = start + m[0].length;
  }
  if (at < text.length) onText(text.slice(at));
}

export function parseTemplate(text: string): ParsedTemplate {
  const parts: TemplatePart[] = [];
  const vars = new Map<string, Variable>();
  scan(
    text,
    (t) => {
      if (t === "") return;
      const last = parts[parts.length - 1];
      if (last?.kind === "text") last.text += t;
      else parts.push({ kind: "text", text: t });
    },
    (r) => {
      parts.push({ kind: "var", name: r.name });
      merge(vars, r);
    },
  );
  return { parts, variables: [...vars.values()] };
}

export function collectVariables(...texts: readonly string[]): Variable[] {
  const vars = new Map<string, Variable>();
  for (const t of texts) scan(t, () => {}, (r) => merge(vars, r));
  return [...vars.values()];
}

const SAFE_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

export function quoteForShell(value: string, style: ShellStyle): string {
  if (value !== "" && SAFE_WORD.test(value)) return value;
  if (style === "powershell") return "'" + value.replace(/'/g, "''") + "'";
  if (style === "cmd") return '"' + value.replace(/"/g, '""') + '"';
  return "'" + value.replace(/'/g, "'\\''") + "'";
}

export interface RenderOptions {
  quote?: Readonly<Record<string, boolean>>;
  style?: ShellStyle;
}

export function renderTemplate(text: string, values: Readonly<Record<string, string>>, options: RenderOptions = {}): string {
  const style = options.style ?? "posix";
  return parseTemplate(text)
    .parts.map((p) => {
      if (p.kind === "text") return p.text;
      const v = values[p.name] ?? "";
      return options.quote?.[p.name] ? quoteForShell(v, style) : v;
    })
    .join("");
}

export const LINE_BREAK_ERROR = "Line breaks aren't allowed: they would press Enter in the shell";
export const CONTROL_ERROR = "Control characters aren't allowed";

export function validateVariableValue(value: string): string | undefined {
  if (/[\r\n]/.test(value)) return LINE_BREAK_ERROR;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f\u0080-\u009f]/.test(value)) return CONTROL_ERROR;
  return undefined;
}

// ---- what a session knows ----

export interface SessionValuesSource {
  host?: unknown;
  username?: unknown;
  port?: unknown;
  currentWorkingDirectory?: unknown;
  projectPath?: unknown;
}

const two = (n: number) => String(n).padStart(2, "0");
const text = (v: unknown) => (typeof v === "string" ? v : "");

export function builtinValues(s: SessionValuesSource, now: Date): Record<string, string> {
  const out: Record<string, string> = {};
  if (text(s.host)) out.host = text(s.host);
  if (text(s.username)) out.user = text(s.username);
  if (typeof s.port === "number" && Number.isFinite(s.port)) out.port = String(s.port);
  const cwd = text(s.currentWorkingDirectory).trim() || text(s.projectPath).trim();
  if (cwd) out.cwd = cwd;
  out.date = now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate());
  out.time = two(now.getHours()) + ":" + two(now.getMinutes());
  return out;
}

// The dialog's values, overwritten by the built-ins the session knows.
export function valuesForSession(dialog: Readonly<Record<string, string>>, builtins: Readonly<Record<string, string>>): Record<string, string> {
  return { ...dialog, ...builtins };
}

// ---- the run form ----

export interface RunForm {
  id: string;
  title: string;
  launchCommand: string;
  preFlightCommands: string[];
  directory: string;
  saved: boolean;
}

export function formOfSnippet(s: { id: string; title: string; launchCommand?: string; preFlightCommands?: string[]; directory?: string }): RunForm {
  return {
    id: s.id,
    title: s.title,
    launchCommand: s.launchCommand ?? "",
    preFlightCommands: [...(s.preFlightCommands ?? [])],
    directory: s.directory ?? "",
    saved: true,
  };
}

export function quickForm(title: string, command: string): RunForm {
  return { id: "quick:" + title, title, launchCommand: command, preFlightCommands: [], directory: "", saved: false };
}

export function formVariables(f: RunForm): Variable[] {
  return collectVariables(...f.preFlightCommands, f.directory, f.launchCommand);
}

// The whole form on one line, for typing at the prompt and for the preview.
export function oneLineForm(f: RunForm, render: (t: string) => string, style: ShellStyle): string {
  const lines = snippetLines(f.preFlightCommands.map(render), render(f.directory).trim(), render(f.launchCommand));
  return lines.join(style === "powershell" ? "; " : " && ");
}

// ---- remembered values ----

export const REMEMBERED_KEY = "quenvel_snippet_values_v1";
export const REMEMBERED_MAX = 200;

export interface RememberedEntry {
  values: Record<string, string>;
  quote: Record<string, boolean>;
  at: number;
}
export type Remembered = Record<string, RememberedEntry>;

const SECRET_WORDS = /pass|secret|token|apikey|api-key|api_key|otp|pin(?=$|\W)/i;

export function isSecretName(name: string): boolean {
  return SECRET_WORDS.test(name);
}

function asRecord(v: unknown): Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function readRemembered(raw: string | null): Remembered {
  let parsed: unknown;
  try {
    parsed = raw ? JSON.parse(raw) : {};
  } catch {
    return {};
  }
  const out: Remembered = {};
  for (const [id, e] of Object.entries(asRecord(parsed))) {
    const r = asRecord(e);
    const values: Record<string, string> = {};
    for (const [k, v] of Object.entries(asRecord(r.values))) if (typeof v === "string") values[k] = v;
    const quote: Record<string, boolean> = {};
    for (const [k, v] of Object.entries(asRecord(r.quote))) if (typeof v === "boolean") quote[k] = v;
    out[id] = { values, quote, at: typeof r.at === "number" ? r.at : 0 };
  }
  return out;
}

export function wasGiven(values: Readonly<Record<string, string>>, quote: Readonly<Record<string, boolean>>): boolean {
  return Object.values(values).some((v) => v !== "") || Object.values(quote).some((q) => q);
}

// The map with this snippet's values (secret-looking names left out), keeping the newest 200.
export function remember(
  map: Remembered,
  snippetId: string,
  values: Readonly<Record<string, string>>,
  quote: Readonly<Record<string, boolean>>,
  now: number,
): Remembered {
  const kept = Object.fromEntries(Object.entries(values).filter(([k]) => !isSecretName(k)));
  const next: Remembered = { ...map, [snippetId]: { values: kept, quote: { ...quote }, at: now } };
  const ids = Object.keys(next);
  if (ids.length <= REMEMBERED_MAX) return next;
  const dropped = new Set(ids.sort((a, b) => next[a].at - next[b].at).slice(0, ids.length - REMEMBERED_MAX));
  return Object.fromEntries(Object.entries(next).filter(([id]) => !dropped.has(id)));
}

// A field's first value: the remembered one (when among the choices, if any), else the default.
export function startingValue(v: Variable, remembered: string | undefined): string {
  if (remembered !== undefined && (!v.choices || v.choices.includes(remembered))) return remembered;
  return v.defaultValue ?? "";
}
