// Usage-limit notices the agents print, and when the limit they name resets.

export interface UsageLimit {
  agent: string;
  resetAt: number | null;
  message: string;
}

const LIMITS: { agent: string; pattern: RegExp }[] = [
  { agent: "Claude Code", pattern: /claude(?: ai)? usage limit reached[^\n]*/gi },
  { agent: "Claude Code", pattern: /(?:5-hour|weekly|session|opus|daily) limit reached[^\n]*/gi },
  { agent: "Codex", pattern: /you(?:'|’)ve hit your usage limit[^\n]*/gi },
  { agent: "Gemini CLI", pattern: /(?:quota exceeded for quota metric|usage limit reached for all [\w .-]*models|you have exhausted your (?:daily )?quota|resource_exhausted)[^\n]*/gi },
];

const UNIX_IN_MATCH = /\|\s*(1\d{9})(?!\d)/;
const RESET_PHRASE = /\b(?:will reset|resets|reset at|reset|try again|retry|available again)\b/i;
const MESSAGE_LIMIT = 200;

export function detectUsageLimit(text: string, now: number): UsageLimit | null {
  let best: { agent: string; index: number; match: string } | null = null;
  for (const { agent, pattern } of LIMITS) {
    pattern.lastIndex = 0;
    for (const m of text.matchAll(pattern)) if (!best || m.index! >= best.index) best = { agent, index: m.index!, match: m[0] };
  }
  if (!best) return null;
  let resetAt: number | null = null;
  const unix = UNIX_IN_MATCH.exec(best.match);
  if (unix) resetAt = Number(unix[1]) * 1000;
  else {
    const window = text.slice(best.index, best.index + best.match.length + 240);
    const phrase = RESET_PHRASE.exec(window);
    if (phrase) resetAt = parseReset(window.slice(phrase.index), now);
  }
  const message = best.match
    .replace(/\|\s*1\d{9}(?!\d)/, "")
    .replace(/[\s·∙|]+$/, "")
    .trim()
    .slice(0, MESSAGE_LIMIT);
  return { agent: best.agent, resetAt, message };
}

const UNIT_MS: [RegExp, number][] = [
  [/^ms$/, 1],
  [/^(?:d|days?)$/, 86_400_000],
  [/^(?:h|hrs?|hours?)$/, 3_600_000],
  [/^(?:m|mins?|minutes?)$/, 60_000],
  [/^(?:s|secs?|seconds?)$/, 1000],
];
const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const DAY_MS = 86_400_000;

function duration(text: string): number | null {
  let total = 0;
  let any = false;
  for (const m of text.matchAll(/(\d+(?:\.\d+)?)\s*([a-z]+)/gi)) {
    const unit = UNIT_MS.find(([re]) => re.test(m[2].toLowerCase()));
    if (!unit) continue;
    total += Number(m[1]) * unit[1];
    any = true;
  }
  return any ? total : null;
}

export function parseReset(text: string, now: number): number | null {
  const unix = /(?<!\d)1\d{9}(?!\d)/.exec(text);
  if (unix) return Number(unix[0]) * 1000;

  const iso = /(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?/.exec(text);
  if (iso) {
    const [y, mo, d, h, mi] = [1, 2, 3, 4, 5].map((i) => Number(iso[i]));
    const s = Number(iso[6] ?? 0);
    const ms = iso[7] ? Math.round(Number(iso[7]) * 1000) : 0;
    const zone = iso[8];
    if (!zone) return new Date(y, mo - 1, d, h, mi, s, ms).getTime();
    const utc = Date.UTC(y, mo - 1, d, h, mi, s, ms);
    if (zone === "Z") return utc;
    const z = /([+-])(\d{2}):?(\d{2})/.exec(zone)!;
    const offset = (Number(z[2]) * 60 + Number(z[3])) * 60_000;
    return z[1] === "+" ? utc - offset : utc + offset;
  }

  const inAt = /\bin (?=\d)/i.exec(text);
  if (inAt || /^\s*\d+(?:\.\d+)?\s*[a-z]+\s*$/i.test(text)) {
    const d = duration(inAt ? text.slice(inAt.index + 3) : text);
    if (d !== null) return now + d;
  }

  let hours = -1;
  let minutes = 0;
  for (const m of text.matchAll(/(?<![\d:])(\d{1,2})(?::(\d{2}))?\s*(a\.m\.|p\.m\.|am|pm)?(?![\d:])/gi)) {
    if (m[2] === undefined && m[3] === undefined) continue;
    hours = Number(m[1]);
    minutes = m[2] === undefined ? 0 : Number(m[2]);
    const half = m[3]?.toLowerCase().replace(/\./g, "");
    if (hours > 23 || minutes > 59) return null;
    if (half === "pm" && hours < 12) hours += 12;
    if (half === "am" && hours === 12) hours = 0;
    break;
  }
  if (hours < 0) return null;
  const today = new Date(now);
  const date = /\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+(\d{1,2})\b/i.exec(text);
  if (date) {
    const month = MONTHS.indexOf(date[1].toLowerCase());
    const day = Number(date[2]);
    let t = new Date(today.getFullYear(), month, day, hours, minutes).getTime();
    if (t < now - DAY_MS) t = new Date(today.getFullYear() + 1, month, day, hours, minutes).getTime();
    return t;
  }
  let t = new Date(today.getFullYear(), today.getMonth(), today.getDate(), hours, minutes).getTime();
  if (/\btomorrow\b/i.test(text) || t <= now) t = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1, hours, minutes).getTime();
  return t;
}
