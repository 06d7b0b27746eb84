// The tab order of a tabs-mode workspace, neighbour picking for the tab keys, and server titles.
import { SERVER_TITLE_LIMIT } from "./constants";
import type { TabGroup } from "./splits";

export function cycleId(ids: string[], current: string | null | undefined, step: number): string | undefined {
  if (ids.length === 0) return undefined;
  const start = current != null && ids.includes(current) ? ids.indexOf(current) : 0;
  const n = ids.length;
  return ids[(((start + step) % n) + n) % n];
}

export function nthId(ids: string[], n: number): string | undefined {
  if (!Number.isInteger(n) || n < 1 || n > 9 || ids.length === 0) return undefined;
  if (n === 9) return ids[ids.length - 1];
  return ids[n - 1];
}

// The session that stands for a tab: the active pane when the tab holds it, else the most
// recently focused of its panes, else its first.
export function tabRepresentative(tab: TabGroup, active: string | null | undefined, recent: readonly string[]): string {
  if (active && tab.panes.includes(active)) return active;
  const r = recent.find((id) => tab.panes.includes(id));
  return r ?? tab.panes[0];
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const INVISIBLE = /[\u00ad\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

export function sanitiseTitle(text: unknown, limit = SERVER_TITLE_LIMIT): string {
  if (typeof text !== "string") return "";
  const clean = text.replace(CONTROL, " ").replace(INVISIBLE, "").replace(/\s+/g, " ").trim();
  const points = Array.from(clean);
  if (points.length <= limit) return clean;
  return points.slice(0, Math.max(1, limit - 1)).join("").trimEnd() + "…";
}

export function displayTitle(title: string | undefined, ...names: (string | undefined | null)[]): string {
  const t = (title ?? "").trim();
  if (!t) return "";
  const low = t.toLowerCase();
  return names.some((n) => (n ?? "").trim().toLowerCase() === low) ? "" : t;
}
