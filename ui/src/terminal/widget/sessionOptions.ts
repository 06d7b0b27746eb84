// The widget options of one session: its host's terminal profile and its zoom on top of the
// options built from the global settings. Everything it reads is handed in, so the terminal
// store decides where hosts and sessions come from.
import type { Settings } from "../../shell/model/settings";
import { normaliseTerminalOptions } from "../model/options";
import { normaliseProfiles, profileOfHost, zoomOf, type TerminalProfile, type ZoomState } from "../model/profiles";
import { resolveColors } from "../model/appearance";
import type { TerminalOptions } from "./registry";
import { widgetOptionsFromSettings } from "./widgetOptions";

const ZOOMED_FONT_RANGE = [6, 48] as const;
const DEFAULT_FONT_SIZE = 14;

const clampFont = (n: number) => Math.min(ZOOMED_FONT_RANGE[1], Math.max(ZOOMED_FONT_RANGE[0], n));

export interface ProfileHost {
  terminalProfileId?: unknown;
  group?: unknown;
}

export function profileForHost(host: ProfileHost | undefined, settings: Settings): TerminalProfile | undefined {
  const groups = settings.groupTerminalProfiles as Record<string, string> | undefined;
  return profileOfHost(host, normaliseProfiles(settings.terminalProfiles), groups);
}

// The global look with a profile's own look, size and scrollback on top, and a zoom offset.
export function lookWithProfile(settings: Settings, profile: TerminalProfile | undefined, zoom: number): TerminalOptions {
  const scrollback = profile?.scrollback ?? normaliseTerminalOptions(settings.terminalOptions).scrollback;
  const global = typeof settings.terminalFontSize === "number" && settings.terminalFontSize > 0 ? settings.terminalFontSize : undefined;
  const fontSize = clampFont((profile?.fontSize ?? global ?? DEFAULT_FONT_SIZE) + zoom);
  const look = profile?.appearance ?? settings.terminalAppearance;
  return { ...widgetOptionsFromSettings({ ...settings, terminalFontSize: fontSize, terminalAppearance: look }), scrollback };
}

export function sessionWidgetOptions(
  base: TerminalOptions,
  settings: Settings,
  host: ProfileHost | undefined,
  zoom: number,
): TerminalOptions {
  const profile = profileForHost(host, settings);
  if (!profile && zoom === 0) return { ...base, scrollback: normaliseTerminalOptions(settings.terminalOptions).scrollback };
  return lookWithProfile(settings, profile, zoom);
}

export interface SessionLook {
  profile?: TerminalProfile;
  accent?: string;
  banner?: string;
  colors?: { background: string; foreground: string };
  style: Record<string, string>;
}

// How a session's pane is marked: its profile's accent (else the session's own), banner and
// terminal colours, the colours as the pane's style variables.
export function sessionLook(session: { accentColor?: unknown } | undefined, host: ProfileHost | undefined, settings: Settings): SessionLook {
  const profile = profileForHost(host, settings);
  const own = typeof session?.accentColor === "string" ? session.accentColor : undefined;
  const look: SessionLook = { style: {} };
  if (profile) look.profile = profile;
  const accent = profile?.accent ?? own;
  if (accent) look.accent = accent;
  if (profile?.banner) look.banner = profile.banner;
  if (profile?.appearance) {
    const c = resolveColors(profile.appearance);
    look.colors = { background: c.background, foreground: c.foreground };
    look.style = { "--color-terminal": c.background, "--color-terminal-fg": c.foreground };
  }
  return look;
}

// Page state the options hook reads: the last settings applied to the terminals, the zoom, and
// how to find a session's saved host (given by the terminal store; none means no profile).
let currentSettings: Settings | null = null;
let zoomState: ZoomState = { global: 0, bySession: {} };
let hostOfSession: (sessionId: string) => ProfileHost | undefined = () => undefined;

export function setOptionsSettings(s: Settings): void {
  currentSettings = s;
}

export function optionsSettings(): Settings | null {
  return currentSettings;
}

export function setSessionHostLookup(fn: (sessionId: string) => ProfileHost | undefined): void {
  hostOfSession = fn;
}

export function getZoomState(): ZoomState {
  return zoomState;
}

export function setZoomState(z: ZoomState): void {
  zoomState = z;
}

// The registry's options hook.
export function optionsForSession(sessionId: string, base: TerminalOptions): TerminalOptions {
  const zoom = zoomOf(zoomState, sessionId);
  if (currentSettings) return sessionWidgetOptions(base, currentSettings, hostOfSession(sessionId), zoom);
  // Before any settings reached the terminals only the zoom can apply.
  if (zoom === 0) return base;
  return { ...base, fontSize: clampFont((base.fontSize ?? DEFAULT_FONT_SIZE) + zoom) };
}
