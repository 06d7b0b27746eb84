// A light follower of one terminal's prompt for the smart input: where the prompt ends, the
// command that runs and how it ended, from OSC 133 and OSC 7 marks or, without them, from
// prompts that appear once the output goes quiet.
import type { IDisposable, IMarker, Terminal } from "@xterm/xterm";
import { addOutputListener } from "../output/channel";
import { stripEscapes } from "../output/recentOutput";
import { commandFailed, reportedOutput, TRACKER_KEPT } from "../model/commandRunner";
import { endsWithPromptChar, percentDecoded } from "../model/shellMarks";

export type PromptState = "unknown" | "prompt" | "running";

export interface CommandDone {
  command: string;
  exitCode: number | null;
  output: string;
  failed: boolean;
}

export interface TypedInput {
  text: string;
  right: string;
  cursor: number;
}

export const QUIET_CHECK_MS = 300;
export const INPUT_ROWS = 20;
const PROMPT_LINE_MAX = 200;

export class PromptTracker {
  state: PromptState = "unknown";
  promptMarker: IMarker | null = null;
  promptCol = 0;
  osc133 = false;
  running: { command: string; output: string } | null = null;
  private folder: string | null = null;
  private readonly changes = new Set<() => void>();
  private readonly done = new Set<(d: CommandDone) => void>();
  private readonly subs: IDisposable[] = [];
  private readonly offOutput: () => void;
  private quiet: ReturnType<typeof setTimeout> | null = null;
  private enterSent = false;
  // Output between the Enter and its echo, which the command's tail starts with.
  private sinceEnter = "";

  constructor(
    readonly sessionId: string,
    private readonly term: Terminal,
  ) {
    this.subs.push(
      term.parser.registerOscHandler(133, (data) => {
        this.onMark(data);
        return false;
      }),
      term.parser.registerOscHandler(7, (data) => {
        const m = /^file:\/\/[^/]*(\/.*)$/s.exec(data);
        if (m) this.folder = percentDecoded(m[1]);
        return false;
      }),
      term.onData((d) => this.onKeys(d)),
      term.onLineFeed(() => this.onLineFeed()),
      // The screen is read for a prompt once it shows the output, which may be a frame or more
      // after the output arrived.
      term.onWriteParsed(() => this.armQuietCheck()),
    );
    this.offOutput = addOutputListener(sessionId, (text) => this.onOutput(text));
  }

  onChange(fn: () => void): () => void {
    this.changes.add(fn);
    return () => this.changes.delete(fn);
  }

  onCommandDone(fn: (d: CommandDone) => void): () => void {
    this.done.add(fn);
    return () => this.done.delete(fn);
  }

  isRunning(): boolean {
    return this.state === "running";
  }

  hasShellIntegration(): boolean {
    return this.osc133;
  }

  isAlternateScreen(): boolean {
    return this.term.buffer.active.type === "alternate";
  }

  cwd(): string | null {
    return this.folder;
  }

  private cursorRow(): number {
    const b = this.term.buffer.active;
    return b.baseY + b.cursorY;
  }

  private notify(): void {
    for (const fn of [...this.changes]) fn();
  }

  private markPrompt(): void {
    this.promptMarker?.dispose();
    this.promptMarker = this.term.registerMarker(0) ?? null;
    this.promptCol = this.term.buffer.active.cursorX;
    this.state = "prompt";
  }

  private finish(exitCode: number | null): void {
    const r = this.running;
    this.running = null;
    if (!r) return;
    const output = reportedOutput(r.output);
    const d: CommandDone = { command: r.command, exitCode, output, failed: commandFailed(exitCode, output) };
    for (const fn of [...this.done]) fn(d);
  }

  private onMark(data: string): void {
    const [kind, status] = data.split(";");
    if (kind === "B") {
      this.osc133 = true;
      this.markPrompt();
    } else if (kind === "C") {
      this.state = "running";
    } else if (kind === "D") {
      this.finish(status !== undefined && /^-?\d+$/.test(status) ? Number(status) : null);
      this.state = "unknown";
    } else return;
    this.notify();
  }

