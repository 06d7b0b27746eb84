// The rules of the general settings: how each stored value reads, the steps and presets of the
// size controls, the X display check, and what "Reset to defaults" writes.
import type { SessionCloseChoice, Settings, UiDensity, UiFontSize } from "./settings";

export const FONT_PX_MIN = 11;
export const FONT_PX_MAX = 20;
export const SCALE_MIN = 0.7;
export const SCALE_MAX = 1.4;
export const SCALE_STEP = 0.05;
// Within 0.04, measured on hundredths so that 0.79 counts as near 0.75.
const PRESET_TOLERANCE = 4;

export const FONT_PRESETS: readonly { label: string; px: number; name: UiFontSize }[] = [
  { label: "12px", px: 12, name: "small" },
  { label: "14px", px: 14, name: "normal" },
  { label: "16px", px: 16, name: "large" },
  { label: "18px", px: 18, name: "xlarge" },
];

export const DENSITY_PRESETS: readonly { label: string; scale: number; name: UiDensity }[] = [
  { label: "Compact", scale: 0.75, name: "compact" },
  { label: "Standard", scale: 1, name: "normal" },
  { label: "Spacious", scale: 1.25, name: "loose" },
];

const round2 = (n: number) => Math.round(n * 100) / 100;

export function uiFontPx(s: Settings): number {
  return typeof s.uiFontSizePx === "number" && s.uiFontSizePx ? s.uiFontSizePx : 14;
}

export function uiScale(s: Settings): number {
  return typeof s.uiSpacingScale === "number" && s.uiSpacingScale ? s.uiSpacingScale : 1;
}

export function steppedFontPx(px: number, dir: 1 | -1): number {
  return dir > 0 ? Math.min(FONT_PX_MAX, px + 1) : Math.max(FONT_PX_MIN, px - 1);
}

export function steppedScale(scale: number, dir: 1 | -1): number {
  return round2(dir > 0 ? Math.min(SCALE_MAX, scale + SCALE_STEP) : Math.max(SCALE_MIN, scale - SCALE_STEP));
}

export function fontPresetOf(px: number): UiFontSize | null {
  return FONT_PRESETS.find((p) => p.px === px)?.name ?? null;
}

export function densityPresetOf(scale: number): UiDensity | null {
  return DENSITY_PRESETS.find((p) => Math.abs(Math.round(p.scale * 100 - scale * 100)) <= PRESET_TOLERANCE)?.name ?? null;
}

const CLOSE_CHOICES: readonly SessionCloseChoice[] = ["ask", "background", "end"];

export function sessionCloseOf(s: Settings): SessionCloseChoice {
  for (const v of [s.sessionClose, s.localProjectClose]) {
    if (CLOSE_CHOICES.includes(v as SessionCloseChoice)) return v as SessionCloseChoice;
  }
  return "ask";
}

export function sessionRestoreOf(s: Settings): "reopen" | "empty" {
  return s.sessionRestore === "empty" ? "empty" : "reopen";
}

export interface PaneIndicators {
  serverTitles?: boolean;
  bellAttention?: boolean;
}

export function paneIndicatorsOf(s: Settings): Required<PaneIndicators> {
  const p = record<PaneIndicators>(s.paneIndicators);
  return { serverTitles: p.serverTitles !== false, bellAttention: p.bellAttention === true };
}

export const RECONNECT_INTERVAL_FALLBACK = 5;
export const RECONNECT_SLIDER_WINDOW_MAX = 60;

