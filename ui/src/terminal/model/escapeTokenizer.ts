// Streaming splitter of terminal output into text, single controls and escape sequences.
// Output arrives in pieces, so the state of an unfinished sequence carries to the next piece;
// the token texts of a piece always join back to exactly that piece.

export const TOKEN_BODY_LIMIT = 512;

export interface EscapeSequence {
  type: "csi" | "esc" | "osc" | "string";
  prefix: "" | "<" | "=" | ">" | "?";
  params: string;
  final: string;
}

export type Token =
  | { kind: "text"; text: string }
  | { kind: "control"; text: string }
  | { kind: "escape"; text: string; sequence?: EscapeSequence };

type State = "ground" | "esc" | "csi" | "str" | "strEsc" | "escInter";

const ESC = "\x1b";
const BEL = "\x07";
// Everything up to the next control (C0 or DEL); sticky, so it starts where it is placed.
const TEXT_RUN = /[^\x00-\x1f\x7f]*/y;

export class EscapeTokenizer {
  private state: State = "ground";
  private body = "";
  private strType: "osc" | "string" = "osc";

  reset(): void {
    this.state = "ground";
    this.body = "";
  }

  private addBody(s: string): void {
    if (this.body.length < TOKEN_BODY_LIMIT) this.body = (this.body + s).slice(0, TOKEN_BODY_LIMIT);
  }

  push(piece: string): Token[] {
    const out: Token[] = [];
    let n = 0;
    let r = 0;
    const complete = (end: number, sequence: EscapeSequence) => {
      out.push({ kind: "escape", text: piece.slice(r, end), sequence });
      this.state = "ground";
      this.body = "";
      n = end;
    };
    const startEscape = (at: number) => {
      this.state = "esc";
      this.body = "";
      r = at;
      n = at + 1;
    };
    while (n < piece.length) {
      const ch = piece[n];
      const code = piece.charCodeAt(n);
      switch (this.state) {
        case "ground": {
          // The regular expression finds the end of a text run about twice as fast as a loop.
          TEXT_RUN.lastIndex = n;
          TEXT_RUN.test(piece);
          const m = TEXT_RUN.lastIndex;
          if (m > n) out.push({ kind: "text", text: piece.slice(n, m) });
          if (m >= piece.length) return out;
          if (piece[m] === ESC) startEscape(m);
          else {
            out.push({ kind: "control", text: piece[m] });
            n = m + 1;
          }
          break;
        }
        case "esc":
          if (ch === "[") {
            this.state = "csi";
            n++;
          } else if (ch === "]" || ch === "P" || ch === "_" || ch === "^" || ch === "X") {
            this.state = "str";
            this.strType = ch === "]" ? "osc" : "string";
            n++;
          } else if (code >= 0x20 && code <= 0x2f) {
            this.state = "escInter";
            this.body = ch;
            n++;
          } else if (ch === ESC) {
            if (n > r) out.push({ kind: "escape", text: piece.slice(r, n) });
            startEscape(n);
          } else {
            complete(n + 1, { type: "esc", prefix: "", params: "", final: ch });
          }
          break;
        case "escInter":
          if (code >= 0x20 && code <= 0x2f) {
            this.addBody(ch);
            n++;
          } else {
            complete(n + 1, { type: "esc", prefix: "", params: this.body, final: ch });
          }
          break;
        case "csi": {
          let m = n;
          while (m < piece.length) {
            const c = piece.charCodeAt(m);
            if ((c >= 0x40 && c <= 0x7e) || c < 0x20) break;
            m++;
          }
          this.addBody(piece.slice(n, m));
          n = m;
          if (m >= piece.length) break;
          const c = piece.charCodeAt(m);
          if (c >= 0x40 && c <= 0x7e) {
            const first = this.body[0];
            const prefix = first === "<" || first === "=" || first === ">" || first === "?" ? first : "";
            complete(m + 1, { type: "csi", prefix, params: this.body.slice(prefix.length), final: piece[m] });
          } else {
            // ESC or another control abandons the sequence; the character is read again in ground.
            if (m > r) out.push({ kind: "escape", text: piece.slice(r, m) });
            this.state = "ground";
            this.body = "";
          }
          break;
        }
        case "str": {
          let m = n;
          while (m < piece.length && piece[m] !== BEL && piece[m] !== ESC) m++;
          this.addBody(piece.slice(n, m));
          n = m;
          if (m >= piece.length) break;
          if (piece[m] === BEL) {
            complete(m + 1, { type: this.strType, prefix: "", params: this.body, final: BEL });
          } else {
            this.state = "strEsc";
            n = m + 1;
          }
          break;
        }
        case "strEsc":
          if (ch === "\\") {
            complete(n + 1, { type: this.strType, prefix: "", params: this.body, final: "\\" });
          } else {
            // The ESC began a new escape; it may have arrived at the end of the previous piece.
            const escAt = n - 1;
            if (escAt >= 0) {
              if (escAt > r) out.push({ kind: "escape", text: piece.slice(r, escAt) });
              this.state = "esc";
              this.body = "";
              r = escAt;
            } else {
              this.state = "esc";
              this.body = "";
            }
          }
          break;
      }
    }
    if (this.state !== "ground" && r < piece.length) out.push({ kind: "escape", text: piece.slice(r) });
    return out;
  }
}

const ALTERNATE_SCREEN_MODES = new Set(["1049", "47", "1047"]);

export function isAlternateScreenSwitch(seq: EscapeSequence): boolean | null {
  if (seq.type !== "csi" || seq.prefix !== "?" || (seq.final !== "h" && seq.final !== "l")) return null;
  if (!seq.params.split(";").some((p) => ALTERNATE_SCREEN_MODES.has(p))) return null;
  return seq.final === "h";
}
