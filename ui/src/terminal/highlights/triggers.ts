// Watches a session's output line by line for acting rules: a rule fires once per line, at the
// line's end or at the end of a chunk (a prompt has no line feed); what it does is rate limited
// per session and rule.
import { EscapeTokenizer } from "../model/escapeTokenizer";
import type { CompiledRule, HighlightRule } from "./rules";

export const TRIGGER_LINE_LIMIT = 4_000;
export const ALERT_EVERY_MS = 3_000;
export const TYPE_EVERY_MS = 2_000;
export const TRIGGER_TAG = "quenvel-trigger-";

export interface TriggerActions {
  now: () => number;
  chime: () => void;
  notify: (title: string, body: string, tag: string) => void;
  type: (text: string) => void;
  title: () => string;
}

// A written "\n" presses Enter, a written "\t" is a tab, real line breaks are Enter too.
export function typedTextOf(sendText: string): string {
  return sendText.replace(/\\n/g, "\r").replace(/\\t/g, "\t").replace(/\r\n|\n/g, "\r");
}

export function triggerTitle(s: { customName?: unknown; username?: unknown; host?: unknown } | undefined): string {
  const custom = typeof s?.customName === "string" ? s.customName.trim() : "";
  if (custom) return "Match in " + custom;
  if (s?.username && s?.host) return "Match in " + String(s.username) + "@" + String(s.host);
  return "Match in a session";
}

export class TriggerWatcher {
  private tokenizer = new EscapeTokenizer();
  private line = "";
  private fired = new Set<string>();
  private alertedAt = new Map<string, number>();
  private typedAt = new Map<string, number>();

  constructor(private actions: TriggerActions) {}

  feed(chunk: string, rules: CompiledRule[]): void {
    const acting = rules.filter((r) => r.acts);
    if (acting.length === 0) return;
    for (const t of this.tokenizer.push(chunk)) {
      if (t.kind === "text") this.line = (this.line + t.text).slice(-TRIGGER_LINE_LIMIT);
      else if (t.kind === "control" && t.text === "\n") {
        this.test(acting);
        this.line = "";
        this.fired.clear();
      }
    }
    this.test(acting);
  }

  private test(rules: CompiledRule[]) {
    if (!this.line) return;
    for (const r of rules) {
      if (this.fired.has(r.rule.id)) continue;
      r.expression.lastIndex = 0;
      if (!r.expression.test(this.line)) continue;
      this.fired.add(r.rule.id);
      this.act(r.rule);
    }
  }

  private act(rule: HighlightRule) {
    const a = rule.actions ?? {};
    const now = this.actions.now();
    if ((a.notify || a.sound) && now - (this.alertedAt.get(rule.id) ?? -Infinity) >= ALERT_EVERY_MS) {
      this.alertedAt.set(rule.id, now);
      if (a.sound) this.actions.chime();
      if (a.notify) this.actions.notify(this.actions.title(), rule.pattern, TRIGGER_TAG + rule.id);
    }
    if (a.sendText && now - (this.typedAt.get(rule.id) ?? -Infinity) >= TYPE_EVERY_MS) {
      this.typedAt.set(rule.id, now);
      this.actions.type(typedTextOf(a.sendText));
    }
  }
}
