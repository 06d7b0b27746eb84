// What goes into a plain text session log: terminal output rebuilt into lines (cursor moves and
// erases within a line followed, everything else dropped), the file's header and its times.
import { EscapeTokenizer, type EscapeSequence } from "../../terminal/model/escapeTokenizer";

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function day(d: Date): string {
  return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
}

// Local time as YYYY-MM-DD_HH-MM-SS, for file names.
export function formatFileTime(d: Date): string {
  return day(d) + "_" + two(d.getHours()) + "-" + two(d.getMinutes()) + "-" + two(d.getSeconds());
}

// Local time as YYYY-MM-DD HH:MM:SS.
export function formatLogTime(d: Date): string {
  return day(d) + " " + two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
}

export function plainLogHeader(target: string, started: Date): string {
  return "Quenvel session log: " + target + "\nStarted " + formatLogTime(started) + "\n\n";
}

// Surrogates: code points and UTF-16 units differ only on a line or text that holds them.
const SURROGATE = /[\uD800-\uDFFF]/;

export class LogLineBuilder {
  private readonly tokenizer = new EscapeTokenizer();
  // The line as one string; columns count code points. While the line holds no surrogates a
  // column is also its UTF-16 index, so runs of text are sliced in whole rather than written
  // a character at a time.
  private line = "";
  private wide = false;
  private column = 0;
  private firstAt: Date | null = null;
  // Lines come many a second: the prefix is formatted once per second.
  private stampSecond = NaN;
  private stampText = "";

  constructor(
    private readonly timestamps: boolean,
    private readonly now: () => Date = () => new Date(),
  ) {}

  // The lines that this piece of output finished, each with its LF.
  push(text: string): string {
    let out = "";
    for (const t of this.tokenizer.push(text)) {
      if (t.kind === "text") this.put(t.text);
      else if (t.kind === "control") out += this.control(t.text);
      else if (t.sequence) out += this.sequence(t.sequence);
    }
    return out;
  }

  // The unfinished line, when it holds characters.
  finish(): string {
    return this.line.length > 0 ? this.endLine() : "";
  }

  // Writes `text` at the column, padding up to it and overwriting what is there.
  private put(text: string): void {
    if (this.line.length === 0 && this.timestamps) this.firstAt = this.now();
    if (!this.wide && !SURROGATE.test(text)) {
      const line = this.line;
      const at = this.column;
      if (at >= line.length) this.line = line + " ".repeat(at - line.length) + text;
      else this.line = line.slice(0, at) + text + line.slice(at + text.length);
      this.column = at + text.length;
      return;
    }
    const chars = Array.from(this.line);
    for (const ch of text) {
      while (chars.length < this.column) chars.push(" ");
      chars[this.column++] = ch;
    }
    this.setLine(chars);
  }

  private setLine(chars: string[]): void {
    this.line = chars.join("");
    this.wide = SURROGATE.test(this.line);
  }

  private control(c: string): string {
    if (c === "\n") return this.endLine();
    if (c === "\r") this.column = 0;
    else if (c === "\b") this.column = Math.max(0, this.column - 1);
    else if (c === "\t") this.put(c);
    return "";
  }

  private sequence(s: EscapeSequence): string {
    if (s.type !== "csi" || s.prefix !== "") return "";
    const first = s.params.split(";")[0];
    const n = Number.parseInt(first, 10) || 1;
    switch (s.final) {
      case "K":
        if (first === "" || first === "0") this.cutAtColumn();
        else if (first === "1") this.blankBeforeColumn();
        else if (first === "2") this.clearLine();
        return "";
      case "C":
        this.column += n;
        return "";
      case "D":
        this.column = Math.max(0, this.column - n);
        return "";
      case "G":
        this.column = n - 1;
        return "";
      case "H":
      case "f":
      case "J": {
        const out = this.line.length > 0 ? this.endLine() : "";
        this.column = 0;
        return out;
      }
      default:
        return "";
    }
  }

  private cutAtColumn(): void {
    if (!this.wide) this.line = this.line.slice(0, this.column);
    else this.setLine(Array.from(this.line).slice(0, this.column));
  }

  private blankBeforeColumn(): void {
    const chars = this.wide ? Array.from(this.line) : null;
    const n = Math.min(this.column, chars ? chars.length : this.line.length);
    if (!chars) this.line = " ".repeat(n) + this.line.slice(n);
    else this.setLine([...Array<string>(n).fill(" "), ...chars.slice(n)]);
  }

  private clearLine(): void {
    this.line = "";
    this.wide = false;
  }

  private endLine(): string {
    const text = this.line.trimEnd();
    const at = this.firstAt ?? (this.timestamps ? this.now() : null);
    this.clearLine();
    this.firstAt = null;
    return (at ? this.stamp(at) : "") + text + "\n";
  }

  private stamp(at: Date): string {
    const second = Math.floor(at.getTime() / 1000);
    if (second !== this.stampSecond) {
      this.stampSecond = second;
      this.stampText = "[" + formatLogTime(at) + "] ";
    }
    return this.stampText;
  }
}
