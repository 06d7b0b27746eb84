// The terminal appearance record kept in the settings: always stored normalized, so every
// reader can trust its fields. Colour overrides only hold values that differ from the theme.
import { terminalColourKeys, themeById, type ColorKey } from "./themes";

export const terminalFonts: { id: string; label: string; families: string[] }[] = [
  { id: "default", label: "Quenvel default", families: [] },
  { id: "cascadia-code", label: "Cascadia Code", families: ["Cascadia Code"] },
  { id: "cascadia-mono", label: "Cascadia Mono", families: ["Cascadia Mono"] },
  { id: "consolas", label: "Consolas", families: ["Consolas"] },
  { id: "jetbrains-mono", label: "JetBrains Mono", families: ["JetBrains Mono"] },
  { id: "fira-code", label: "Fira Code", families: ["Fira Code"] },
  { id: "source-code-pro", label: "Source Code Pro", families: ["Source Code Pro"] },
  { id: "menlo", label: "Menlo / Monaco", families: ["Menlo", "Monaco"] },
  { id: "dejavu-sans-mono", label: "DejaVu Sans Mono", families: ["DejaVu Sans Mono"] },
  { id: "system", label: "System monospace", families: [] },
];

export const FONT_WEIGHTS = { normal: 400, medium: 500, bold: 700 } as const;
export const BOLD_WEIGHTS = { normal: 400, medium: 500, semibold: 600, bold: 700, heavy: 800 } as const;
const CURSOR_STYLES = ["block", "bar", "underline"] as const;
const CUSTOM_FONT_MAX = 200;
const CUSTOM_FONT_NAMES_MAX = 8;
const LETTER_SPACING_MIN = -1;
const LETTER_SPACING_MAX = 4;
const DARK_LUMINANCE = 0.18;

export interface TerminalAppearance {
  themeId: string;
  fontFamily: string;
  customFont?: string;
  fontWeight: keyof typeof FONT_WEIGHTS;
  fontWeightBold: keyof typeof BOLD_WEIGHTS;
  letterSpacing: number;
  cursorStyle: (typeof CURSOR_STYLES)[number];
  cursorBlink: boolean;
  colors?: Partial<Record<ColorKey, string>>;
}

const HEX_COLOR = /^#(?:[0-9a-f]{6}|[0-9a-f]{8})$/i;

function pick<T extends string>(v: unknown, allowed: readonly T[], dflt: T): T {
  return typeof v === "string" && (allowed as readonly string[]).includes(v) ? (v as T) : dflt;
}

export function normaliseTerminalAppearance(input: unknown): TerminalAppearance {
  const a = (typeof input === "object" && input !== null && !Array.isArray(input) ? input : {}) as Record<string, unknown>;
  const theme = themeById(a.themeId);
  const ls = typeof a.letterSpacing === "number" && Number.isFinite(a.letterSpacing)
    ? Math.min(LETTER_SPACING_MAX, Math.max(LETTER_SPACING_MIN, Math.round(a.letterSpacing * 2) / 2))
    : 0;
  const out: TerminalAppearance = {
    themeId: theme.id,
    fontFamily:
      a.fontFamily === "custom" || terminalFonts.some((f) => f.id === a.fontFamily) ? (a.fontFamily as string) : "default",
    fontWeight: pick(a.fontWeight, Object.keys(FONT_WEIGHTS) as (keyof typeof FONT_WEIGHTS)[], "normal"),
    fontWeightBold: pick(a.fontWeightBold, Object.keys(BOLD_WEIGHTS) as (keyof typeof BOLD_WEIGHTS)[], "bold"),
    letterSpacing: ls === 0 ? 0 : ls,
    cursorStyle: pick(a.cursorStyle, CURSOR_STYLES, "bar"),
    cursorBlink: typeof a.cursorBlink === "boolean" ? a.cursorBlink : true,
  };
  if (typeof a.customFont === "string") {
    const f = a.customFont.slice(0, CUSTOM_FONT_MAX);
    if (f.trim()) out.customFont = f;
  }
  const given = (typeof a.colors === "object" && a.colors !== null ? a.colors : {}) as Record<string, unknown>;
  const colors: Partial<Record<ColorKey, string>> = {};
  for (const k of terminalColourKeys) {
    const v = given[k];
    if (typeof v !== "string" || !HEX_COLOR.test(v)) continue;
    if (v.toLowerCase() !== theme.colors[k].toLowerCase()) colors[k] = v.toLowerCase();
  }
  if (Object.keys(colors).length > 0) out.colors = colors;
  return out;
}

