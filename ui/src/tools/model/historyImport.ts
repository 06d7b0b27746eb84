// Shell history files read into commands: JSON lists, fish, zsh (plain and extended, with its
// metafied bytes), PowerShell's ConsoleHost_history.txt, bash (with or without timestamps) and
// plain lines; and the name an exported history is saved under.

export const MAX_HISTORY_FILE_BYTES = 20_971_520;

export type HistoryFormat = "json" | "fish" | "zsh" | "powershell" | "bash" | "plain";

export interface HistoryImport {
  commands: string[];
  totalCommands: number;
  uniqueCommands: number;
  detectedFormat: HistoryFormat;
}

const ZSH_STAMP = /^:\s*\d+:\d+;/;
const BASH_STAMP = /^#\d{9,11}$/;
const VERB_NOUN = /^[A-Z][a-z]+-[A-Z]/;
// Imported commands get typed: one holding a CR, an ESC or another control character would
// press keys of its own. Tab and line feed are the only ones a command may keep.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x08\x0b-\x1f\x7f-\x9f]/;

function jsonArray(text: string): unknown[] | null {
  const t = text.trim();
  if (!t.startsWith("[") || !t.endsWith("]")) return null;
  try {
    const v: unknown = JSON.parse(t);
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function formatByName(fileName: string): HistoryFormat | null {
  const n = fileName.toLowerCase();
  if (n.includes("consolehost_history")) return "powershell";
  if (n.includes("fish_history")) return "fish";
  if (n.includes("zsh_history") || n.includes("zhistory")) return "zsh";
  if (n.includes("bash_history")) return "bash";
  return null;
}

export function detectHistoryFormat(text: string, fileName = ""): HistoryFormat {
  if (jsonArray(text)) return "json";
  const lines = splitLines(text).filter((l) => l.trim() !== "");
  if (lines.some((l) => l.startsWith("- cmd:"))) return "fish";
  if (lines.some((l) => ZSH_STAMP.test(l))) return "zsh";
  if (lines.some((l) => BASH_STAMP.test(l.trim()))) return "bash";
  const byName = formatByName(fileName);
  if (byName) return byName;
  const verbNoun = lines.filter((l) => VERB_NOUN.test(l.trim())).length;
  return verbNoun >= 2 && verbNoun >= lines.length * 0.3 ? "powershell" : "plain";
}

// Lines without the carriage return a Windows file ends them with.
function splitLines(text: string): string[] {
  return text.split("\n").map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
}

// Lines where one ending in `mark` goes on in the next (the mark dropped, a line break kept).
function continued(lines: readonly string[], mark: string): string[] {
  const out: string[] = [];
  let held: string | null = null;
  for (const l of lines) {
    const text: string = held === null ? l : held + "\n" + l;
    if (text.endsWith(mark)) held = text.slice(0, -1);
    else {
      out.push(text);
      held = null;
    }
  }
  if (held !== null) out.push(held);
  return out;
}

function commandsOf(text: string, format: HistoryFormat): string[] {
  const lines = splitLines(text);
  switch (format) {
    case "json":
      return (jsonArray(text) ?? []).map((v) =>
        typeof v === "string" ? v : typeof v === "object" && v !== null && typeof (v as { command?: unknown }).command === "string" ? (v as { command: string }).command : "",
      );
    case "fish":
      return lines
        .filter((l) => l.startsWith("- cmd:"))
        .map((l) => l.slice(6).replace(/^ /, "").replace(/\\(\\|n)/g, (_m, c: string) => (c === "n" ? "\n" : "\\")));
    case "zsh":
      return continued(
        lines.map((l) => l.replace(ZSH_STAMP, "")),
        "\\",
      );
    case "powershell":
      return continued(lines, "`");
    case "bash":
      return lines.filter((l) => !BASH_STAMP.test(l.trim()));
    default:
      return lines;
  }
}

export function parseHistoryText(text: string, removeDuplicates: boolean, fileName = ""): HistoryImport {
  if (text.trim() === "") return { commands: [], totalCommands: 0, uniqueCommands: 0, detectedFormat: "plain" };
  const detectedFormat = detectHistoryFormat(text, fileName);
  const found = commandsOf(text, detectedFormat)
    .map((c) => c.trim())
    .filter((c) => c !== "" && !CONTROL.test(c));
  const commands = removeDuplicates ? [...new Set(found)] : found.filter((c, i) => i === 0 || found[i - 1] !== c);
  return { commands, totalCommands: found.length, uniqueCommands: commands.length, detectedFormat };
}

// zsh writes a byte of 0x83..0x9f and a few others as 0x83 and the byte XOR 0x20.
export function unmetafy(bytes: Uint8Array): Uint8Array {
  const out = new Uint8Array(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x83 && i + 1 < bytes.length) out[n++] = bytes[++i] ^ 0x20;
    else out[n++] = bytes[i];
  }
  return out.subarray(0, n);
}

export function decodeHistoryFile(bytes: Uint8Array, fileName: string): string {
  const text = new TextDecoder("utf-8").decode(bytes);
  return detectHistoryFormat(text, fileName) === "zsh" ? new TextDecoder("utf-8").decode(unmetafy(bytes)) : text;
}

export function historyFileName(sessionName: string): string {
  return sessionName.replace(/[^\p{L}\p{N}_-]/gu, "_") + "_history.txt";
}

export function historyFileText(commands: readonly string[]): string {
  return commands.map((c) => c + "\n").join("");
}
