// Geometry of the free-floating windows: placement, stacking, cascade, snapping and clamping.
import {
  CASCADE_STEP_X,
  CASCADE_STEP_Y,
  DEFAULT_LOCAL_WINDOW,
  DEFAULT_WINDOW,
  FIRST_WINDOW_OFFSET,
  FRONT_Z_FLOOR,
  LOWEST_Z,
  MIN_WINDOW,
  NEW_WINDOW_STEP,
  NEW_WINDOW_STEPS,
  SNAP_DISTANCE_PX,
  Z_CEILING,
} from "./constants";

import type { WindowPosition } from "../../../terminal/model/records";

export type { WindowPosition };

export interface Area {
  width: number;
  height: number;
}

// k: the number of sessions that exist before the new one; zs: their stacking numbers.
export function newWindowPosition(k: number, zs: number[], local: boolean): WindowPosition {
  const at = FIRST_WINDOW_OFFSET + (k % NEW_WINDOW_STEPS) * NEW_WINDOW_STEP;
  const size = local ? DEFAULT_LOCAL_WINDOW : DEFAULT_WINDOW;
  return { x: at, y: at, ...size, zIndex: Math.max(LOWEST_Z, ...zs) + 1, isMinimized: false, isMaximized: false };
}

// New stacking numbers after putting id in front, or null when nothing changes.
export function frontOrder(z: Record<string, number>, id: string): Record<string, number> | null {
  if (!(id in z)) return null;
  const others = Object.entries(z).filter(([k]) => k !== id);
  const top = Math.max(FRONT_Z_FLOOR, ...others.map(([, v]) => v));
  if (z[id] > top) return null;
  if (top < Z_CEILING) return { [id]: top + 1 };
  const out: Record<string, number> = {};
  others
    .map(([k, v], i) => ({ k, v, i }))
    .sort((a, b) => a.v - b.v || a.i - b.i)
    .forEach(({ k }, i) => (out[k] = LOWEST_Z + i));
  out[id] = LOWEST_Z + others.length;
  return out;
}

export function cascadePosition(p: number): WindowPosition {
  return {
    x: FIRST_WINDOW_OFFSET + CASCADE_STEP_X * p,
    y: FIRST_WINDOW_OFFSET + CASCADE_STEP_Y * p,
    ...DEFAULT_WINDOW,
    zIndex: LOWEST_Z + p,
    isMinimized: false,
    isMaximized: false,
  };
}

export function clampToArea<T extends { x: number; y: number; width: number; height: number }>(g: T, area: Area): T {
  return {
    ...g,
    x: Math.max(0, Math.min(g.x, area.width - g.width)),
    y: Math.max(0, Math.min(g.y, area.height - g.height)),
  };
}

export interface SnapInput {
  x: number;
  y: number;
  width?: number;
  height?: number;
  area: Area | null;
  others: { x: number; y: number; width: number; height: number }[];
}

export function snap({ x, y, width, height, area, others }: SnapInput): { x: number; y: number } {
  const w = width ?? DEFAULT_WINDOW.width;
  const h = height ?? DEFAULT_WINDOW.height;
  const near = (a: number, b: number) => Math.abs(a - b) < SNAP_DISTANCE_PX;
  if (near(x, 0)) x = 0;
  if (near(y, 0)) y = 0;
  if (area && area.width > 0 && area.height > 0) {
    if (near(x + w, area.width)) x = area.width - w;
    if (near(y + h, area.height)) y = area.height - h;
  }
  for (const o of others) {
    if (near(x, o.x + o.width)) x = o.x + o.width;
    if (near(x + w, o.x)) x = o.x - w;
    if (near(x, o.x)) x = o.x;
    if (near(x + w, o.x + o.width)) x = o.x + o.width - w;
    if (near(y, o.y + o.height)) y = o.y + o.height;
    if (near(y + h, o.y)) y = o.y - h;
    if (near(y, o.y)) y = o.y;
    if (near(y + h, o.y + o.height)) y = o.y + o.height - h;
  }
  return { x, y };
}

export function resizeProposal(start: WindowPosition, dx: number, dy: number, area: Area | null): { width: number; height: number } {
  let width = start.width + dx;
  let height = start.height + dy;
  if (area && area.width > 0 && area.height > 0) {
    width = Math.min(width, area.width - start.x);
    height = Math.min(height, area.height - start.y);
  }
  return { width: Math.max(MIN_WINDOW.width, width), height: Math.max(MIN_WINDOW.height, height) };
}
