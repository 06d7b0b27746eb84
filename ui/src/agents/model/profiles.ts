// How each AI coding agent draws its screen: the patterns the classifier, the activity feed and
// the command-line reader share. Compiled once, here.

export type AgentKind = "claude" | "codex" | "gemini" | "grok" | "cursor" | "opencode" | "aider" | "other";
export type OptionKind = "allow" | "allow-always" | "deny" | "other";
export type PromptKind = "approval" | "choice" | "question";

export const ESC = "\x1b";
export const CR = "\r";

export interface ToolRule {
  pattern: RegExp;
  format: (m: RegExpExecArray) => string;
}

export interface KeyPromptOption {
  label: string;
  kind: OptionKind;
  keys: string;
}

export interface KeyPrompt {
  question: RegExp;
  kind: PromptKind;
  options: KeyPromptOption[];
}

export interface AgentProfile {
  kind: AgentKind;
  name: string;
  programs: RegExp;
  signature: RegExp[];
  working: RegExp[];
  inputRow: RegExp;
  inputFramed: boolean;
  inputAt: "bottom" | "cursor";
  idleHints: RegExp[];
  error: RegExp[];
  noise: RegExp[];
  tools: ToolRule[];
  userLine?: RegExp;
  agentLine?: RegExp;
  keyPrompts?: KeyPrompt[];
  interruptKeys: string;
  pickOption: "digit" | "letter-or-digit";
  bracketedPaste: boolean;
}

// Tool names the agents print, and the verb the feed says for each.
const CLAUDE_VERBS: Record<string, string> = {
  Bash: "Ran", Read: "Read", Write: "Wrote", Edit: "Edited", Update: "Edited", MultiEdit: "Edited",
  NotebookEdit: "Edited", Create: "Created", Search: "Searched", Grep: "Searched", Glob: "Searched",
  List: "Listed", LS: "Listed", Fetch: "Fetched", WebFetch: "Fetched", WebSearch: "Searched the web for",
  Web: "Searched the web for", Task: "Started a subagent:", Agent: "Started a subagent:",
  BashOutput: "Checked output of", KillShell: "Stopped",
};

const GEMINI_VERBS: Record<string, string> = {
  Shell: "Ran", ReadFile: "Read", ReadManyFiles: "Read", ReadFolder: "Listed", WriteFile: "Wrote",
  Edit: "Edited", FindFiles: "Searched", SearchText: "Searched", GoogleSearch: "Searched the web for",
  WebFetch: "Fetched", SaveMemory: "Saved to memory",
};

function cleanArgument(text: string): string {
  return text
    .replace(/^\s*pattern:\s*/i, "")
    .trim()
    .replace(/^"(.*)"$/s, "$1")
    .replace(/\s+/g, " ")
    .trim();
}

const verbOf = (table: Record<string, string>, name: string) => (Object.hasOwn(table, name) ? table[name] : name);

const claudeTool: ToolRule = {
  pattern: /^[⏺●]\s*([A-Z][A-Za-z]+)\((.*)\)\s*$/,
  format: (m) => (verbOf(CLAUDE_VERBS, m[1]) + " " + cleanArgument(m[2])).trim(),
};

const welcomeNoise = [/^Tips for getting started/i, /^\d\. (?:Ask questions|Be specific|Create (?:GEMINI|GROK)\.md|\/help for more)/i];

