// What happens inside one terminal, read from the command marks its shell prints (or, while it
// prints none, guessed from prompts): a list of command records with a coloured mark beside
// each, the shell's folder, the jumps between commands and the output of a command.
import type { IBufferLine, IDecoration, IDisposable, IMarker, Terminal } from "@xterm/xterm";
import {
  endsWithPromptChar,
  guessCommand,
  markLook,
  parseOsc1337,
  parseOsc133,
  parseOsc633,
  parseOsc7,
  type ShellMark,
} from "../model/shellMarks";

export interface CommandRecord {
  start: IMarker;
  input?: IMarker;
  inputCol: number;
  output?: IMarker;
  end?: IMarker;
  endCol: number;
  finished: boolean;
  exitCode: number | null;
  guessed: boolean;
  command?: string;
  decoration?: IDecoration;
}

export const MAX_RECORDS = 2_000;
export const MAX_COMMAND_ROWS = 50;
export const GUESS_ROWS = 20;
export const FLASH_MS = 650;
export const FLASH_COLOUR = "rgba(88, 166, 255, 0.18)";
export const MARK_ATTRIBUTE = "data-command-mark";

const live = (m: IMarker | undefined): m is IMarker => !!m && !m.isDisposed && m.line >= 0;

export class ShellIntegration {
  readonly records: CommandRecord[] = [];
  current: CommandRecord | null = null;
  integrated = false;
  cwd: string | null = null;
  private readonly subs: IDisposable[] = [];
  private lastJump: { target: number; viewportY: number } | null = null;
  private flash: { decoration?: IDecoration; marker: IMarker; timer: ReturnType<typeof setTimeout> } | null = null;
  private disposed = false;

  constructor(private readonly term: Terminal) {
    const osc = (ident: number, parse: (data: string) => ShellMark | null) =>
      term.parser.registerOscHandler(ident, (data) => {
        const m = parse(data);
        if (m) this.onEvent(m);
        // Other handlers of the same sequence still run.
        return false;
      });
    this.subs.push(
      osc(133, parseOsc133),
      osc(633, parseOsc633),
      osc(7, parseOsc7),
      osc(1337, parseOsc1337),
      term.onData((d) => this.onInput(d)),
    );
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.subs.forEach((s) => s.dispose());
    this.clearFlash();
    for (const r of [...this.records]) this.discard(r);
  }

  private get buffer() {
    return this.term.buffer.active;
  }

  isAlternate(): boolean {
    return this.term.buffer.active.type === "alternate";
  }

  cursorRow(): number {
    return this.buffer.baseY + this.buffer.cursorY;
  }

  private markAt(row: number): IMarker | undefined {
    return this.term.registerMarker(row - this.cursorRow());
  }

  private line(row: number): IBufferLine | undefined {
    return this.buffer.getLine(row);
  }

  liveRecords(): CommandRecord[] {
    return this.records.filter((r) => live(r.start));
  }

  // ---- marks ----

  onEvent(m: ShellMark): void {
    if (m.kind === "cwd") {
      this.cwd = m.path;
      return;
    }
    if (this.isAlternate()) return;
    this.integrated = true;
    const cur = this.current;
    switch (m.kind) {
      case "A":
        if (cur && !cur.output && !cur.finished) this.discard(cur);
        this.current = this.newRecord(this.cursorRow(), false);
        return;
      case "B": {
        const r = cur ?? (this.current = this.newRecord(this.cursorRow(), false));
        if (!r) return;
        r.input?.dispose();
        r.input = this.markAt(this.cursorRow());
        r.inputCol = this.buffer.cursorX;
        return;
      }
      case "C": {
        const r = cur ?? (this.current = this.newRecord(this.cursorRow(), false));
        if (!r) return;
        r.output?.dispose();
        r.output = this.markAt(this.cursorRow());
        r.command ??= this.readCommand(r);
        this.paint(r);
        return;
      }
      case "D": {
        if (!cur) return;
        this.current = null;
        cur.command ??= this.readCommand(cur);
        if (!cur.output && !cur.command) {
          this.discard(cur);
          return;
        }
        cur.end?.dispose();
        cur.end = this.markAt(this.cursorRow());
        cur.endCol = this.buffer.cursorX;
        cur.finished = true;
        cur.exitCode = m.exitCode;
        this.paint(cur);
        return;
      }
      case "E":
        if (cur) cur.command = m.command;
        return;
    }
  }