// A slider value that does not read as a number above zero falls back.
function positive(v: unknown): number | null {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function intervalFromSlider(v: unknown): number {
  const n = positive(v);
  return n === null ? RECONNECT_INTERVAL_FALLBACK : Math.round(n);
}

export function windowFromSlider(v: unknown): number {
  const n = positive(v);
  return n === null ? 10 : Math.min(120, Math.max(1, Math.round(n)));
}

export function reconnectWindowOf(s: Settings): number {
  return typeof s.reconnectWindowMin === "number" ? s.reconnectWindowMin : 10;
}

// host:display[.screen], the host a name (possibly empty) or an IPv6 literal in brackets.
export const X_DISPLAY_PATTERN = /^(?:\[[0-9A-Fa-f:]+\]|[A-Za-z0-9._-]*):\d+(?:\.\d+)?$/;

export function isXDisplay(text: string): boolean {
  return X_DISPLAY_PATTERN.test(text);
}

export const X_DISPLAY_ERROR = "Use host:port (127.0.0.1:6000) or a display such as :0";

export interface TunnelsPlus {
  x11Display?: string;
}

// A desktop that runs its own X server: a blank setting means that display, which the core
// knows from its own environment; elsewhere it means a Windows X server on port 6000.
export const ownDisplayPlatform = (platform: string): boolean => /linux/i.test(platform) && !/android/i.test(platform);
export function pagePlatform(): string {
  return typeof navigator === "undefined" ? "" : navigator.platform || navigator.userAgent;
}
export const blankX11Display = (platform: string): string => (ownDisplayPlatform(platform) ? "" : "127.0.0.1:6000");
export const X11_HINT_OWN_DISPLAY = "Leave it empty to use this desktop’s own display, or enter another X server";
export const X11_HINT = "An X server such as VcXsrv or X410 must be running on this computer. Display :0 is port 6000";

// The stored record after leaving the field, or null when the text must not be written.
export function tunnelsPlusWithDisplay(s: Settings, text: string): TunnelsPlus | null {
  const display = text.trim();
  if (display && !isXDisplay(display)) return null;
  const next: TunnelsPlus = { ...record<TunnelsPlus>(s.tunnelsPlus) };
  if (display) next.x11Display = display;
  else delete next.x11Display;
  return next;
}

export interface AccessibilitySettings {
  screenReader?: boolean;
  minimumContrastRatio?: number;
  reducedMotion?: "reduce";
}

export const CONTRAST_LEVELS: readonly { label: string; ratio: number }[] = [
  { label: "Off", ratio: 1 },
  { label: "3:1", ratio: 3 },
  { label: "4.5:1", ratio: 4.5 },
  { label: "7:1", ratio: 7 },
];

export function accessibilityOf(s: Settings): AccessibilitySettings {
  return record<AccessibilitySettings>(s.accessibility);
}

export function contrastLevelOf(s: Settings): number {
  const r = accessibilityOf(s).minimumContrastRatio;
  return CONTRAST_LEVELS.some((l) => l.ratio === r) ? (r as number) : 1;
}

// The record with one field set, or removed when `value` is undefined.
export function withField<T extends object, K extends keyof T>(stored: unknown, key: K, value: T[K] | undefined): Partial<T> {
  const next = { ...record<T>(stored) };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

function record<T>(v: unknown): Partial<T> {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Partial<T>) : {};
}

// Sizes, density, the terminal look and the sound go back; nothing else is touched.
export const RESET_TO_DEFAULTS: Readonly<Partial<Settings>> = Object.freeze({
  uiFontSizePx: 14,
  uiSpacingScale: 1.25,
  uiFontSize: "normal",
  uiDensity: "loose",
  densityChosen: false,
  terminalFontSize: 14,
  lineHeight: 1.3,
  terminalAppearance: undefined,
  soundEnabled: true,
});

export const RECONNECT_EXPLANATION =
  "Each wait is about twice the last, up to a minute. Time offline or asleep doesn't count: Quenvel waits for the network and retries as soon as it's back. Persistent (tmux) sessions keep trying for at least" +
  " " +
  "60" +
  " minutes.";

// The engines dictation can use, as the engine switch shows them, with the vault key and the
// model field of each cloud engine.
export const DICTATION_ENGINE_CHOICES: readonly { value: string; label: string }[] = [
  { value: "local", label: "Local" },
  { value: "openai", label: "OpenAI" },
  { value: "gemini", label: "Gemini" },
  { value: "xai", label: "Grok" },
];

export const DICTATION_PROVIDER_KEYS: Readonly<Record<string, string>> = Object.freeze({
  openai: "openaiApiKey",
  gemini: "geminiApiKey",
  xai: "xaiApiKey",
});

export const DICTATION_MODEL_KEYS: Readonly<Record<string, string>> = Object.freeze({
  openai: "openaiModel",
  gemini: "geminiModel",
  xai: "xaiModel",
});