export const PROFILES: AgentProfile[] = [
  {
    kind: "claude",
    name: "Claude Code",
    programs: /^(?:claude|claude-code)$/,
    signature: [/Welcome to Claude Code/i, /Claude Code v\d/i, /\? for shortcuts/, /⏵⏵ (?:accept edits|bypass permissions|plan mode)/i, /esc to interrupt.*(?:tokens|ctrl\+t)/i],
    working: [/\besc to interrupt\b/i],
    inputRow: /^>(?:\s|$)/,
    inputFramed: true,
    inputAt: "bottom",
    idleHints: [/\? for shortcuts/, /⏵⏵ /, /shift\+tab to cycle/i],
    error: [/^(?:[⏺●⎿]\s*)?API Error\b/i, /^(?:[⏺●⎿]\s*)?Error: /],
    noise: [
      /\besc to interrupt\b/i, /\? for shortcuts/, /⏵⏵ /, /shift\+tab to cycle/i, /ctrl\+[a-z] to /i, /^Tip:/i,
      /^⎿\s*(?:Running…|Waiting…)$/, /context left until auto-compact/i, /Welcome to Claude Code/i, /^\/help for help/, /^cwd: /,
    ],
    tools: [
      { pattern: /^[⏺●•]\s*(Update Todos|Updated Todos)\b/, format: () => "Updated the plan" },
      { pattern: /^[⏺●•]\s*([A-Z][A-Za-z]+)\((.*)\)\s*$/, format: claudeTool.format },
    ],
    userLine: /^>\s+(.+)$/,
    agentLine: /^[⏺●]\s+(.+)$/,
    interruptKeys: ESC,
    pickOption: "digit",
    bracketedPaste: true,
  },
  {
    kind: "codex",
    name: "Codex",
    programs: /^codex$/,
    signature: [/OpenAI Codex/i, />_ ?OpenAI/i, /\bcontext left\b.*(?:send|shortcuts)?/i, /Ask Codex to do anything/i],
    working: [/\besc to interrupt\b/i],
    inputRow: /^[›▌](?:\s|$)/,
    inputFramed: false,
    inputAt: "bottom",
    idleHints: [/\bcontext left\b/i, /\? for shortcuts/, /⏎ send/],
    error: [/^■\s+/, /^⚠\s*(?:stream error|error)/i],
    noise: [
      /\besc to interrupt\b/i, /\bcontext left\b/i, /^Tip:/i, /^Token usage:/i, /^Worked for\b/i, />_ ?OpenAI Codex/i,
      /\? for shortcuts/, /⏎ send/, /^(?:model|directory|approval|sandbox):\s/,
    ],
    tools: [
      { pattern: /^[•●]\s*Ran\s+(.+)$/, format: (m) => "Ran " + m[1] },
      { pattern: /^[•●]\s*(Edited|Added|Deleted|Updated)\s+(\S+.*)$/, format: (m) => m[1] + " " + m[2] },
      { pattern: /^[•●]\s*(?:Explored|Exploring)\b/, format: () => "Explored the code" },
      { pattern: /^[•●]\s*(Read|Search|List)\s+(.+)$/, format: (m) => ({ Read: "Read", Search: "Searched", List: "Listed" })[m[1]] + " " + m[2] },
      { pattern: /^[•●]\s*Updated Plan\b/i, format: () => "Updated the plan" },
    ],
    userLine: /^›\s+(.+)$/,
    agentLine: /^[•●]\s+(.+)$/,
    interruptKeys: ESC,
    pickOption: "letter-or-digit",
    bracketedPaste: true,
  },
  {
    kind: "gemini",
    name: "Gemini CLI",
    programs: /^gemini$/,
    signature: [/Type your message or @path/i, /GEMINI\.md/i, /gemini-\d(?:\.\d)?-(?:pro|flash)/i, /Tips for getting started/i],
    working: [/\besc to cancel\b/i],
    inputRow: /^>(?:\s|$)/,
    inputFramed: true,
    inputAt: "bottom",
    idleHints: [/Type your message or @path/i, /\bcontext left\)/i],
    error: [/^✕\s+/, /^\[API Error:/i],
    noise: [/\besc to cancel\b/i, /\bcontext left\)/i, /Type your message or @path/i, /^Using:? \d+ GEMINI\.md/i, /no sandbox/i, ...welcomeNoise],
    tools: [
      {
        pattern: /^[✔✓✗✕x?o⊷]\s+([A-Z][A-Za-z]+)\s*(.*)$/,
        format: (m) => (verbOf(GEMINI_VERBS, m[1]) + " " + m[2].replace(/\s*\[current working directory[^\]]*\]?/, "")).trim(),
      },
    ],
    userLine: /^>\s+(.+)$/,
    agentLine: /^✦\s+(.+)$/,
    interruptKeys: ESC,
    pickOption: "digit",
    bracketedPaste: true,
  },
  {
    kind: "grok",
    name: "Grok CLI",
    programs: /^grok$/,
    signature: [/Grok CLI/i, /grok-\d/i, /Ask me anything/i],
    working: [/\besc to (?:interrupt|cancel)\b/i],
    inputRow: /^[>❯](?:\s|$)/,
    inputFramed: true,
    inputAt: "bottom",
    idleHints: [/Ask me anything/i],
    error: [/^❌/, /^Error:/],
    noise: [/\besc to (?:interrupt|cancel)\b/i, /Ask me anything/i, /auto-edit:/i, /shift\+tab/i, /^GROK CLI\b/i, ...welcomeNoise],
    tools: [claudeTool],
    userLine: /^>\s+(.+)$/,
    agentLine: /^[⏺●]\s+(.+)$/,
    interruptKeys: ESC,
    pickOption: "digit",
    bracketedPaste: true,
  },
  {
    kind: "aider",
    name: "Aider",
    programs: /^aider$/,
    signature: [/^Aider v\d/m, /^Main model:/m, /^Repo-map:/m, /^Use \/help/m],
    working: [/^Waiting for\b/i, /^[░█▒▓]+\s+\w/],
    inputRow: /^(?:\w+ )?(?:architect|ask|code|diff|whole|multi)?>(?:\s|$)/,
    inputFramed: false,
    inputAt: "cursor",
    idleHints: [],
    error: [/^litellm\.\w+Error/i, /^Error:/],
    noise: [/^Tokens: /, /^Cost: /, /^Use \/help/, /^─+$/, /^(?:Aider v\d|Main model:|Weak model:|Editor model:|Git repo:|Repo-map:|Added .* to \.gitignore)/],
    tools: [
      { pattern: /^Applied edit to (.+)$/, format: (m) => "Edited " + m[1] },
      { pattern: /^Commit ([0-9a-f]{7,}) (.+)$/, format: (m) => "Committed " + m[1] + ": " + m[2] },
      { pattern: /^Running (.+)$/, format: (m) => "Ran " + m[1] },
      { pattern: /^Added (.+) to the chat/, format: (m) => "Added " + m[1] + " to the chat" },
    ],
    userLine: /^(?:\w+ )?(?:architect|ask|code)?>\s+(.+)$/,
    interruptKeys: "",
    pickOption: "letter-or-digit",
    bracketedPaste: true,
  },
  {
    kind: "opencode",
    name: "OpenCode",
    programs: /^opencode$/,
    signature: [/\bopencode\b/i, /ctrl\+x (?:h|help)/i, /enter send/i],
    working: [/\besc (?:to )?interrupt\b/i, /\bworking\.\.\./i],
    inputRow: /^>(?:\s|$)/,
    inputFramed: true,
    inputAt: "bottom",
    idleHints: [/enter send/i, /ctrl\+x (?:h|help)/i],
    error: [/^Error:/, /^✗ /],
    noise: [/\besc (?:to )?interrupt\b/i, /enter send/i, /ctrl\+[a-z] /i, /tokens? used/i, /^opencode v\d/i],
    tools: [
      {
        pattern: /^[⚙✓✔$]\s*(bash|read|edit|write|glob|grep|list|webfetch|todowrite)\b\s*(.*)$/i,
        format: (m) => (m[1].charAt(0).toUpperCase() + m[1].slice(1) + " " + m[2]).trim(),
      },
    ],
    keyPrompts: [
      {
        question: /permission required/i,
        kind: "approval",
        options: [
          { label: "Allow once", kind: "allow", keys: CR },
          { label: "Allow always", kind: "allow-always", keys: "a" },
          { label: "Reject", kind: "deny", keys: ESC },
        ],
      },
    ],
    interruptKeys: ESC,
    pickOption: "digit",
    bracketedPaste: true,
  },
  {
    kind: "cursor",
    name: "Cursor Agent",
    programs: /^cursor-agent$/,
    signature: [/Cursor Agent/i],
    working: [/\b(?:esc|ctrl\+c) to (?:stop|interrupt|cancel)\b/i],
    inputRow: /^[→>](?:\s|$)/,
    inputFramed: true,
    inputAt: "bottom",
    idleHints: [/Plan, search, build anything/i],
    error: [/^Error:/],
    noise: [/to (?:stop|interrupt|cancel)\b/, /Plan, search, build anything/i],
    tools: [],
    interruptKeys: ESC,
    pickOption: "digit",
    bracketedPaste: true,
  },
  {
    kind: "other",
    name: "Agent",
    programs: /^(?:qwen|amp|goose|crush|kiro-cli|q|copilot|auggie|droid|kimi)$/,
    signature: [],
    working: [/\b(?:esc|ctrl\+c) to (?:interrupt|cancel|stop)\b/i],
    inputRow: /^[>❯›→](?:\s|$)/,
    inputFramed: false,
    inputAt: "cursor",
    idleHints: [],
    error: [/^Error:/],
    noise: [/\b(?:esc|ctrl\+c) to (?:interrupt|cancel|stop)\b/i],
    tools: [],
    interruptKeys: ESC,
    pickOption: "digit",
    bracketedPaste: true,
  },
];

