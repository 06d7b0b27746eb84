// The `aiGuard` settings group as its readers see it: every member with its default. The group
// is written whole, so a change of one member keeps the others.
import type { CustomPattern } from "./redaction";

export interface AiGuardSettings {
  redactSecrets: boolean;
  customPatterns: CustomPattern[];
  checkCommands: boolean;
  allowlist: string[];
  denylist: string[];
}

function lines(v: unknown): string[] {
  const list = Array.isArray(v) ? v : typeof v === "string" ? v.split(/\r?\n/) : [];
  return list.filter((x): x is string => typeof x === "string");
}

function patterns(v: unknown): CustomPattern[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((p): p is Record<string, unknown> => typeof p === "object" && p !== null && typeof p.pattern === "string")
    .map((p) => ({ label: typeof p.label === "string" ? p.label : "", pattern: p.pattern as string }));
}

export function readAiGuard(group: unknown): AiGuardSettings {
  const g = typeof group === "object" && group !== null && !Array.isArray(group) ? (group as Record<string, unknown>) : {};
  return {
    redactSecrets: g.redactSecrets !== false,
    customPatterns: patterns(g.customPatterns),
    checkCommands: g.checkCommands !== false,
    allowlist: lines(g.allowlist),
    denylist: lines(g.denylist),
  };
}

// A list box's text as stored: its lines trimmed, empty ones dropped.
export function listFromText(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
}