export function patchTerminalAppearance(current: unknown, patch: Partial<TerminalAppearance>): TerminalAppearance {
  const cur = normaliseTerminalAppearance(current);
  const merged: Record<string, unknown> = { ...cur, ...patch };
  if (patch.themeId !== undefined && patch.themeId !== cur.themeId && patch.colors === undefined) delete merged.colors;
  return normaliseTerminalAppearance(merged);
}

export function setTerminalColour(current: unknown, key: ColorKey, value: string | null): TerminalAppearance {
  const cur = normaliseTerminalAppearance(current);
  const colors = { ...(cur.colors ?? {}) };
  if (value === null) delete colors[key];
  else colors[key] = value;
  return normaliseTerminalAppearance({ ...cur, colors });
}

export function resolveColors(appearance: unknown): Record<ColorKey, string> {
  const a = normaliseTerminalAppearance(appearance);
  return { ...themeById(a.themeId).colors, ...(a.colors ?? {}) };
}

// A colour typed by the user: 3/4 digits are doubled, 6/8 taken as they are; else refused.
export function parseHexColour(input: string): string | null {
  const s = input.trim().replace(/^#/, "").toLowerCase();
  if (!/^[0-9a-f]+$/.test(s)) return null;
  if (s.length === 3 || s.length === 4) return "#" + [...s].map((c) => c + c).join("");
  if (s.length === 6 || s.length === 8) return "#" + s;
  return null;
}

// A new opaque pick keeps the transparency of the colour it replaces.
export function keepAlpha(oldColor: string, picked: string): string {
  return oldColor.length === 9 && picked.length === 7 ? picked + oldColor.slice(7) : picked;
}

export function isDarkColor(color: string): boolean {
  const hex = color.replace(/^#/, "");
  const ch = [0, 2, 4].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2] < DARK_LUMINANCE;
}

const GENERIC_FONTS = new Set([
  "monospace", "serif", "sans-serif", "cursive", "fantasy", "system-ui", "ui-monospace", "ui-serif", "ui-sans-serif", "ui-rounded",
]);

export function cleanFontList(list: string): string {
  return list
    .split(",")
    .map((n) => n.replace(/["'\\;{}<>]/g, "").trim())
    .filter((n) => n.length > 0)
    .slice(0, CUSTOM_FONT_NAMES_MAX)
    .map((n) => (GENERIC_FONTS.has(n.toLowerCase()) ? n.toLowerCase() : '"' + n + '"'))
    .join(", ");
}

export function fontFamilyValue(appearance: unknown, defaultStack: string): string {
  const a = normaliseTerminalAppearance(appearance);
  if (a.fontFamily === "system") return "ui-monospace, monospace";
  if (a.fontFamily === "custom") {
    const list = cleanFontList(a.customFont ?? "");
    return list ? list + ", " + defaultStack : defaultStack;
  }
  const choice = terminalFonts.find((f) => f.id === a.fontFamily);
  if (!choice || choice.families.length === 0) return defaultStack;
  return choice.families.map((f) => '"' + f + '"').join(", ") + ", " + defaultStack;
}

export function fontChoices(available: ((family: string) => boolean) | undefined, current: string) {
  if (!available) return terminalFonts;
  return terminalFonts.filter((f) => f.families.length === 0 || f.id === current || f.families.some(available));
}
