// Secret redaction: before a text leaves for a model, secrets in it become placeholders such as
// "[REDACTED:aws-key]". Exact values from the vault go first (as literal text, never compiled),
// then the user's own patterns, then the built-in rules for well-known key and token formats and
// password-like assignments. Rules that could scan back and forth over long runs of letters are
// anchored so that each position is tried once.

export interface RedactionResult {
  text: string;
  count: number;
  kinds: Record<string, number>;
}

export interface CustomPattern {
  label: string;
  pattern: string;
}

export interface RedactOptions {
  exactSecrets?: readonly string[];
  customPatterns?: readonly CustomPattern[];
}

export const VAULT_SECRET_LABEL = "vault-secret";
export const MIN_EXACT_SECRET = 6;
export const MAX_LABEL = 32;
export const EMPTY_MATCH_MESSAGE = "Matches empty text";

const PLACEHOLDER = /\[REDACTED:[a-z0-9-]+\]/i;
const PLACEHOLDERS = /\[REDACTED:[a-z0-9-]+\]/gi;

export function placeholder(label: string): string {
  return `[REDACTED:${label}]`;
}

export function isRedacted(text: string): boolean {
  return PLACEHOLDER.test(text);
}

const PLACEHOLDER_WORDS = new Set([
  "true", "false", "null", "none", "nil", "undefined", "required", "optional", "yes", "no",
  "string", "changeme", "password", "secret", "token", "example",
]);

