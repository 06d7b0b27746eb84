// Reading a terminal widget's screen for the classifier: the visible rows of the active buffer
// with soft-wrapped rows joined, the cursor's row, and the rows that scrolled away since the last
// look (through a marker, so trimmed scrollback is accounted for).

interface LineLike {
  isWrapped: boolean;
  translateToString(trimRight?: boolean): string;
}

interface BufferLike {
  type: string;
  baseY: number;
  cursorY: number;
  length: number;
  getLine(y: number): LineLike | undefined;
}

export interface MarkerLike {
  line: number;
  isDisposed: boolean;
  dispose(): void;
}

export interface TerminalLike {
  rows: number;
  buffer: { active: BufferLike };
  registerMarker?(cursorYOffset?: number): MarkerLike | undefined;
}

export interface CapturedScreen {
  lines: string[];
  cursorRow: number;
  altScreen: boolean;
  scrolled: string[];
  marker?: MarkerLike;
}

const SCROLLED_LIMIT = 400;

// Rows from..to (absolute, exclusive end), soft wraps joined; also where a given row landed.
function joinedRows(buf: BufferLike, from: number, to: number, mark = -1): { rows: string[]; at: number } {
  const rows: string[] = [];
  let at = -1;
  for (let y = from; y < to; y++) {
    const line = buf.getLine(y);
    const text = line ? line.translateToString(true) : "";
    if (line?.isWrapped && rows.length > 0) rows[rows.length - 1] += text;
    else rows.push(text);
    if (y === mark) at = rows.length - 1;
  }
  return { rows: rows.map((r) => r.replace(/\s+$/, "")), at };
}

export function captureScreen(term: TerminalLike, previous: MarkerLike | undefined, withScrolled: boolean): CapturedScreen {
  const buf = term.buffer.active;
  const top = buf.baseY;
  // A screen that starts in the middle of a wrapped row begins with the row it continues.
  let start = top;
  while (start > 0 && buf.getLine(start)?.isWrapped) start--;
  const { rows, at } = joinedRows(buf, start, top + term.rows, top + buf.cursorY);
  const altScreen = buf.type === "alternate";
  let scrolled: string[] = [];
  if (withScrolled && !altScreen && previous && !previous.isDisposed && previous.line < start) {
    const from = Math.max(previous.line, start - SCROLLED_LIMIT);
    scrolled = joinedRows(buf, from, start).rows;
  }
  previous?.dispose();
  const marker = term.registerMarker?.(-buf.cursorY);
  return { lines: rows, cursorRow: at, altScreen, scrolled, marker: marker ?? undefined };
}