const BY_KIND = new Map(PROFILES.map((p) => [p.kind, p]));

export function profileFor(kind: string | undefined | null): AgentProfile {
  return (kind && BY_KIND.get(kind as AgentKind)) || BY_KIND.get("other")!;
}

export const AGENT_NAMES: Record<AgentKind, string> = Object.fromEntries(PROFILES.map((p) => [p.kind, p.name])) as Record<AgentKind, string>;

export function isAgentKind(kind: unknown): kind is AgentKind {
  return typeof kind === "string" && BY_KIND.has(kind as AgentKind);
}

// --- rows ---

const FRAME = "│┃║╭╮╰╯─━═┌┐┘├┤┬┴┼╔╗╚╝╠╣╦╩╬▌▐█▀▄░▒▓╶╴╷╵";
const SPINNER = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏⠁⠂⠄⡀⢀⠠⠐⠈✻✽✶✳✢✺✹·∗*◐◓◑◒◴◷◶◵⣾⣽⣻⢿⡿⣟⣯⣷";
const EDGE = new RegExp("^[\\s" + FRAME + "]+|[\\s" + FRAME + "]+$", "gu");
const LEADING_SPINNER = new RegExp("^[\\s" + SPINNER + "]+", "u");
const RULE_ROW = /^\s*[╭╰┌└├]?[─━═]{6,}[╮╯┐┘┤]?\s*$/;
const BOX_TOP = /^\s*[╭┌]/;
const BAR_START = /^\s*[│┃║]/;