  private newRecord(row: number, guessed: boolean): CommandRecord | null {
    const start = this.markAt(row);
    if (!start) return null;
    const r: CommandRecord = { start, inputCol: 0, endCol: 0, finished: false, exitCode: null, guessed };
    // A record whose prompt row left the scroll-back is forgotten.
    start.onDispose(() => this.forget(r));
    this.records.push(r);
    while (this.records.length > MAX_RECORDS) this.discard(this.records[0]);
    return r;
  }

  private forget(r: CommandRecord): void {
    const i = this.records.indexOf(r);
    if (i >= 0) this.records.splice(i, 1);
    if (this.current === r) this.current = null;
    r.decoration?.dispose();
    r.decoration = undefined;
    for (const m of [r.input, r.output, r.end]) m?.dispose();
  }

  private discard(r: CommandRecord): void {
    this.forget(r);
    r.start.dispose();
  }

  // The command typed in the input area: from the input column, joining wrapped rows.
  private readCommand(r: CommandRecord): string | undefined {
    if (!live(r.input)) return undefined;
    const first = r.input.line;
    const last = live(r.output) ? r.output.line - 1 : this.cursorRow();
    let text = "";
    for (let row = first; row <= last && row < first + MAX_COMMAND_ROWS; row++) {
      const l = this.line(row);
      if (!l || (row > first && !l.isWrapped)) break;
      const wrapsOn = this.line(row + 1)?.isWrapped === true;
      text += l.translateToString(!wrapsOn, row === first ? r.inputCol : 0);
    }
    const t = text.trim();
    return t || undefined;
  }

  private paint(r: CommandRecord): void {
    r.decoration?.dispose();
    r.decoration = undefined;
    if (!live(r.start)) return;
    const look = markLook(r);
    const state = !r.finished ? "running" : r.exitCode === null ? "finished" : r.exitCode === 0 ? "succeeded" : "failed";
    const d = this.term.registerDecoration({ marker: r.start, overviewRulerOptions: { color: look.colour, position: "left" } });
    if (!d) return;
    d.onRender((el) => {
      el.title = look.tooltip;
      el.setAttribute(MARK_ATTRIBUTE, r.guessed ? "guessed" : state);
      Object.assign(el.style, { width: "3px", marginLeft: "-6px", borderRadius: "2px", background: look.colour });
    });
    r.decoration = d;
  }

  // ---- guessing from prompts ----

  // The logical line ending at a row: that row and the wrapped rows above it.
  private logicalLineAt(row: number): { first: number; text: string } {
    let first = row;
    while (first > row - (GUESS_ROWS - 1) && first > 0 && this.line(first)?.isWrapped) first--;
    let text = "";
    for (let r = first; r <= row; r++) text += this.line(r)?.translateToString(r === row) ?? "";
    return { first, text };
  }

  onInput(data: string): void {
    if (this.integrated || !data.includes("\r") || this.isAlternate()) return;
    const { first, text } = this.logicalLineAt(this.cursorRow());
    const guess = guessCommand(text);
    if (!guess) return;
    const prev = this.records[this.records.length - 1];
    if (prev && prev.guessed && !prev.finished) {
      prev.finished = true;
      this.paint(prev);
    }
    const r = this.newRecord(first, true);
    if (!r) return;
    const cols = Math.max(1, this.term.cols);
    r.input = this.markAt(first + Math.floor(guess.inputAt / cols));
    r.inputCol = guess.inputAt % cols;
    r.command = guess.command;
    this.paint(r);
  }

  // ---- output ----

