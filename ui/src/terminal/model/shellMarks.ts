// The marks a shell prints about its commands (OSC 133 and 633: prompt, input, output, end;
// OSC 633 E: the command line; OSC 633 P, 7 and 1337: the folder) read into plain events, and
// the texts of the command marks beside the terminal. Malformed or oversized marks give nothing.

export type ShellMark =
  | { kind: "A" | "B" | "C" }
  | { kind: "D"; exitCode: number | null }
  | { kind: "E"; command: string }
  | { kind: "cwd"; path: string };

export const MAX_PAYLOAD = 8_192;
export const MAX_TEXT = 4_096;

export const MARK_COLOURS = {
  running: "#58a6ff",
  succeeded: "#3fb950",
  failed: "#f85149",
  plain: "#8b949e",
} as const;

// Prompt ends a guess looks for, and the characters a prompt ends with.
export const PROMPT_ENDS = ["$ ", "# ", "% ", "> ", "❯ ", "➜ ", "» ", "λ "] as const;
export const PROMPT_CHARS = "$#%>❯➜»λ";
const ENDS_WITH_PROMPT = new RegExp("[" + PROMPT_CHARS.replace(/[$]/g, "\\$") + "] ?$", "u");

export function endsWithPromptChar(text: string): boolean {
  return ENDS_WITH_PROMPT.test(text);
}

// A decimal integer of 1 to 10 digits, optionally negative, in the signed 32-bit range.
export function parseExitStatus(text: string | undefined): number | null {
  if (text === undefined || !/^-?\d{1,10}$/.test(text)) return null;
  const n = Number(text);
  return n >= -2_147_483_648 && n <= 2_147_483_647 ? n : null;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x1f\x7f-\x9f]/;

// A folder as the shell reported it, or null when it cannot be one: Windows paths written as
// "/C:/..." lose their leading slash.
export function folderRule(path: string): string | null {
  if (path === "" || path.length > MAX_TEXT || CONTROL.test(path)) return null;
  const p = /^\/[A-Za-z]:[/\\]/.test(path) ? path.slice(1) : path;
  return p.startsWith("/") || /^[A-Za-z]:[/\\]/.test(p) ? p : null;
}

// "\\" is one backslash and "\xHH" the character of that code.
export function unescape633(text: string): string {
  return text.replace(/\\(\\|x([0-9a-fA-F]{2}))/g, (_m: string, _what: string, hex?: string) => (hex ? String.fromCharCode(parseInt(hex, 16)) : "\\"));
}

export function percentDecoded(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

const mark = (kind: string): ShellMark | null => (kind === "A" || kind === "B" || kind === "C" ? { kind } : null);
const folder = (path: string | null): ShellMark | null => (path === null ? null : { kind: "cwd", path });

// eslint-disable-next-line no-control-regex
const COMMAND_CONTROLS = /[\x00-\x08\x0b-\x1f\x7f-\x9f]/g;

export function parseOsc133(data: string): ShellMark | null {
  if (data.length > MAX_PAYLOAD) return null;
  const [kind, status] = data.split(";");
  return kind === "D" ? { kind: "D", exitCode: parseExitStatus(status) } : mark(kind);
}

export function parseOsc633(data: string): ShellMark | null {
  if (data.length > MAX_PAYLOAD) return null;
  const semi = data.indexOf(";");
  const kind = semi < 0 ? data : data.slice(0, semi);
  const rest = semi < 0 ? "" : data.slice(semi + 1);
  switch (kind) {
    case "D":
      return { kind: "D", exitCode: parseExitStatus(semi < 0 ? undefined : rest.split(";")[0]) };
    case "E": {
      const command = unescape633(rest.split(";")[0]);
      if (command === "" || command.length > MAX_TEXT) return null;
      return { kind: "E", command: command.replace(COMMAND_CONTROLS, "") };
    }
    case "P":
      return rest.startsWith("Cwd=") ? folder(folderRule(unescape633(rest.slice(4)))) : null;
    default:
      return mark(kind);
  }
}

export function parseOsc7(data: string): ShellMark | null {
  if (data.length > MAX_PAYLOAD) return null;
  const m = /^(?:file|kitty-shell-cwd):\/\/[^/]*(\/.*)$/s.exec(data);
  return m ? folder(folderRule(percentDecoded(m[1]))) : null;
}

export function parseOsc1337(data: string): ShellMark | null {
  if (data.length > MAX_PAYLOAD || !data.startsWith("CurrentDir=")) return null;
  return folder(folderRule(data.slice("CurrentDir=".length)));
}

export interface MarkLook {
  colour: string;
  tooltip: string;
}

// A record's colour and tooltip: the command (when known) on the first line, then its state.
export function markLook(r: { finished: boolean; exitCode: number | null; guessed: boolean; command?: string }): MarkLook {
  let colour: string;
  let state: string;
  if (!r.finished) {
    colour = r.guessed ? MARK_COLOURS.plain : MARK_COLOURS.running;
    state = "Running";
  } else if (r.exitCode === null) {
    colour = MARK_COLOURS.plain;
    state = "Finished";
  } else if (r.exitCode === 0) {
    colour = r.guessed ? MARK_COLOURS.plain : MARK_COLOURS.succeeded;
    state = "Succeeded";
  } else {
    colour = r.guessed ? MARK_COLOURS.plain : MARK_COLOURS.failed;
    state = "Failed (exit " + r.exitCode + ")";
  }
  return { colour, tooltip: (r.command ? r.command + "\n" : "") + state };
}

export interface PromptGuess {
  // Where the typed command starts in the logical line, and the command.
  inputAt: number;
  command: string;
}

export const GUESS_MAX_LINE = 4_000;
export const GUESS_MAX_PROMPT_AT = 120;

// A command typed after a prompt in one logical line, or null.
export function guessCommand(line: string): PromptGuess | null {
  if (line.length > GUESS_MAX_LINE) return null;
  let at = -1;
  let end = "";
  for (const p of PROMPT_ENDS) {
    const i = line.indexOf(p);
    if (i >= 0 && (at < 0 || i < at)) {
      at = i;
      end = p;
    }
  }
  if (at < 0 || at > GUESS_MAX_PROMPT_AT) return null;
  const command = line.slice(at + end.length).trim();
  return command ? { inputAt: at + end.length, command } : null;
}

export const NOTICE_MS = 2_800;
export const NO_OUTPUT_HERE = "No command output found here";
export const PRINTED_NOTHING = "That command printed nothing";
export const CLIPBOARD_REFUSED = "Couldn't copy to the clipboard";

export function copiedText(lines: number): string {
  return lines === 1 ? "Copied 1 line of output" : "Copied " + lines + " lines of output";
}
