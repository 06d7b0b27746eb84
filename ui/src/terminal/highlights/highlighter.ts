// Colours rule matches in a session's output before the widget draws it. Works per text run,
// so a match never spans an escape sequence; after each match the program's own colours
// since the last reset are written again. Full-screen programs are left alone.
import { EscapeTokenizer, isAlternateScreenSwitch } from "../model/escapeTokenizer";
import type { CompiledRule } from "./rules";

export const MATCHES_PER_RULE = 1_000;
export const KEPT_SGR = 48;
const RESET = "\x1b[0m";

interface Match {
  start: number;
  end: number;
  order: number;
}

export function findMatches(text: string, rules: CompiledRule[]): Match[] {
  const all: Match[] = [];
  rules.forEach((r, order) => {
    if (!r.prefix) return;
    const re = r.expression;
    re.lastIndex = 0;
    let n = 0;
    for (let m = re.exec(text); m && n < MATCHES_PER_RULE; m = re.exec(text)) {
      if (m[0].length === 0) {
        re.lastIndex++;
        continue;
      }
      all.push({ start: m.index, end: m.index + m[0].length, order });
      n++;
    }
  });
  if (all.length > 1) all.sort((a, b) => a.start - b.start || a.order - b.order);
  const kept: Match[] = [];
  let end = 0;
  for (const m of all) {
    if (m.start >= end) {
      kept.push(m);
      end = m.end;
    }
  }
  return kept;
}

export class Highlighter {
  private tokenizer = new EscapeTokenizer();
  private sgr: string[] = [];

  constructor(private alternate: boolean) {}

  transform(chunk: string, rules: CompiledRule[]): string {
    let out = "";
    for (const t of this.tokenizer.push(chunk)) {
      if (t.kind === "text") {
        out += this.alternate ? t.text : this.highlight(t.text, rules);
        continue;
      }
      out += t.text;
      if (t.kind === "escape" && t.sequence) this.record(t.sequence);
    }
    return out;
  }

  private record(seq: { type: string; prefix: string; params: string; final: string }) {
    const alt = isAlternateScreenSwitch(seq as Parameters<typeof isAlternateScreenSwitch>[0]);
    if (alt !== null) {
      this.alternate = alt;
      return;
    }
    if (seq.type !== "csi" || seq.prefix !== "" || seq.final !== "m") return;
    if (seq.params === "" || seq.params === "0") {
      this.sgr = [];
      return;
    }
    if (seq.params.startsWith("0;")) this.sgr = [];
    this.sgr.push("\x1b[" + seq.params + "m");
    if (this.sgr.length > KEPT_SGR) this.sgr.splice(0, this.sgr.length - KEPT_SGR);
  }

  private highlight(text: string, rules: CompiledRule[]): string {
    const matches = findMatches(text, rules);
    if (matches.length === 0) return text;
    const restore = RESET + this.sgr.join("");
    let out = "";
    let at = 0;
    for (const m of matches) {
      out += text.slice(at, m.start) + rules[m.order].prefix + text.slice(m.start, m.end) + restore;
      at = m.end;
    }
    return out + text.slice(at);
  }
}
