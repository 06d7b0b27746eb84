// The last stretch of a session's output as plain text, for features that look at what was
// printed. Pushing only appends; stripping happens when something reads.
export const RECENT_OUTPUT_LIMIT = 65_536;
const REACH = RECENT_OUTPUT_LIMIT * 8;
// An unfinished escape is looked for only this close to the end of the pending text.
const TAIL_SCAN = 4_096;
const COMPACT_AFTER = 64;

// CSI, OSC, two-character escapes and carriage returns.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[\x40-\x5a\x5c-\x5f]|\r/g;
// The start of an escape sequence that has not ended yet, at the very end of the text.
// eslint-disable-next-line no-control-regex
const UNFINISHED = /^\x1b(?:\[[\x30-\x3f]*[\x20-\x2f]*|\][^\x07\x1b]*\x1b?)?$/;

export function stripEscapes(text: string): string {
  return text.replace(ESCAPES, "");
}

export class RecentOutput {
  private plain = "";
  private chunks: string[] = [];
  private first = 0;
  private pendingLength = 0;

  push(text: string): void {
    if (!text) return;
    this.chunks.push(text);
    this.pendingLength += text.length;
    while (this.chunks.length - this.first > 1 && this.pendingLength - this.chunks[this.first].length >= REACH) {
      this.pendingLength -= this.chunks[this.first].length;
      this.first++;
      this.plain = "";
    }
    if (this.first > COMPACT_AFTER && this.first > this.chunks.length / 2) {
      this.chunks = this.chunks.slice(this.first);
      this.first = 0;
    }
  }

  read(count = RECENT_OUTPUT_LIMIT): string {
    this.flush();
    return count <= 0 ? "" : this.plain.slice(-count);
  }

  clear(): void {
    this.plain = "";
    this.chunks = [];
    this.first = 0;
    this.pendingLength = 0;
  }

  private flush(): void {
    if (this.chunks.length === this.first) return;
    let joined = this.chunks.slice(this.first).join("");
    this.chunks = [];
    this.first = 0;
    this.pendingLength = 0;
    const esc = joined.lastIndexOf("\x1b");
    if (esc >= 0 && esc >= joined.length - TAIL_SCAN && UNFINISHED.test(joined.slice(esc))) {
      const tail = joined.slice(esc);
      joined = joined.slice(0, esc);
      this.chunks.push(tail);
      this.pendingLength = tail.length;
    }
    if (joined.length > REACH) joined = joined.slice(-REACH);
    this.plain = (this.plain + stripEscapes(joined)).slice(-RECENT_OUTPUT_LIMIT);
  }
}