// Values that only stand for a secret: variables, templates, masks and the usual filler words.
export function isPlaceholderValue(value: string): boolean {
  const v = value.toLowerCase();
  if (/^(?:[$%<{]|\*{3}|x{4}|\.\.\.|…)/.test(v)) return true;
  if (PLACEHOLDER_WORDS.has(v)) return true;
  return /^your[_-]?[\w-]*$/.test(v) || /^\*+$/.test(v);
}

// The label of a custom pattern as its placeholder kind.
export function customLabel(label: string): string {
  const l = String(label ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, MAX_LABEL);
  return l || "custom";
}

function compileCustom(pattern: string): RegExp | string {
  let re: RegExp;
  try {
    re = new RegExp(pattern, "g");
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
  if (new RegExp(re.source, re.flags.replace("g", "")).test("")) return EMPTY_MATCH_MESSAGE;
  return re;
}

// Nothing when the pattern can be used, else why not.
export function validateRedactionPattern(pattern: string): string | undefined {
  const r = compileCustom(pattern);
  return typeof r === "string" ? r : undefined;
}

interface Rule {
  label: string;
  re: RegExp; // global; for a group rule the groups run back to back from the match's start
  group?: number; // the secret's group; none: the whole match
  accept?: (secret: string) => boolean;
}

const NAME = String.raw`(?:password|passwd|passphrase|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret|auth[_-]?token|session[_-]?key|signing[_-]?key|credentials?)`;
const notPlaceholder = (v: string) => !isPlaceholderValue(v);

export const BUILT_IN_RULES: readonly Rule[] = [
  {
    label: "private-key",
    re: /-----BEGIN ([A-Z0-9]+(?: [A-Z0-9]+)* )?PRIVATE KEY( BLOCK)?-----(?:[\s\S]*?-----END \1PRIVATE KEY\2-----|[A-Za-z0-9+/=\s\\:,-]*)/g,
  },
  { label: "anthropic-key", re: /sk-ant-[A-Za-z0-9_-]{20,}/g },
  { label: "openai-key", re: /sk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_-]{20,}/g },
  { label: "xai-key", re: /xai-[A-Za-z0-9]{20,}/g },
  { label: "aws-key", re: /\b(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}\b/g },
  {
    label: "aws-secret",
    re: /(aws_secret_access_key|aws_secret_key|secret_access_key|SecretAccessKey)(["']?[ \t]*[=:][ \t]*["']?)([A-Za-z0-9/+=]{40})(?![A-Za-z0-9/+=])/gi,
    group: 3,
  },
  { label: "gcp-key", re: /(?<![A-Za-z0-9_-])AIza[A-Za-z0-9_-]{35}(?![A-Za-z0-9_-])/g },
  { label: "gcp-token", re: /ya29\.[A-Za-z0-9_-]{20,}/g },
  { label: "azure-key", re: /(AccountKey=)([A-Za-z0-9+/]{40,}={0,2})/g, group: 2 },
  { label: "azure-sas", re: /([?&]sig=)([A-Za-z0-9%+/=]{30,})/g, group: 2 },
  { label: "azure-secret", re: /(?<![A-Za-z0-9_~.-])[A-Za-z0-9_~.-]{4}Q~[A-Za-z0-9_~.-]{31,34}(?![A-Za-z0-9_~.-])/g },
  { label: "github-token", re: /\bgh[pousr]_[A-Za-z0-9]{36,255}\b/g },
  { label: "github-token", re: /\bgithub_pat_[A-Za-z0-9_]{22,255}\b/g },
  { label: "gitlab-token", re: /(?:glpat|gldt|glrt|glptt|glcbt|glsoat|glft|glimt|glagent)-[A-Za-z0-9_-]{20,}/g },
  { label: "slack-token", re: /xox[baprs]-[A-Za-z0-9-]{10,}/g },
  { label: "slack-webhook", re: /https:\/\/hooks\.slack\.com\/(?:services|workflows)\/[A-Za-z0-9/_-]+/g },
  { label: "stripe-key", re: /(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,}/g },
  { label: "stripe-key", re: /whsec_[A-Za-z0-9]{24,}/g },
  { label: "npm-token", re: /\bnpm_[A-Za-z0-9]{36}\b/g },
  { label: "jwt", re: /eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g },
  {
    // Found from its "://", looked for first: the scheme is checked looking back only there, so
    // a long run of letters is not scanned back from every position in it.
    label: "url-password",
    re: /(?=:\/\/)(?<=[a-z][a-z0-9+.-]*)(:\/\/[^\s:/@"']+:)([^\s@/"']+)(@)/gi,
    group: 2,
    accept: notPlaceholder,
  },
  { label: "bearer-token", re: /(Bearer[ \t]+)([A-Za-z0-9._~+/-]{16,}=*)/g, group: 2 },
  { label: "basic-auth", re: /(Authorization:[ \t]*Basic[ \t]+)([A-Za-z0-9+/]{8,}={0,2})/gi, group: 2 },
  {
    label: "password",
    re: new RegExp(String.raw`(--${NAME}[ \t]+)(["']?)([^\s"']{3,})(\2)`, "gi"),
    group: 3,
    accept: (v) => notPlaceholder(v) && !v.startsWith("-"),
  },
  {
    // A key is a whole run of key characters, tried once from where the run starts, with the
    // secret-name word looked for ahead: a long run full of such words stays one pass.
    label: "secret",
    re: new RegExp(String.raw`(?<![A-Za-z0-9_.-])(["']?(?=[A-Za-z0-9_.-]*?${NAME})[A-Za-z0-9_.-]+["']?[ \t]*[=:][ \t]*["']?)([^\s"'\x60,;&]{3,})`, "gi"),
    group: 2,
    accept: (v) => notPlaceholder(v) && !/^\d{1,5}$/.test(v),
  },
];

function applyRule(text: string, rule: Rule, kinds: Record<string, number>): string {
  const mark = placeholder(rule.label);
  rule.re.lastIndex = 0;
  return text.replace(rule.re, (...args: unknown[]) => {
    const match = args[0] as string;
    const groupCount = args.findIndex((a) => typeof a === "number") - 1;
    const groups = args.slice(1, 1 + groupCount) as (string | undefined)[];
    const secret = rule.group ? (groups[rule.group - 1] ?? "") : match;
    if (!secret || isRedacted(secret) || (rule.accept && !rule.accept(secret))) return match;
    kinds[rule.label] = (kinds[rule.label] ?? 0) + 1;
    if (!rule.group) return mark;
    let covered = 0;
    const rebuilt = groups.map((g, i) => {
      covered += g?.length ?? 0;
      return i === rule.group! - 1 ? mark : (g ?? "");
    });
    return rebuilt.join("") + match.slice(covered);
  });
}

// Replaces every occurrence of a literal value outside the placeholders already in the text.
function replaceLiteral(text: string, value: string, mark: string): [string, number] {
  let count = 0;
  let out = "";
  let last = 0;
  const swap = (piece: string) => {
    const parts = piece.split(value);
    count += parts.length - 1;
    return parts.join(mark);
  };
  for (const m of text.matchAll(PLACEHOLDERS)) {
    out += swap(text.slice(last, m.index)) + m[0];
    last = m.index + m[0].length;
  }
  return [out + swap(text.slice(last)), count];
}

export function exactSecretList(secrets: readonly string[]): string[] {
  const kept = new Set<string>();
  for (const s of secrets) {
    const v = typeof s === "string" ? s.trim() : "";
    if (v.length >= MIN_EXACT_SECRET) kept.add(v);
  }
  return [...kept].sort((a, b) => b.length - a.length);
}

export function redactText(text: string, options: RedactOptions = {}): RedactionResult {
  if (!text) return { text: text ?? "", count: 0, kinds: {} };
  const kinds: Record<string, number> = {};
  let out = text;
  const vaultMark = placeholder(VAULT_SECRET_LABEL);
  for (const secret of exactSecretList(options.exactSecrets ?? [])) {
    if (!out.includes(secret)) continue;
    const [next, n] = replaceLiteral(out, secret, vaultMark);
    out = next;
    if (n) kinds[VAULT_SECRET_LABEL] = (kinds[VAULT_SECRET_LABEL] ?? 0) + n;
  }
  for (const p of options.customPatterns ?? []) {
    if (typeof p?.pattern !== "string" || !p.pattern.trim()) continue;
    const re = compileCustom(p.pattern);
    if (typeof re === "string") continue;
    out = applyRule(out, { label: customLabel(p.label), re }, kinds);
  }
  for (const rule of BUILT_IN_RULES) out = applyRule(out, rule, kinds);
  const count = Object.values(kinds).reduce((a, b) => a + b, 0);
  return { text: out, count, kinds };
}

// Whether the exact-value pass alone would replace something.
export function containsExactSecret(text: string, secrets: readonly string[]): boolean {
  const list = text ? exactSecretList(secrets) : [];
  if (list.length === 0) return false;
  const outside = text.replace(PLACEHOLDERS, "\0");
  return list.some((s) => outside.includes(s));
}
