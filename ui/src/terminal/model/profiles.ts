// Terminal profiles chosen per host or host group, and font zoom per pane or for all panes.
import { normaliseTerminalAppearance, type TerminalAppearance } from "./appearance";
import { clampLines } from "./options";

const PROFILE_ID_MAX = 64;
const PROFILE_NAME_MAX = 40;
const PROFILE_SLUG_MAX = 40;
const BANNER_MAX = 40;
const FONT_SIZE_RANGE = [8, 32] as const;
export const ZOOM_RANGE = [-8, 24] as const;
const WHEEL_STEP_AT_ONCE = 50;
const WHEEL_STEP_PENDING = 100;

export interface TerminalProfile {
  id: string;
  name: string;
  appearance?: TerminalAppearance;
  fontSize?: number;
  scrollback?: number;
  encoding?: string;
  accent?: string;
  banner?: string;
}

export function normaliseProfile(value: unknown): TerminalProfile | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const id = typeof v.id === "string" ? v.id.trim().slice(0, PROFILE_ID_MAX) : "";
  if (!id || id === "none") return null;
  const name = typeof v.name === "string" ? v.name.trim().slice(0, PROFILE_NAME_MAX) : "";
  const p: TerminalProfile = { id, name: name || "Profile" };
  if (v.appearance !== undefined && v.appearance !== null) p.appearance = normaliseTerminalAppearance(v.appearance);
  if (typeof v.fontSize === "number" && Number.isFinite(v.fontSize))
    p.fontSize = Math.min(FONT_SIZE_RANGE[1], Math.max(FONT_SIZE_RANGE[0], Math.round(v.fontSize)));
  const sb = clampLines(v.scrollback);
  if (sb !== undefined) p.scrollback = sb;
  if (typeof v.encoding === "string" && v.encoding.trim()) p.encoding = v.encoding.trim().toLowerCase();
  if (typeof v.accent === "string" && /^#[0-9a-f]{6}$/i.test(v.accent)) p.accent = v.accent.toLowerCase();
  if (typeof v.banner === "string") {
    const b = v.banner.replace(/\s+/g, " ").trim().slice(0, BANNER_MAX);
    if (b) p.banner = b;
  }
  return p;
}

export function normaliseProfiles(value: unknown): TerminalProfile[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: TerminalProfile[] = [];
  for (const item of value) {
    const p = normaliseProfile(item);
    if (!p || seen.has(p.id)) continue;
    seen.add(p.id);
    out.push(p);
  }
  return out;
}

export function profileOfHost(
  host: { terminalProfileId?: unknown; group?: unknown } | undefined,
  profiles: TerminalProfile[],
  groupProfiles: Record<string, string> | undefined,
): TerminalProfile | undefined {
  if (!host || host.terminalProfileId === "none") return undefined;
  const own = profiles.find((p) => p.id === host.terminalProfileId);
  if (own) return own;
  const group = typeof host.group === "string" ? host.group.trim() : "";
  const id = group ? groupProfiles?.[group] : undefined;
  return id ? profiles.find((p) => p.id === id) : undefined;
}

export function profileIdFromName(name: string, profiles: TerminalProfile[]): string {
  let base = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, PROFILE_SLUG_MAX);
  if (!base || base === "none") base = "profile";
  const taken = new Set(profiles.map((p) => p.id));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(base + "-" + n)) return base + "-" + n;
}

export function uniqueProfileName(name: string, profiles: TerminalProfile[]): string {
  const taken = new Set(profiles.map((p) => p.name.toLowerCase()));
  if (!taken.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) if (!taken.has((name + " " + n).toLowerCase())) return name + " " + n;
}

// Accent colours offered for a profile, in the order shown.
export const ACCENT_COLORS = [
  { name: "Red", color: "#e5484d" },
  { name: "Orange", color: "#f76b15" },
  { name: "Amber", color: "#ffb224" },
  { name: "Green", color: "#30a46c" },
  { name: "Teal", color: "#12a594" },
  { name: "Blue", color: "#3e63dd" },
  { name: "Purple", color: "#8e4ec6" },
  { name: "Pink", color: "#d6409f" },
] as const;

