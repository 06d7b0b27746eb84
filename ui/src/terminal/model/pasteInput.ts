// Rules over input on its way to a session: the sticky modifier, counting pasted lines and
// what the paste questions show.
export type Sticky = "ctrl" | "alt" | null;

export const PASTE_START = "\x1b[200~";
export const PASTE_END = "\x1b[201~";

// Applies to a single character only; answers null when it does not apply.
export function withSticky(modifier: Sticky, data: string): string | null {
  if (!modifier || [...data].length !== 1) return null;
  if (modifier === "alt") return "\x1b" + data;
  if (data === " ") return "\0";
  const code = data.toUpperCase().charCodeAt(0);
  return code >= 64 && code <= 95 ? String.fromCharCode(code - 64) : data;
}

export function pastedLines(data: string): string[] {
  const lines = data.split(PASTE_START).join("").split(PASTE_END).join("").split(/\r\n|\r|\n/);
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

const SHOWN_LINES = 5;
const LINE_LIMIT = 80;

// The first lines, each cut to fit, then how many more there are.
export function pastePreview(lines: string[]): string[] {
  const shown = lines.slice(0, SHOWN_LINES).map((l) => (l === "" ? " " : l.length > LINE_LIMIT ? l.slice(0, LINE_LIMIT - 1) + "…" : l));
  const more = lines.length - SHOWN_LINES;
  if (more > 0) shown.push("and " + more + (more === 1 ? " more line" : " more lines"));
  return shown;
}
