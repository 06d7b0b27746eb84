// Geometry of the tiling grid and of dividers: pure functions over fractions.
import type { TilingLayout } from "../workspaces";
import {
  DRAG_BOUND_MAX,
  DRAG_BOUND_MIN,
  MIN_DIVIDER_SHARE,
  MIN_PANE_HEIGHT_PX,
  MIN_PANE_WIDTH_PX,
} from "./constants";

export type Axis = "row" | "column";
export type Direction = "left" | "right" | "up" | "down";

export function axisOf(direction: Direction): Axis {
  return direction === "left" || direction === "right" ? "row" : "column";
}

export function isPositive(direction: Direction): boolean {
  return direction === "right" || direction === "down";
}

export function gridDimensions(layout: TilingLayout | string, n: number): { cols: number; rows: number } {
  if (layout === "split-h") return { cols: Math.max(1, n), rows: 1 };
  if (layout === "split-v") return { cols: 1, rows: Math.max(1, n) };
  if (layout === "grid-2x2") {
    const cols = n <= 4 ? 2 : Math.ceil(Math.sqrt(n));
    return { cols, rows: Math.max(2, Math.ceil(n / cols)) };
  }
  if (n <= 1) return { cols: 1, rows: 1 };
  const cols = Math.ceil(Math.sqrt(n));
  return { cols, rows: Math.ceil(n / cols) };
}

export function normaliseSizes(list: unknown, n: number): number[] {
  if (n <= 0) return [];
  if (Array.isArray(list) && list.length === n && list.every((v) => typeof v === "number" && Number.isFinite(v) && v > 0)) {
    const sum = (list as number[]).reduce((a, b) => a + b, 0);
    return (list as number[]).map((v) => v / sum);
  }
  return Array.from({ length: n }, () => 1 / n);
}

export function tilingCell(index: number, cols: number, emptyCell?: number | null): { row: number; col: number } {
  const i = emptyCell != null && index >= emptyCell ? index + 1 : index;
  return { row: Math.floor(i / cols), col: i % cols };
}

// The empty cell of a three-pane 2×2 grid, or none.
export function emptyCellOf(layout: string, n: number, gridEmptyCell: unknown): number | null {
  if (layout !== "grid-2x2" || n !== 3) return null;
  return gridEmptyCell === 2 || gridEmptyCell === 3 ? gridEmptyCell : 3;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

export function dragDivider(sizes: number[], index: number, position: number, minimum = MIN_DIVIDER_SHARE): number[] {
  const next = [...sizes];
  if (index < 0 || index >= sizes.length - 1 || !Number.isFinite(position)) return next;
  const before = sizes.slice(0, index).reduce((a, b) => a + b, 0);
  const pair = sizes[index] + sizes[index + 1];
  const bound = Math.min(minimum, pair / 2);
  const first = clamp(position - before, bound, pair - bound);
  next[index] = first;
  next[index + 1] = pair - first;
  return next;
}

export function nudgeDivider(sizes: number[], index: number, delta: number, minimum = MIN_DIVIDER_SHARE): number[] {
  const upTo = sizes.slice(0, index + 1).reduce((a, b) => a + b, 0);
  return dragDivider(sizes, index, upTo + delta, minimum);
}

export function dragMinimum(lengthPx: number, axis: Axis): number {
  const px = axis === "row" ? MIN_PANE_WIDTH_PX : MIN_PANE_HEIGHT_PX;
  return Math.min(DRAG_BOUND_MAX, Math.max(DRAG_BOUND_MIN, px / Math.max(1, lengthPx)));
}

// Which divider a resize key moves for the pane at child position i of count children.
export function resizeStep(i: number, count: number, direction: Direction): { divider: number; delta: 1 | -1 } | null {
  if (count < 2) return null;
  if (isPositive(direction)) return { divider: i < count - 1 ? i : i - 1, delta: 1 };
  return { divider: i > 0 ? i - 1 : i, delta: -1 };
}

export function hasDividerOnSide(i: number, count: number, direction: Direction): boolean {
  return isPositive(direction) ? i < count - 1 : i > 0;
}

export function evenSizes(n: number): number[] {
  return normaliseSizes(null, n);
}