  // The rows of a record's output joined by line feeds; null for a record that is gone.
  outputOf(r: CommandRecord): string | null {
    if (!live(r.start)) return null;
    let from: number;
    if (live(r.output)) from = r.output.line;
    else {
      from = live(r.input) ? r.input.line : r.start.line;
      while (this.line(from + 1)?.isWrapped) from++;
      from++;
    }
    let to: number;
    let lastCol: number | null = null;
    if (live(r.end)) {
      if (r.endCol > 0) {
        to = r.end.line;
        lastCol = r.endCol;
      } else to = r.end.line - 1;
    } else {
      const all = this.liveRecords();
      const next = all[all.indexOf(r) + 1];
      if (next) to = next.start.line - 1;
      else {
        to = this.cursorRow();
        const upToCursor = this.line(to)?.translateToString(false, 0, this.buffer.cursorX) ?? "";
        if (endsWithPromptChar(upToCursor)) to--;
      }
    }
    const rows: string[] = [];
    for (let row = from; row <= to; row++) {
      const l = this.line(row);
      if (!l) break;
      const text = row === to && lastCol !== null ? l.translateToString(true, 0, lastCol) : l.translateToString(true);
      if (l.isWrapped && rows.length > 0) rows[rows.length - 1] += text;
      else rows.push(text);
    }
    while (rows.length > 0 && rows[0] === "") rows.shift();
    while (rows.length > 0 && rows[rows.length - 1] === "") rows.pop();
    return rows.join("\n");
  }

  lastWithOutput(): CommandRecord | null {
    const all = this.liveRecords();
    const cursor = this.cursorRow();
    for (let i = all.length - 1; i >= 0; i--) {
      const r = all[i];
      if (r.finished || i < all.length - 1 || (r.guessed && r.start.line < cursor)) return r;
    }
    return null;
  }

  // The record a buffer row belongs to: the last one starting at or above it, up to its end.
  recordAt(row: number): CommandRecord | null {
    const all = this.liveRecords();
    for (let i = all.length - 1; i >= 0; i--) {
      const r = all[i];
      if (r.start.line > row) continue;
      if (live(r.end) && row > r.end.line) return null;
      return r;
    }
    return null;
  }

  // ---- jumps ----

  // Whether the key was taken.
  jump(direction: -1 | 1): boolean {
    if (this.isAlternate()) return false;
    const starts = this.liveRecords().map((r) => r.start.line);
    if (starts.length === 0) return false;
    const b = this.buffer;
    let ref: number;
    if (this.lastJump && b.viewportY === this.lastJump.viewportY) ref = this.lastJump.target;
    else if (direction < 0 && b.viewportY === b.baseY) ref = this.cursorRow();
    else ref = b.viewportY;
    const target = direction < 0 ? [...starts].reverse().find((s) => s < ref) : starts.find((s) => s > ref);
    if (target === undefined) {
      if (direction > 0) {
        this.term.scrollToBottom();
        this.lastJump = null;
      }
      return true;
    }
    this.term.scrollToLine(target);
    this.lastJump = { target, viewportY: this.buffer.viewportY };
    this.flashRow(target);
    return true;
  }

  private clearFlash(): void {
    if (!this.flash) return;
    clearTimeout(this.flash.timer);
    this.flash.decoration?.dispose();
    this.flash.marker.dispose();
    this.flash = null;
  }

  private flashRow(row: number): void {
    this.clearFlash();
    const marker = this.markAt(row);
    if (!marker) return;
    const decoration = this.term.registerDecoration({ marker, width: this.term.cols, layer: "top" });
    decoration?.onRender((el) => {
      el.style.background = FLASH_COLOUR;
      el.style.pointerEvents = "none";
    });
    this.flash = { marker, decoration, timer: setTimeout(() => this.clearFlash(), FLASH_MS) };
  }

  // The buffer row under a window y coordinate, or null outside the rows.
  rowAtClientY(y: number): number | null {
    const screen = this.term.element?.querySelector(".xterm-screen");
    if (!screen) return null;
    const rect = screen.getBoundingClientRect();
    if (rect.height <= 0 || y < rect.top || y >= rect.bottom) return null;
    const viewRow = Math.floor(((y - rect.top) / rect.height) * this.term.rows);
    return this.buffer.viewportY + Math.min(this.term.rows - 1, Math.max(0, viewRow));
  }
}
