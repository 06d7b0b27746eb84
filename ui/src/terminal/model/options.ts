// The global terminal options kept in the settings, normalised on every read.
export const SCROLLBACK_RANGE = [100, 200_000] as const;
export const DEFAULT_SCROLLBACK_LINES = 5_000;
export const SCROLLBACK_CHOICES = [1_000, 5_000, 10_000, 25_000, 50_000, 100_000];

export interface TerminalOptionValues {
  scrollback: number;
  copyOnSelect: boolean;
  bell: "none" | "sound" | "visual";
  pasteWarning: boolean;
  zoom: "pane" | "all" | "off";
  ligatures: boolean;
  altAsMeta?: boolean;
}

export function clampLines(v: unknown): number | undefined {
  if (typeof v !== "number" || !Number.isFinite(v)) return undefined;
  return Math.min(SCROLLBACK_RANGE[1], Math.max(SCROLLBACK_RANGE[0], Math.round(v)));
}

function oneOf<T extends string>(v: unknown, allowed: readonly T[], dflt: T): T {
  return typeof v === "string" && (allowed as readonly string[]).includes(v) ? (v as T) : dflt;
}

const bool = (v: unknown, dflt: boolean) => (typeof v === "boolean" ? v : dflt);

export function normaliseTerminalOptions(value: unknown): TerminalOptionValues {
  const o = (typeof value === "object" && value !== null && !Array.isArray(value) ? value : {}) as Record<string, unknown>;
  const out: TerminalOptionValues = {
    scrollback: clampLines(o.scrollback) ?? DEFAULT_SCROLLBACK_LINES,
    copyOnSelect: bool(o.copyOnSelect, false),
    bell: oneOf(o.bell, ["none", "sound", "visual"] as const, "none"),
    pasteWarning: bool(o.pasteWarning, true),
    zoom: oneOf(o.zoom, ["pane", "all", "off"] as const, "pane"),
    ligatures: bool(o.ligatures, false),
  };
  if (typeof o.altAsMeta === "boolean") out.altAsMeta = o.altAsMeta;
  return out;
}

// Alt acts as Meta unless the user chose otherwise, except on macOS where Option types characters.
export function effectiveAltAsMeta(options: TerminalOptionValues, isMac: boolean): boolean {
  return options.altAsMeta ?? !isMac;
}

// A key press with Alt (no Ctrl, no Meta) of a key that types one character: sent as Meta.
export function isAltCharacterKey(e: { type: string; key: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean {
  return e.type === "keydown" && e.altKey && !e.ctrlKey && !e.metaKey && [...e.key].length === 1;
}
