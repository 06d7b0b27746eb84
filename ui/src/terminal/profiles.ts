// Terminal profiles chosen per host or host group, and font zoom per pane or for all panes.
import { normalizeAppearance, type TerminalAppearance } from "./view/appearance";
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
  if (v.appearance !== undefined && v.appearance !== null) p.appearance = normalizeAppearance(v.appearance);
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

export function normaliseProfileList(value: unknown): TerminalProfile[] {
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

export function newProfileId(name: string, profiles: TerminalProfile[]): string {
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
export function wheelZoom(delta: number, pending: number): { steps: number; pending: number } {
  if (Math.abs(delta) >= WHEEL_STEP_AT_ONCE) return { steps: delta < 0 ? 1 : -1, pending: 0 };
  const sum = pending + delta;
  if (Math.abs(sum) >= WHEEL_STEP_PENDING) return { steps: sum < 0 ? 1 : -1, pending: 0 };
  return { steps: 0, pending: sum };
}