// Starting points offered when a profile is created (without id: the editor gives it one).
export const PROFILE_PRESETS: { id: string; label: string; description: string; profile: Omit<TerminalProfile, "id"> }[] = [
  {
    id: "production",
    label: "Production",
    description: "A red edge and a Production banner, so a live server is never mistaken for a test one",
    profile: { name: "Production", accent: "#e5484d", banner: "Production" },
  },
  {
    id: "staging",
    label: "Staging",
    description: "An amber edge and a Staging banner",
    profile: { name: "Staging", accent: "#ffb224", banner: "Staging" },
  },
  { id: "blank", label: "Blank", description: "Starts with the global terminal settings", profile: { name: "New profile" } },
];

// Merges changes into a profile (a change to nothing removes the field); the id never changes,
// and a result that fails normalisation leaves the profile as it was.
export function patchProfile(profile: TerminalProfile, changes: Partial<Record<keyof TerminalProfile, unknown>>): TerminalProfile {
  const merged: Record<string, unknown> = { ...profile };
  for (const [k, v] of Object.entries(changes)) {
    if (v === undefined || v === null) delete merged[k];
    else merged[k] = v;
  }
  merged.id = profile.id;
  return normaliseProfile(merged) ?? profile;
}

export function profileSummary(profile: TerminalProfile, encodingLabel: (id: string) => string = (id) => id): string {
  const parts: string[] = [];
  if (profile.appearance) parts.push("Own look");
  if (profile.fontSize !== undefined) parts.push(profile.fontSize + "px");
  if (profile.scrollback !== undefined) parts.push(profile.scrollback.toLocaleString("en-US") + " lines");
  if (profile.encoding) parts.push(encodingLabel(profile.encoding));
  if (profile.banner) parts.push(`"${profile.banner}" banner`);
  return parts.length ? parts.join(" \u00b7 ") : "Same as the global settings";
}

// What is stored of the group-to-profile map: named groups pointing at existing profiles;
// nothing at all when no entry is left.
export function pruneGroupProfiles(
  map: Record<string, unknown> | undefined,
  profiles: TerminalProfile[],
): Record<string, string> | undefined {
  if (!map || typeof map !== "object") return undefined;
  const ids = new Set(profiles.map((p) => p.id));
  const out: Record<string, string> = {};
  for (const [group, id] of Object.entries(map)) {
    const name = group.trim();
    if (name && typeof id === "string" && ids.has(id)) out[name] = id;
  }
  return Object.keys(out).length ? out : undefined;
}

export interface ZoomState {
  global: number;
  bySession: Record<string, number>;
}

const clampZoom = (n: number) => Math.min(ZOOM_RANGE[1], Math.max(ZOOM_RANGE[0], n));

export function zoomOf(state: ZoomState, sessionId: string): number {
  return state.global + (state.bySession[sessionId] ?? 0);
}

export function zoomBy(state: ZoomState, mode: "pane" | "all" | "off", sessionId: string | null, steps: number): ZoomState {
  if (steps === 0) return state;
  if (mode === "all" || sessionId === null) return { ...state, global: clampZoom(state.global + steps) };
  const own = clampZoom((state.bySession[sessionId] ?? 0) + steps);
  return { ...state, bySession: { ...state.bySession, [sessionId]: own } };
}

export function resetZoom(state: ZoomState, mode: "pane" | "all" | "off", sessionId: string | null): ZoomState {
  if (mode === "all" || sessionId === null) return { global: 0, bySession: {} };
  const bySession = { ...state.bySession };
  delete bySession[sessionId];
  return { ...state, bySession };
}

// A wheel movement while zooming: large movements step at once, small ones add up.
export function wheelZoomSteps(delta: number, pending: number): { steps: number; pending: number } {
  if (Math.abs(delta) >= WHEEL_STEP_AT_ONCE) return { steps: delta < 0 ? 1 : -1, pending: 0 };
  const sum = pending + delta;
  if (Math.abs(sum) >= WHEEL_STEP_PENDING) return { steps: sum < 0 ? 1 : -1, pending: 0 };
  return { steps: 0, pending: sum };
}

// Steps kept for sessions that are gone are dropped.
export function dropGoneSessions(state: ZoomState, live: Iterable<string>): ZoomState {
  const alive = new Set(live);
  const kept = Object.entries(state.bySession).filter(([id]) => alive.has(id));
  if (kept.length === Object.keys(state.bySession).length) return state;
  return { ...state, bySession: Object.fromEntries(kept) };
}