  // The prompt row's text up to the cursor, when the cursor is on it.
  promptText(): string {
    if (!this.promptMarker || this.promptMarker.isDisposed) return "";
    const l = this.term.buffer.active.getLine(this.promptMarker.line);
    return l?.translateToString(true, 0, this.promptCol) ?? "";
  }

  readInput(): TypedInput | null {
    const m = this.promptMarker;
    if (this.state !== "prompt" || this.isAlternateScreen() || !m || m.isDisposed || m.line < 0) return null;
    const b = this.term.buffer.active;
    const row = this.cursorRow();
    if (row < m.line || row > m.line + INPUT_ROWS) return null;
    for (let r = m.line + 1; r <= row; r++) if (!b.getLine(r)?.isWrapped) return null;
    let before = "";
    for (let r = m.line; r <= row; r++) {
      const l = b.getLine(r);
      const from = r === m.line ? this.promptCol : 0;
      before += r === row ? (l?.translateToString(false, from, b.cursorX) ?? "") : (l?.translateToString(false, from) ?? "");
    }
    const right = b.getLine(row)?.translateToString(true, b.cursorX) ?? "";
    return { text: (before + right).trimEnd(), right, cursor: before.length };
  }

  // The command is read once the shell has echoed the Enter: over a slow connection the screen
  // may not show all that was typed when the key goes out.
  private onKeys(data: string): void {
    if (!data.includes("\r") || this.isAlternateScreen() || this.state !== "prompt") return;
    this.enterSent = true;
    this.sinceEnter = "";
  }

  private onLineFeed(): void {
    if (!this.enterSent) return;
    this.enterSent = false;
    if (this.isAlternateScreen() || this.state !== "prompt") return;
    // Enter on an empty line starts nothing: bash reports its kept status again at the next
    // prompt, which must not count as a command ending.
    const command = this.promptLine().trim();
    if (command === "") return;
    this.running = { command, output: this.sinceEnter };
    this.sinceEnter = "";
    this.state = "running";
    this.notify();
  }

  // What follows the prompt on its row and the rows that wrap on from it.
  private promptLine(): string {
    const m = this.promptMarker;
    if (!m || m.isDisposed || m.line < 0) return "";
    const b = this.term.buffer.active;
    let text = b.getLine(m.line)?.translateToString(false, this.promptCol) ?? "";
    for (let r = m.line + 1; b.getLine(r)?.isWrapped; r++) text += b.getLine(r)?.translateToString(false) ?? "";
    return text.trimEnd();
  }

  private onOutput(text: string): void {
    if (this.running) this.running.output = (this.running.output + stripEscapes(text)).slice(-TRACKER_KEPT);
    else if (this.enterSent) this.sinceEnter = (this.sinceEnter + stripEscapes(text)).slice(-TRACKER_KEPT);
  }

  private armQuietCheck(): void {
    if (this.quiet) clearTimeout(this.quiet);
    this.quiet = setTimeout(() => {
      this.quiet = null;
      this.quietCheck();
    }, QUIET_CHECK_MS);
  }

  private quietCheck(): void {
    if (this.isAlternateScreen()) return;
    if (this.osc133 && (this.state === "prompt" || this.state === "running")) return;
    if (this.state === "prompt" && this.promptMarker && !this.promptMarker.isDisposed && this.promptMarker.line === this.cursorRow()) return;
    const b = this.term.buffer.active;
    const line = b.getLine(this.cursorRow())?.translateToString(false, 0, b.cursorX) ?? "";
    if (line.length < 1 || line.length > PROMPT_LINE_MAX || !endsWithPromptChar(line)) return;
    if (this.running) this.finish(null);
    this.markPrompt();
    this.notify();
  }

  dispose(): void {
    if (this.quiet) clearTimeout(this.quiet);
    this.quiet = null;
    this.offOutput();
    this.subs.forEach((s) => s.dispose());
    this.promptMarker?.dispose();
    this.promptMarker = null;
    this.changes.clear();
    this.done.clear();
  }
}
