// The record of open sessions saved with the page's state, to reopen them at the next start:
// reading it (every field checked, whatever fails is dropped), writing it, and the order in
// which reopened sessions connect.
import { mapSplits, type SplitBranch } from "../../shell/model/layout/splits";

export const SNAPSHOT_VERSION = 1;
const MAX_ENTRIES = 64;
const COORD_MIN = -10_000;
const COORD_MAX = 20_000;

export interface SnapshotWindow {
  x: number;
  y: number;
  width: number;
  height: number;
  z: number;
  minimized?: true;
  maximized?: true;
}

interface EntryLook {
  name?: string;
  color?: string;
  window?: SnapshotWindow;
}
export type SnapshotEntry =
  | ({ kind: "host"; hostId: string; persistentName?: string } & EntryLook)
  | ({ kind: "local-folder"; path: string; shell?: string } & EntryLook);

export interface SnapshotWorkspace {
  id: string;
  sessions: SnapshotEntry[];
  active?: number;
  // Panes are entry indexes as text.
  splits?: SplitBranch[];
  zoomed?: string;
}

export interface SessionSnapshot {
  version: number;
  savedAt: number;
  workspaces: SnapshotWorkspace[];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function text(v: unknown, max: number): string | undefined {
  if (typeof v !== "string") return undefined;
  const t = v.trim();
  return t.length >= 1 && t.length <= max ? t : undefined;
}

const COLOR = /^(#[0-9a-fA-F]{3,8}|[A-Za-z]+|(rgb|rgba|hsl|hsla)\([0-9.,% ]*\)|var\(--[A-Za-z0-9_-]+\))$/;

function color(v: unknown): string | undefined {
  const t = text(v, 64);
  return t && COLOR.test(t) ? t : undefined;
}

const clampCoord = (n: number) => Math.min(COORD_MAX, Math.max(COORD_MIN, Math.round(n)));
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function windowOf(v: unknown): SnapshotWindow | undefined {
  if (!isRecord(v)) return undefined;
  const { x, y, width, height } = v;
  if (!finite(x) || !finite(y) || !finite(width) || !finite(height) || width <= 0 || height <= 0) return undefined;
  const w: SnapshotWindow = { x: clampCoord(x), y: clampCoord(y), width: clampCoord(width), height: clampCoord(height), z: finite(v.z) ? Math.round(v.z) : 0 };
  if (v.minimized === true) w.minimized = true;
  if (v.maximized === true) w.maximized = true;
  return w;
}

function look(v: Record<string, unknown>): EntryLook {
  const out: EntryLook = {};
  const name = text(v.name, 200);
  const c = color(v.color);
  const w = windowOf(v.window);
  if (name) out.name = name;
  if (c) out.color = c;
  if (w) out.window = w;
  return out;
}

function entryOf(v: unknown): SnapshotEntry | null {
  if (!isRecord(v)) return null;
  if (v.kind === "host") {
    const hostId = text(v.hostId, 200);
    if (!hostId) return null;
    const p = text(v.persistentName, 100);
    return { kind: "host", hostId, ...(p && /^[A-Za-z0-9_.-]+$/.test(p) ? { persistentName: p } : {}), ...look(v) };
  }
  if (v.kind === "local-folder") {
    const path = text(v.path, 4_096);
    if (!path) return null;
    const shell = text(v.shell, 200);
    return { kind: "local-folder", path, ...(shell ? { shell } : {}), ...look(v) };
  }
  return null;
}

const INDEX = /^[0-9]{1,4}$/;

function workspaceOf(v: unknown, seen: Set<string>): SnapshotWorkspace | null {
  if (!isRecord(v) || !Array.isArray(v.sessions)) return null;
  const id = text(v.id, 200);
  if (!id || seen.has(id)) return null;
  const renumbered = new Map<string, string>();
  const sessions: SnapshotEntry[] = [];
  v.sessions.slice(0, MAX_ENTRIES).forEach((raw, i) => {
    const e = entryOf(raw);
    if (!e) return;
    renumbered.set(String(i), String(sessions.length));
    sessions.push(e);
  });
  if (sessions.length === 0) return null;
  seen.add(id);
  const w: SnapshotWorkspace = { id, sessions };
  const resolve = (x: unknown) => (typeof x === "string" && INDEX.test(x) ? renumbered.get(String(Number(x))) : undefined);
  const active = finite(v.active) ? resolve(String(v.active)) : undefined;
  if (active !== undefined) w.active = Number(active);
  const splits = mapSplits(v.splits, resolve);
  if (splits.length > 0) w.splits = splits;
  const zoomed = resolve(v.zoomed);
  if (zoomed !== undefined) w.zoomed = zoomed;
  return w;
}

// null when there is nothing to reopen.
export function readSnapshot(raw: unknown): SessionSnapshot | null {
  if (!isRecord(raw) || raw.version !== SNAPSHOT_VERSION || !Array.isArray(raw.workspaces)) return null;
  const seen = new Set<string>();
  const workspaces = raw.workspaces.map((w) => workspaceOf(w, seen)).filter((w): w is SnapshotWorkspace => w !== null);
  if (workspaces.length === 0) return null;
  return { version: SNAPSHOT_VERSION, savedAt: finite(raw.savedAt) ? raw.savedAt : 0, workspaces };
}

// What the snapshot is written from.
export interface SnapshotSession {
  id: string;
  restore?: { kind: "host"; hostId: string } | { kind: "local-folder"; path: string; shell?: string };
  customName?: string;
  accentColor?: string;
  persistentName?: string;
  windowPosition?: { x: number; y: number; width: number; height: number; zIndex: number; isMinimized: boolean; isMaximized: boolean };
}

export interface SnapshotSource {
  workspaces: readonly { id: string; sessionIds: readonly string[]; activeSessionId?: string | null; tabSplits?: unknown; zoomedSessionId?: string | null }[];
  sessions: Readonly<Record<string, SnapshotSession>>;
  hostIds: ReadonlySet<string>;
}

function entryFor(s: SnapshotSession): SnapshotEntry {
  const r = s.restore!;
  const p = s.windowPosition;
  const extra: EntryLook = {};
  if (s.customName) extra.name = s.customName;
  if (s.accentColor) extra.color = s.accentColor;
  if (p) {
    extra.window = { x: p.x, y: p.y, width: p.width, height: p.height, z: p.zIndex };
    if (p.isMinimized) extra.window.minimized = true;
    if (p.isMaximized) extra.window.maximized = true;
  }
  if (r.kind === "host") return { kind: "host", hostId: r.hostId, ...(s.persistentName ? { persistentName: s.persistentName } : {}), ...extra };
  return { kind: "local-folder", path: r.path, ...(r.shell ? { shell: r.shell } : {}), ...extra };
}

export function buildSnapshot(src: SnapshotSource, now: number): SessionSnapshot {
  const workspaces: SnapshotWorkspace[] = [];
  for (const w of src.workspaces) {
    const written = w.sessionIds
      .map((id) => src.sessions[id])
      .filter((s): s is SnapshotSession => !!s?.restore && (s.restore.kind !== "host" || src.hostIds.has(s.restore.hostId)));
    if (written.length === 0) continue;
    const index = new Map(written.map((s, i) => [s.id, String(i)]));
    const out: SnapshotWorkspace = { id: w.id, sessions: written.map(entryFor) };
    const active = w.activeSessionId ? index.get(w.activeSessionId) : undefined;
    if (active !== undefined) out.active = Number(active);
    const splits = mapSplits(w.tabSplits, (id) => index.get(id));
    if (splits.length > 0) out.splits = splits;
    const zoomed = w.zoomedSessionId ? index.get(w.zoomedSessionId) : undefined;
    if (zoomed !== undefined) out.zoomed = zoomed;
    workspaces.push(out);
  }
  return { version: SNAPSHOT_VERSION, savedAt: now, workspaces };
}

export function emptySnapshot(now: number): SessionSnapshot {
  return { version: SNAPSHOT_VERSION, savedAt: now, workspaces: [] };
}

// Reopened sessions connect in batches: the first holds every local session, remote ones go
// three to a batch; `order` is already by priority.
export function connectBatches<T>(order: readonly T[], isLocal: (t: T) => boolean, perBatch = 3): T[][] {
  const locals = order.filter(isLocal);
  const remotes = order.filter((t) => !isLocal(t));
  const batches: T[][] = [];
  for (let i = 0; i < remotes.length; i += perBatch) batches.push(remotes.slice(i, i + perBatch));
  if (locals.length > 0) {
    if (batches.length === 0) batches.push([]);
    batches[0] = [...locals, ...batches[0]];
  }
  return batches;
}

// z-orders for reopened windows from `start` up, in the order of their saved z (ties keep order).
export function reopenedZOrders(saved: readonly number[], start: number): number[] {
  const order = saved.map((z, i) => ({ z, i })).sort((a, b) => a.z - b.z || a.i - b.i);
  const out = new Array<number>(saved.length);
  order.forEach((o, k) => (out[o.i] = start + k));
  return out;
}
