// Rules that colour matching terminal output or act when it appears: their record, the
// examples, validation, the SGR prefix of a style and the compiled set the output reads.
import type { Settings } from "../../shell/model/settings";
import { isServiceEnabled } from "../../shell/model/services";

export const HIGHLIGHTS_SERVICE = "highlights-triggers";

export interface RuleStyle {
  color?: string;
  background?: string;
  bold?: boolean;
  underline?: boolean;
}

export interface RuleActions {
  notify?: boolean;
  sound?: boolean;
  sendText?: string;
}

export interface HighlightRule {
  id: string;
  pattern: string;
  regex: boolean;
  caseSensitive: boolean;
  enabled: boolean;
  style?: RuleStyle;
  actions?: RuleActions;
}

export const PALETTE: { name: string; color: string }[] = [
  { name: "Red", color: "#f87171" },
  { name: "Amber", color: "#fbbf24" },
  { name: "Green", color: "#4ade80" },
  { name: "Blue", color: "#60a5fa" },
  { name: "Purple", color: "#c084fc" },
  { name: "Cyan", color: "#22d3ee" },
  { name: "White", color: "#ffffff" },
];

export const EXAMPLE_RULES: HighlightRule[] = [
  { id: "example-error", pattern: "\\b(error|fatal|panic)\\b", regex: true, caseSensitive: false, enabled: false, style: { color: "#f87171", bold: true } },
  { id: "example-failed", pattern: "failed", regex: false, caseSensitive: false, enabled: false, style: { color: "#f87171", underline: true } },
  { id: "example-warning", pattern: "\\bwarn(ing)?\\b", regex: true, caseSensitive: false, enabled: false, style: { color: "#fbbf24" } },
  {
    id: "example-password",
    pattern: "password( for [^:]+)?:\\s*$",
    regex: true,
    caseSensitive: false,
    enabled: false,
    style: { color: "#fbbf24", bold: true },
    actions: { notify: true, sound: true },
  },
];

export function newRuleId(now = Date.now()): string {
  let tail = "";
  for (let i = 0; i < 3; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return "rule-" + now.toString(36) + tail;
}

// The stored list, or the examples when the settings hold no record at all.
export function rulesOf(settings: Settings | null | undefined): HighlightRule[] {
  const rec = settings?.highlights as { rules?: unknown } | undefined;
  if (rec === undefined || rec === null) return EXAMPLE_RULES;
  return Array.isArray(rec.rules) ? (rec.rules as HighlightRule[]) : [];
}

const escapeRegex = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const ENGINE_PREFIX = "Invalid regular expression: ";

export type Validation = { ok: true; expression: RegExp } | { ok: false; message: string };

export function validateRule(rule: Pick<HighlightRule, "pattern" | "regex" | "caseSensitive">): Validation {
  if (!rule.pattern) return { ok: false, message: "Enter some text to match" };
  let expression: RegExp;
  try {
    expression = new RegExp(rule.regex ? rule.pattern : escapeRegex(rule.pattern), rule.caseSensitive ? "g" : "gi");
  } catch (e) {
    const m = e instanceof Error ? e.message : "";
    return { ok: false, message: m ? m.replace(ENGINE_PREFIX, "") : "Invalid pattern" };
  }
  if (new RegExp(expression.source, expression.flags.replace("g", "")).test("")) return { ok: false, message: "This pattern matches empty text" };
  return { ok: true, expression };
}

function rgb(colour: string | undefined): string | null {
  const m = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec((colour ?? "").trim());
  return m ? m.slice(1).map((h) => String(parseInt(h, 16))).join(";") : null;
}

export function sgrPrefix(style: RuleStyle | undefined): string {
  if (!style) return "";
  const p: string[] = [];
  if (style.bold) p.push("1");
  if (style.underline) p.push("4");
  const fg = rgb(style.color);
  if (fg) p.push("38;2;" + fg);
  const bg = rgb(style.background);
  if (bg) p.push("48;2;" + bg);
  return p.length ? "\x1b[" + p.join(";") + "m" : "";
}

export interface CompiledRule {
  rule: HighlightRule;
  expression: RegExp;
  prefix: string;
  acts: boolean;
}

export interface CompiledRules {
  rules: CompiledRule[];
  colours: boolean;
  acts: boolean;
}

const hasActions = (a: RuleActions | undefined) => !!a && (!!a.notify || !!a.sound || !!a.sendText);

const NONE: CompiledRules = { rules: [], colours: false, acts: false };
let cachedFor: Settings | null | undefined = undefined;
let cached: CompiledRules = NONE;

export function compileRules(settings: Settings | null | undefined): CompiledRules {
  if (settings === cachedFor) return cached;
  cachedFor = settings;
  if (!isServiceEnabled(settings, HIGHLIGHTS_SERVICE)) return (cached = NONE);
  const rules: CompiledRule[] = [];
  for (const rule of rulesOf(settings)) {
    if (!rule?.enabled) continue;
    const v = validateRule(rule);
    if (!v.ok) continue;
    const prefix = sgrPrefix(rule.style);
    const acts = hasActions(rule.actions);
    if (prefix || acts) rules.push({ rule, expression: v.expression, prefix, acts });
  }
  cached = { rules, colours: rules.some((r) => r.prefix !== ""), acts: rules.some((r) => r.acts) };
  return cached;
}
