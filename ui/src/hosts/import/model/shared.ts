// The rules every import reader shares: addresses, ports, tags, group paths and first values.

export interface ImportAddress {
  user?: string;
  host: string;
  port?: number;
}

const BRACKETED = /^\[([^\]]*)\](?::([0-9]+))?$/;

function validPort(n: number): number | undefined {
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : undefined;
}

// user@host, host:port and [address]:port; an "@" at the very start is part of the host.
export function parseImportAddress(text: string): ImportAddress {
  const trimmed = text.trim();
  const at = trimmed.lastIndexOf("@");
  const user = at > 0 ? trimmed.slice(0, at) : undefined;
  const rest = at > 0 ? trimmed.slice(at + 1) : trimmed;
  const withUser = (a: ImportAddress): ImportAddress => (user === undefined ? a : { user, ...a });
  const bracketed = BRACKETED.exec(rest);
  if (bracketed) {
    const port = bracketed[2] === undefined ? undefined : validPort(Number(bracketed[2]));
    return withUser(port === undefined ? { host: bracketed[1] } : { host: bracketed[1], port });
  }
  const colon = rest.indexOf(":");
  if (colon >= 0 && rest.indexOf(":", colon + 1) < 0 && /^[0-9]+$/.test(rest.slice(colon + 1))) {
    const port = validPort(Number(rest.slice(colon + 1)));
    const host = rest.slice(0, colon);
    return withUser(port === undefined ? { host } : { host, port });
  }
  return withUser({ host: rest });
}

const DECIMAL = /^[+-]?[0-9]+(\.[0-9]+)?$/;

// A number as it is, a text read as a decimal number; anything else, or a number outside
// 1..65535, gives the fallback.
export function importPort(value: unknown, fallback: number): number {
  let n = Number.NaN;
  if (typeof value === "number") n = value;
  else if (value !== undefined && value !== null) {
    const t = String(value).trim();
    if (DECIMAL.test(t)) n = Number(t);
  }
  return validPort(n) ?? fallback;
}

// A list as it is or a text cut at "," and ";"; trimmed, empty entries dropped, each kept once.
export function importTags(value: unknown): string[] {
  let entries: unknown[] = [];
  if (Array.isArray(value)) entries = value;
  else if (typeof value === "string") entries = value.split(/[,;]/);
  const out: string[] = [];
  for (const e of entries) {
    if (typeof e !== "string") continue;
    const t = e.trim();
    if (t !== "" && !out.includes(t)) out.push(t);
  }
  return out;
}

// Group names cut at "/" and "\", trimmed and joined with "/"; nothing left is no group.
export function importGroupPath(text: string): string | undefined {
  const parts = text
    .split(/[/\\]/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  return parts.length > 0 ? parts.join("/") : undefined;
}

// The first value that is a text with content (trimmed) or a finite number (as decimal text).
export function firstText(...values: unknown[]): string {
  for (const v of values) {
    if (typeof v === "string" && v.trim() !== "") return v.trim();
    if (typeof v === "number" && Number.isFinite(v)) return String(v);
  }
  return "";
}

export function withoutBom(text: string): string {
  return text.startsWith("\uFEFF") ? text.slice(1) : text;
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
