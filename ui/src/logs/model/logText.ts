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

export class LogLineBuilder {
  private readonly tokenizer = new EscapeTokenizer();
  private line: string[] = [];
  private column = 0;
  private firstAt: Date | null = null;

  constructor(
    private readonly timestamps: boolean,
    private readonly now: () => Date = () => new Date(),
  ) {}

  // The lines that this piece of output finished, each with its LF.
  push(text: string): string {
    let out = "";
    for (const t of this.tokenizer.push(text)) {
      if (t.kind === "text") for (const ch of t.text) this.put(ch);
      else if (t.kind === "control") out += this.control(t.text);
      else if (t.sequence) out += this.sequence(t.sequence);
    }
    return out;
  }

  // The unfinished line, when it holds characters.
  finish(): string {
    return this.line.length > 0 ? this.endLine() : "";
  }

  private put(ch: string): void {
    if (this.line.length === 0) this.firstAt = this.now();
    while (this.line.length < this.column) this.line.push(" ");
    this.line[this.column] = ch;
    this.column++;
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
        if (first === "" || first === "0") this.line.length = Math.min(this.line.length, this.column);
        else if (first === "1") for (let i = 0; i < Math.min(this.column, this.line.length); i++) this.line[i] = " ";
        else if (first === "2") this.line = [];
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

  private endLine(): string {
    const text = this.line.join("").trimEnd();
    const at = this.firstAt ?? this.now();
    this.line = [];
    this.firstAt = null;
    return (this.timestamps ? "[" + formatLogTime(at) + "] " : "") + text + "\n";
  }
}