export const cleanRow = (row: string): string => row.replace(EDGE, "");
export const isBlank = (row: string | undefined): boolean => row === undefined || row.trim() === "";
export const isRuleRow = (row: string): boolean => RULE_ROW.test(row);
export const isBoxTop = (row: string): boolean => BOX_TOP.test(row);

export function indentOf(row: string): number {
  return /^\s*/.exec(row.replace(/^[│┃║]/, ""))![0].length;
}

const anyMatch = (patterns: RegExp[], text: string) => patterns.some((p) => p.test(text));

function nonBlankIndexes(lines: string[]): number[] {
  const out: number[] = [];
  lines.forEach((l, i) => !isBlank(l) && out.push(i));
  return out;
}

// --- prompts ---

export interface PromptOption {
  id: string;
  label: string;
  kind: OptionKind;
  keys?: string;
}

export interface ScreenPrompt {
  kind: PromptKind;
  text: string;
  detail?: string;
  detailIncomplete?: boolean;
  options: PromptOption[];
  allowText: boolean;
}

const APPROVAL = /(?:do you want to|would you like to (?:run|make|proceed|allow|create)|allow (?:execution|this|claude|codex)|apply this change|permission (?:required|needed)|proceed\?|allow once)/i;
const FREE_TEXT = /tell (?:claude|codex|gemini|grok|the agent|me)? ?what to do|suggest changes|with feedback|differently/i;

