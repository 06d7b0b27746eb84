// The settings record: defaults, the normalisation shared by the first load and hydration,
// the derived pairs kept in step by updates, and the interface settings on the document.
import { migrateShortcutSettings } from "./shortcuts";

export type UiFontSize = "small" | "normal" | "large" | "xlarge";
export type UiDensity = "compact" | "normal" | "loose";
export type SessionCloseChoice = "ask" | "background" | "end";

// Only the keys this part of the page reads are typed; every other key is kept as it is.
export interface Settings {
  uiDensity?: UiDensity | string;
  uiFontSize?: UiFontSize | string;
  uiFontSizePx?: number;
  uiSpacingScale?: number;
  densityChosen?: boolean;
  monochrome?: boolean;
  monochromeChosen?: boolean;
  autoCheckUpdates?: boolean;
  shortcuts?: Record<string, string | null>;
  shortcutDefaultsVersion?: number;
  services?: Record<string, boolean>;
  terminalFontSize?: number;
  lineHeight?: number;
  soundEnabled?: boolean;
  autoReconnectEnabled?: boolean;
  reconnectIntervalSec?: number;
  reconnectWindowMin?: number;
  maxReconnectAttempts?: number;
  defaultLocalShell?: string;
  sessionRestore?: "reopen" | "empty" | string;
  sessionClose?: SessionCloseChoice | string;
  localProjectClose?: SessionCloseChoice | string;
  [key: string]: unknown;
}

export const UI_FONT_SIZE_DEFAULT_PX = 14;
export const UI_SPACING_SCALE_DEFAULT = 1.25;
export const RECONNECT_WINDOW_MIN = 1;
export const RECONNECT_WINDOW_MAX = 120;
export const RECONNECT_WINDOW_DEFAULT = 10;
const SPACING_BASE_REM = 0.25;

function defaultLocalShell(): string {
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return /windows/i.test(ua) ? "powershell" : "";
}

export const SETTINGS_DEFAULTS: Readonly<Settings> = Object.freeze({
  uiDensity: "loose",
  uiFontSize: "normal",
  uiFontSizePx: UI_FONT_SIZE_DEFAULT_PX,
  uiSpacingScale: UI_SPACING_SCALE_DEFAULT,
  terminalFontSize: 14,
  lineHeight: 1.3,
  soundEnabled: true,
  autoReconnectEnabled: true,
  reconnectIntervalSec: 5,
  reconnectWindowMin: RECONNECT_WINDOW_DEFAULT,
  maxReconnectAttempts: 5,
  defaultLocalShell: defaultLocalShell(),
  monochrome: false,
});

export function pxForFontSize(name: unknown): number {
  return name === "small" ? 12 : name === "large" ? 16 : name === "xlarge" ? 18 : 14;
}

export function fontSizeForPx(px: number): UiFontSize {
  return px <= 12 ? "small" : px <= 14 ? "normal" : px <= 16 ? "large" : "xlarge";
}

export function scaleForDensity(name: unknown): number {
  return name === "compact" ? 0.8 : name === "loose" ? 1.25 : 1;
}

export function densityForScale(scale: number): UiDensity {
  return scale <= 0.85 ? "compact" : scale <= 1.15 ? "normal" : "loose";
}

function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}

// Older records held an attempt count; the reconnect window in minutes replaces it.
export function reconnectWindowFrom(stored: Settings): number {
  const win = stored.reconnectWindowMin;
  if (win !== undefined && win !== null && (win as unknown) !== 0) {
    const n = Number(win);
    return Number.isFinite(n) ? clamp(Math.round(n), RECONNECT_WINDOW_MIN, RECONNECT_WINDOW_MAX) : RECONNECT_WINDOW_DEFAULT;
  }
  const attempts = Number(stored.maxReconnectAttempts);
  if (typeof stored.maxReconnectAttempts !== "number" || !Number.isFinite(attempts) || attempts <= 0 || attempts === 5)
    return RECONNECT_WINDOW_DEFAULT;
  const rawInterval = stored.reconnectIntervalSec;
  const interval = typeof rawInterval === "number" && Number.isFinite(rawInterval) && rawInterval >= 1 ? Math.round(rawInterval) : 5;
  return clamp(Math.ceil((attempts * interval) / 60), RECONNECT_WINDOW_MIN, RECONNECT_WINDOW_MAX);
}

function baseSteps(stored: Settings): Settings {
  const s: Settings = { ...SETTINGS_DEFAULTS, ...stored };
  Object.assign(s, migrateShortcutSettings(s));
  if (!s.monochromeChosen) s.monochrome = false;
  if (!s.densityChosen) {
    s.uiDensity = "loose";
    s.uiSpacingScale = UI_SPACING_SCALE_DEFAULT;
  }
  return s;
}

function isRecord(v: unknown): v is Settings {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The steps shared by the first load and by hydration.
export function normaliseLoadedSettings(stored: unknown): Settings {
  const record = isRecord(stored) ? stored : {};
  const s = baseSteps(record);
  s.reconnectWindowMin = reconnectWindowFrom(record);
  return s;
}

// The first settings of the page, from local storage.
export function loadSettingsFrom(stored: unknown): Settings {
  if (!isRecord(stored)) {
    const defaults = { ...SETTINGS_DEFAULTS };
    applyUiSettingsToDocument(defaults);
    return defaults;
  }
  const s = baseSteps(stored);
  if (!s.uiFontSizePx) s.uiFontSizePx = pxForFontSize(s.uiFontSize);
  if (!s.uiSpacingScale) s.uiSpacingScale = scaleForDensity(s.uiDensity);
  if (s.autoReconnectEnabled === undefined) s.autoReconnectEnabled = true;
  if (!s.reconnectIntervalSec) s.reconnectIntervalSec = 5;
  if (!s.maxReconnectAttempts) s.maxReconnectAttempts = 5;
  s.reconnectWindowMin = reconnectWindowFrom(stored);
  applyUiSettingsToDocument(s);
  return s;
}

// The record after a patch, with the text-size and density pairs in step. A key patched to
// undefined is removed.
export function mergeSettingsPatch(current: Settings, patch: Partial<Settings>): Settings {
  const next: Settings = { ...current, ...patch };
  for (const key of Object.keys(patch)) if (patch[key] === undefined) delete next[key];
  if ("uiFontSizePx" in patch && typeof patch.uiFontSizePx === "number") {
    next.uiFontSize = fontSizeForPx(patch.uiFontSizePx);
  } else if ("uiFontSize" in patch) {
    next.uiFontSizePx = pxForFontSize(patch.uiFontSize);
  }
  if ("uiSpacingScale" in patch && typeof patch.uiSpacingScale === "number") {
    next.uiDensity = densityForScale(patch.uiSpacingScale);
  } else if ("uiDensity" in patch) {
    next.uiSpacingScale = scaleForDensity(patch.uiDensity);
  }
  if ("sessionClose" in patch) delete next.localProjectClose;
  return next;
}

export function applyUiSettingsToDocument(settings: Settings): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  const px = settings.uiFontSizePx || UI_FONT_SIZE_DEFAULT_PX;
  const scale = settings.uiSpacingScale || 1;
  root.style.fontSize = px + "px";
  root.style.setProperty("--ui-font-size", px + "px");
  root.style.setProperty("--ui-spacing-scale", String(scale));
  root.style.setProperty("--spacing", (SPACING_BASE_REM * scale).toFixed(4) + "rem");
  root.style.filter = settings.monochrome === true ? "grayscale(1)" : "";
}
