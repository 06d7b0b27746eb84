// Matching the scrollback of panes: the query as a pattern, terminal rows joined into the lines
// they were written as, and what one line gives a result.

export interface PaneSearchOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
}

export const PANE_SEARCH_DELAY_MS = 120;
export const CHUNK_ROWS = 4_000;
export const MAX_PER_LINE = 999;
export const MAX_PER_PANE = 200;
export const MAX_RESULTS = 1_000;
export const PREVIEW_CHARS = 160;
export const INVALID_PATTERN = "Invalid pattern";

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Null for an invalid pattern.
export function panePattern(query: string, o: PaneSearchOptions): RegExp | null {
  let source = o.regex ? query : escape(query);
  if (o.wholeWord) source = "(?<![\\p{L}\\p{N}_])(?:" + source + ")(?![\\p{L}\\p{N}_])";
  try {
    return new RegExp(source, "gu" + (o.caseSensitive ? "" : "i"));
  } catch {
    return null;
  }
}

export interface LineMatch {
  index: number;
  length: number;
  count: number;
}

export function matchLine(line: string, pattern: RegExp): LineMatch | null {
  pattern.lastIndex = 0;
  let first: { index: number; length: number } | null = null;
  let count = 0;
  while (count < MAX_PER_LINE) {
    const m = pattern.exec(line);
    if (!m) break;
    if (m[0] === "") {
      pattern.lastIndex = m.index + 1;
      if (pattern.lastIndex > line.length) break;
      continue;
    }
    if (!first) first = { index: m.index, length: m[0].length };
    count++;
  }
  return first ? { ...first, count } : null;
}

// At most 160 characters around the match, with "…" where cut.
export function previewOf(line: string, index: number, length: number): string {
  if (line.length <= PREVIEW_CHARS) return line;
  const room = Math.max(0, PREVIEW_CHARS - length);
  let start = Math.max(0, index - Math.floor(room / 3));
  const end = Math.min(line.length, start + PREVIEW_CHARS);
  start = Math.max(0, end - PREVIEW_CHARS);
  return (start > 0 ? "…" : "") + line.slice(start, end) + (end < line.length ? "…" : "");
}

// One terminal row as the search reads it.
export interface Row {
  text: string;
  wrapped: boolean;
}

export interface JoinedLine {
  row: number;
  text: string;
}

// Rows from `first` on joined where the next one wraps: inner rows are padded to the width.
export function joinRows(rows: readonly Row[], first: number, cols: number): JoinedLine[] {
  const out: JoinedLine[] = [];
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    const last = out[out.length - 1];
    if (r.wrapped && last) {
      last.text = last.text.padEnd(Math.ceil(last.text.length / cols) * cols || cols) + r.text;
    } else out.push({ row: first + i, text: r.text });
  }
  return out;
}

// The row and column of a place in a joined line.
export function placeIn(line: JoinedLine, index: number, cols: number): { row: number; col: number } {
  return { row: line.row + Math.floor(index / cols), col: index % cols };
}

export interface PaneHit {
  row: number;
  col: number;
  length: number;
  count: number;
  preview: string;
}

export function hitsOf(lines: readonly JoinedLine[], pattern: RegExp, cols: number, room: number): PaneHit[] {
  const out: PaneHit[] = [];
  for (const l of lines) {
    if (out.length >= room) break;
    if (l.text.trim() === "") continue;
    const m = matchLine(l.text, pattern);
    if (!m) continue;
    out.push({ ...placeIn(l, m.index, cols), length: m.length, count: m.count, preview: previewOf(l.text.trimEnd(), m.index, m.length) });
  }
  return out;
}

export function paneStatus(query: string, lines: number, panes: number, capped: boolean, running: boolean): string {
  if (query === "") return "Searches the scrollback of every open pane";
  if (lines === 0 && running) return "Searching…";
  const text = lines + (capped ? "+" : "") + (lines === 1 && !capped ? " line" : " lines") + " in " + panes + (panes === 1 ? " pane" : " panes");
  return running ? text + ", searching…" : text;
}