export function optionKind(label: string): OptionKind {
  const l = label.toLowerCase().trim();
  const startsNo = /^no\b/.test(l);
  if (!startsNo && /don'?t ask again|don’t ask again|always|allow all|for this session|auto-accept|for this project/.test(l)) return "allow-always";
  if (/^(?:no|reject|deny|cancel|skip|keep planning|exit|abort)\b/.test(l)) return "deny";
  if (/^(?:yes|allow|approve|accept|proceed|ok|continue|run)\b/.test(l)) return "allow";
  return "other";
}

const OPTION_ROW = /^\s*(?:[❯›>●▶→*◉]\s*)?(\d)[.)]\s+(.+?)\s*$/;
const SELECTED = /^\s*[❯›>●▶→*◉]/;
const KEY_HINT = /\s*\((esc|[a-z]|shift\+tab|tab|enter|ctrl\+[a-z])\)\s*$/i;
const DETAIL_ROWS = 12;

export interface NumberedPrompt {
  prompt: ScreenPrompt;
  top: number;
}

export function numberedPrompt(profile: AgentProfile, lines: string[]): NumberedPrompt | null {
  const tail = nonBlankIndexes(lines).slice(-14);
  let last = -1;
  for (let k = tail.length - 1; k >= 0; k--) {
    if (OPTION_ROW.test(cleanRow(lines[tail[k]]))) {
      last = tail[k];
      break;
    }
  }
  if (last < 0) return null;
  const found: { n: number; label: string; selected: boolean; row: number }[] = [];
  const add = (row: number, continued: string) => {
    const c = cleanRow(lines[row]);
    const m = OPTION_ROW.exec(c)!;
    found.unshift({ n: Number(m[1]), label: continued ? m[2] + " " + continued : m[2], selected: SELECTED.test(c), row });
  };
  add(last, "");
  let pending = "";
  for (let i = last - 1; i >= 0 && i >= last - 12; i--) {
    if (isBlank(lines[i])) continue;
    const c = cleanRow(lines[i]);
    if (OPTION_ROW.test(c)) {
      add(i, pending);
      pending = "";
      continue;
    }
    if (!pending && indentOf(lines[i]) >= 4 && i > 0 && OPTION_ROW.test(cleanRow(lines[i - 1]))) {
      pending = c;
      continue;
    }
    break;
  }
  if (pending) return null;
  if (found.length < 2 || found.filter((o) => o.selected).length !== 1 || found.some((o, k) => o.n !== k + 1)) return null;
  const first = found[0].row;

  let question = -1;
  let seen = 0;
  for (let i = first - 1; i >= 0 && seen < 8; i--) {
    const c = cleanRow(lines[i]);
    if (c === "") continue;
    seen++;
    if (/\?\s*$/.test(c) || APPROVAL.test(c)) {
      question = i;
      break;
    }
  }
  const text = question >= 0 ? cleanRow(lines[question]) : "Choose an option";

  let detail: string[] = [];
  let incomplete = false;
  let top = question >= 0 ? question : first;
  if (question >= 0) for (let i = question + 1; i < first; i++) if (cleanRow(lines[i]) !== "") detail.push(cleanRow(lines[i]));
  if (detail.length === 0) {
    const from = top;
    const context: string[] = [];
    let boundary = -1;
    for (let i = from - 1; i >= 0 && i >= from - DETAIL_ROWS; i--) {
      if (isRuleRow(lines[i]) || isBoxTop(lines[i])) {
        boundary = i;
        break;
      }
      const c = cleanRow(lines[i]);
      if (c !== "") context.unshift(c);
    }
    if (boundary >= 0) {
      detail = context;
      top = boundary;
    } else if (from > 0) {
      incomplete = true;
    }
  }
  if (detail.length > DETAIL_ROWS) {
    detail = detail.slice(0, DETAIL_ROWS);
    incomplete = true;
  }

  const options: PromptOption[] = found.map((o) => {
    const hint = KEY_HINT.exec(o.label);
    const label = hint ? o.label.slice(0, hint.index).trim() : o.label.trim();
    let keys = String(o.n);
    if (profile.pickOption === "letter-or-digit" && hint) {
      const h = hint[1].toLowerCase();
      if (h === "esc") keys = ESC;
      else if (/^[a-z]$/.test(h)) keys = h;
    }
    return { id: String(o.n), label, kind: optionKind(label), keys };
  });
  const kinds = new Set(options.map((o) => o.kind));
  const approval = APPROVAL.test(text) || ((kinds.has("allow") || kinds.has("allow-always")) && kinds.has("deny"));
  const prompt: ScreenPrompt = {
    kind: approval ? "approval" : "choice",
    text,
    options,
    allowText: options.some((o) => FREE_TEXT.test(o.label)) || !approval,
  };
  if (detail.length > 0) prompt.detail = detail.join("\n");
  if (incomplete) prompt.detailIncomplete = true;
  return { prompt, top };
}

