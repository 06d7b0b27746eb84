// Which visible pane lies next to another in a direction, from the panes' screen rectangles.
import { MIN_VISIBLE_PANE_PX, NEIGHBOUR_GAP_TOLERANCE_PX } from "./constants";
import type { Direction } from "./tiling";

export interface ScreenRect {
  id: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function neighbourPane(rects: ScreenRect[], id: string, direction: Direction): string | null {
  const shown = rects.filter((r) => r.right - r.left >= MIN_VISIBLE_PANE_PX && r.bottom - r.top >= MIN_VISIBLE_PANE_PX);
  const cur = shown.find((r) => r.id === id);
  if (!cur) return null;
  const horizontal = direction === "left" || direction === "right";
  const scored = shown
    .filter((r) => r.id !== id)
    .map((r, order) => {
      const gap =
        direction === "right"
          ? r.left - cur.right
          : direction === "left"
            ? cur.left - r.right
            : direction === "down"
              ? r.top - cur.bottom
              : cur.top - r.bottom;
      const overlap = horizontal
        ? Math.min(r.bottom, cur.bottom) - Math.max(r.top, cur.top)
        : Math.min(r.right, cur.right) - Math.max(r.left, cur.left);
      const offset = horizontal
        ? Math.abs((r.top + r.bottom) / 2 - (cur.top + cur.bottom) / 2)
        : Math.abs((r.left + r.right) / 2 - (cur.left + cur.right) / 2);
      return { id: r.id, gap, overlap, offset, order };
    })
    .filter((c) => c.gap > -NEIGHBOUR_GAP_TOLERANCE_PX);
  const overlapping = scored.filter((c) => c.overlap > 0);
  const pool = overlapping.length > 0 ? overlapping : scored;
  pool.sort((a, b) => Math.max(0, a.gap) - Math.max(0, b.gap) || a.offset - b.offset || a.order - b.order);
  return pool[0]?.id ?? null;
}
