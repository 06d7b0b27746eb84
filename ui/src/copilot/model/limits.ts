// Provider errors: the message of an error body, the limit error with its reset time read from
// the headers or the body, and the cost of a reply's tokens.
import type { ModelPrice } from "./catalogue";

export class ProviderLimitError extends Error {
  constructor(
    message: string,
    readonly provider: string,
    readonly resetAt: number | null,
  ) {
    super(message);
    this.name = "ProviderLimitError";
  }
}

export const isProviderLimit = (e: unknown): e is ProviderLimitError => e instanceof Error && e.name === "ProviderLimitError";

const UNITS: [RegExp, number][] = [
  [/^(?:days?|d)$/, 86_400_000],
  [/^(?:hours?|hrs?|h)$/, 3_600_000],
  [/^(?:minutes?|mins?|m)$/, 60_000],
  [/^(?:seconds?|secs?|s)$/, 1_000],
  [/^ms$/, 1],
];

export function parseDuration(text: string): number | undefined {
  let sum = 0;
  let found = false;
  for (const m of text.matchAll(/(\d+(?:\.\d+)?)\s*([a-z]+)/gi)) {
    const unit = UNITS.find(([re]) => re.test(m[2].toLowerCase()));
    if (!unit) continue;
    sum += Number(m[1]) * unit[1];
    found = true;
  }
  return found ? Math.round(sum) : undefined;
}

export type HeaderReader = (name: string) => string | null;

const ANTHROPIC_RESETS = ["requests", "tokens", "input-tokens", "output-tokens"].map((k) => "anthropic-ratelimit-" + k + "-reset");

// A header the page may not read counts as absent.
export function resetFromHeaders(get: HeaderReader, now: number): number | null {
  const retry = get("retry-after")?.trim();
  if (retry) {
    if (/^\d+(?:\.\d+)?$/.test(retry)) return now + Number(retry) * 1000;
    const at = Date.parse(retry);
    if (!Number.isNaN(at)) return at;
  }
  const times: number[] = [];
  for (const h of ANTHROPIC_RESETS) {
    const v = get(h);
    const at = v ? Date.parse(v) : NaN;
    if (!Number.isNaN(at)) times.push(at);
  }
  for (const h of ["x-ratelimit-reset-requests", "x-ratelimit-reset-tokens"]) {
    const v = get(h);
    const d = v ? parseDuration(v) : undefined;
    if (d !== undefined) times.push(now + d);
  }
  return times.length ? Math.max(...times) : null;
}

export function resetFromBody(body: string, now: number): number | null {
  const delay = /"retryDelay"\s*:\s*"(\d+(?:\.\d+)?s)"/.exec(body)?.[1] ?? /retry in\s+(\d+(?:\.\d+)?\s*(?:ms|s|m|h))\b/i.exec(body)?.[1];
  const d = delay ? parseDuration(delay) : undefined;
  return d === undefined ? null : now + d;
}

// The message of a failed response's body.
export function errorBodyMessage(body: string, statusText: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return body || statusText;
  }
  const o = typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : {};
  const err = o.error;
  if (typeof err === "object" && err !== null && typeof (err as Record<string, unknown>).message === "string")
    return (err as Record<string, string>).message;
  if (typeof err === "string") return err;
  if (typeof o.message === "string") return o.message;
  return body || statusText;
}

export interface TokenUsage {
  input: number;
  output: number;
  cacheRead?: number;
  cacheWrite?: number;
}

// Dollars for a reply; `input` excludes the cache tokens. 0 for a local model, nothing without a price.
export function usageCost(provider: string, price: ModelPrice | null, usage: TokenUsage): number | undefined {
  if (provider === "ollama") return 0;
  if (!price) return undefined;
  const read = usage.cacheRead ?? 0;
  const write = usage.cacheWrite ?? 0;
  return (usage.input * price.input + usage.output * price.output + read * price.input * 0.1 + write * price.input * 1.25) / 1_000_000;
}