const KEY_PROMPT_HINT = /\b(?:esc|enter)\b.*\b(?:accept|reject|allow|deny)/i;

export function keyPrompt(profile: AgentProfile, lines: string[]): { prompt: ScreenPrompt; row: number } | null {
  if (!profile.keyPrompts) return null;
  const tail = nonBlankIndexes(lines).slice(-12);
  for (let k = tail.length - 1; k >= 0; k--) {
    const c = cleanRow(lines[tail[k]]);
    const kp = profile.keyPrompts.find((p) => p.question.test(c));
    if (!kp) continue;
    const below = tail
      .slice(k + 1)
      .map((i) => cleanRow(lines[i]))
      .filter((r) => r !== "" && !KEY_PROMPT_HINT.test(r));
    const prompt: ScreenPrompt = {
      kind: kp.kind,
      text: c.replace(/^[△⚠!]\s*/, ""),
      options: kp.options.map((o, n) => ({ id: String(n + 1), label: o.label, kind: o.kind, keys: o.keys })),
      allowText: false,
    };
    if (below.length > 0) prompt.detail = below.slice(0, 8).join("\n");
    if (below.length > 8) prompt.detailIncomplete = true;
    return { prompt, row: tail[k] };
  }
  return null;
}

const LETTER_CHOICES = /((?:\([A-Za-z]\)[\w'’ -]*\/?)+)\s*(?:\[[^\]]*\])?\s*:?\s*$/;
const YES_NO = /(?:\(\s*y(?:es)?\s*\/\s*n(?:o)?\s*\)|\[\s*y\s*\/\s*n\s*\])\s*[?:]?\s*$/i;
const PRESS_ENTER = /press (?:enter|return) to (?:continue|confirm|retry)/i;
const ACTION_WORDS = /\b(?:run|execute|apply|allow|create|edit|delete|overwrite|install|commit)\b/i;
const YES_NO_ACTION_WORDS = /\b(?:run|execute|apply|allow|create|edit|delete|overwrite|install|proceed|continue)\b/i;

export function inlinePrompt(row: string): ScreenPrompt | null {
  const c = cleanRow(row);
  const letters = LETTER_CHOICES.exec(c);
  if (letters && /\([A-Za-z]\)\w/.test(letters[1])) {
    const parts = letters[1].split("/").map((p) => p.trim()).filter((p) => p !== "");
    if (parts.length >= 2) {
      const text = c.slice(0, letters.index).trim() || c;
      const options: PromptOption[] = [];
      for (const p of parts) {
        const m = /^\(([A-Za-z])\)(.*)$/.exec(p);
        if (!m) continue;
        const label = (m[1].toUpperCase() + m[2]).trim();
        options.push({ id: m[1].toLowerCase(), label, kind: optionKind(label), keys: m[1].toLowerCase() + CR });
      }
      return { kind: ACTION_WORDS.test(text) ? "approval" : "question", text, options, allowText: false };
    }
  }
  const yn = YES_NO.exec(c);
  if (yn) {
    const text = c.slice(0, yn.index).trim() || c;
    return {
      kind: YES_NO_ACTION_WORDS.test(text) ? "approval" : "question",
      text,
      options: [
        { id: "y", label: "Yes", kind: "allow", keys: "y" + CR },
        { id: "n", label: "No", kind: "deny", keys: "n" + CR },
      ],
      allowText: false,
    };
  }
  if (PRESS_ENTER.test(c)) return { kind: "question", text: c, options: [{ id: "enter", label: "Continue", kind: "allow", keys: CR }], allowText: false };
  return null;
}

// --- answering ---

export interface KeyStep {
  data: string;
  delayMs: number;
}

export type Answer = { optionId: string } | { text: string };

export function normaliseMessage(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[\u0000-\u0008\u000B-\u001F\u007F]/g, "")
    .replace(/\s+$/, "");
}

export function messageSteps(text: string, bracketed: boolean): KeyStep[] {
  const t = normaliseMessage(text);
  if (t === "") return [];
  if (bracketed) return [{ data: ESC + "[200~" + t + ESC + "[201~", delayMs: 0 }, { data: CR, delayMs: 120 }];
  return [{ data: t.replace(/\n+/g, " "), delayMs: 0 }, { data: CR, delayMs: 80 }];
}

export const OPTION_GONE = "That option is no longer offered";

export function answerSteps(prompt: ScreenPrompt, answer: Answer, bracketed: boolean): KeyStep[] {
  if ("optionId" in answer) {
    const o = prompt.options.find((x) => x.id === answer.optionId);
    if (!o) throw new Error(OPTION_GONE);
    return [{ data: o.keys ?? o.id, delayMs: 0 }];
  }
  const text = messageSteps(answer.text, bracketed);
  const free = prompt.options.find((o) => FREE_TEXT.test(o.label));
  if (!free) return text;
  const first: KeyStep = { data: free.keys ?? free.id, delayMs: 0 };
  if (text.length === 0) return [first];
  return [first, { ...text[0], delayMs: 400 }, ...text.slice(1)];
}

// --- recognising from the screen ---

const GLOBAL_SIGNATURES = PROFILES.map((p) => ({ kind: p.kind, patterns: p.signature.map((s) => new RegExp(s.source, s.flags.includes("g") ? s.flags : s.flags + "g")) }));

export function detectBySignature(lines: string[]): AgentKind | null {
  const text = lines.join("\n");
  let best: AgentKind | null = null;
  let bestCount = 0;
  for (const { kind, patterns } of GLOBAL_SIGNATURES) {
    let count = 0;
    for (const p of patterns) {
      p.lastIndex = 0;
      count += [...text.matchAll(p)].length;
    }
    if (count > bestCount) {
      best = kind;
      bestCount = count;
    }
  }
  return best;
}

export function toolText(profile: AgentProfile, cleaned: string): string | null {
  for (const t of profile.tools) {
    const m = t.pattern.exec(cleaned);
    if (m) return t.format(m);
  }
  return null;
}

export { anyMatch, nonBlankIndexes, BAR_START, LEADING_SPINNER };
