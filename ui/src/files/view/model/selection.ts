// The selection of a file list over its visible paths in order: clicks, key moves, type-ahead
// and what survives a new listing.
export interface ListSelection {
  selected: Set<string>;
  anchor: string | null;
  focus: string | null;
}

export const EMPTY_SELECTION: ListSelection = { selected: new Set(), anchor: null, focus: null };

export function only(path: string): ListSelection {
  return { selected: new Set([path]), anchor: path, focus: path };
}

function range(paths: string[], from: string, to: string): string[] {
  const a = paths.indexOf(from);
  const b = paths.indexOf(to);
  if (a < 0 || b < 0) return [to];
  return paths.slice(Math.min(a, b), Math.max(a, b) + 1);
}

export interface Modifiers {
  shift?: boolean;
  ctrl?: boolean;
}

export function click(sel: ListSelection, paths: string[], path: string, m: Modifiers = {}): ListSelection {
  if (m.shift) {
    const anchor = sel.anchor && paths.includes(sel.anchor) ? sel.anchor : path;
    const picked = range(paths, anchor, path);
    const selected = new Set(m.ctrl ? [...sel.selected, ...picked] : picked);
    return { selected, anchor: sel.anchor ?? path, focus: path };
  }
  if (m.ctrl) return toggle(sel, path);
  return only(path);
}

export function toggle(sel: ListSelection, path: string): ListSelection {
  const selected = new Set(sel.selected);
  if (selected.has(path)) selected.delete(path);
  else selected.add(path);
  return { selected, anchor: path, focus: path };
}

export type Move = "down" | "up" | "pageDown" | "pageUp" | "home" | "end";

export function move(sel: ListSelection, paths: string[], how: Move, m: Modifiers = {}): ListSelection {
  if (!paths.length) return sel;
  const at = sel.focus ? paths.indexOf(sel.focus) : -1;
  const last = paths.length - 1;
  const step = { down: 1, up: -1, pageDown: 10, pageUp: -10, home: 0, end: 0 }[how];
  let i: number;
  if (how === "home") i = 0;
  else if (how === "end") i = last;
  else if (at < 0) i = step > 0 ? 0 : last;
  else i = Math.max(0, Math.min(last, at + step));
  const target = paths[i];
  if (m.ctrl && !m.shift) return { ...sel, focus: target };
  if (m.shift) {
    const from = sel.anchor ?? sel.focus ?? target;
    return { selected: new Set(range(paths, from, target)), anchor: from, focus: target };
  }
  return only(target);
}

export function space(sel: ListSelection, paths: string[]): ListSelection {
  if (sel.focus && paths.includes(sel.focus)) return toggle(sel, sel.focus);
  return paths.length ? only(paths[0]) : sel;
}

export function selectAll(sel: ListSelection, paths: string[]): ListSelection {
  const first = paths[0] ?? null;
  return { selected: new Set(paths), anchor: sel.anchor ?? first, focus: sel.focus ?? first };
}

// After a listing: another folder starts afresh; the same one keeps the rows still there.
export function afterListing(sel: ListSelection, sameFolder: boolean, listed: string[]): ListSelection {
  if (!sameFolder) return EMPTY_SELECTION;
  const there = new Set(listed);
  return {
    selected: new Set([...sel.selected].filter((p) => there.has(p))),
    anchor: sel.anchor && there.has(sel.anchor) ? sel.anchor : null,
    focus: sel.focus && there.has(sel.focus) ? sel.focus : null,
  };
}

// The rows an action works on: the selected visible ones, else the focused one.
export function targetPaths(sel: ListSelection, paths: string[]): string[] {
  const picked = paths.filter((p) => sel.selected.has(p));
  if (picked.length) return picked;
  return sel.focus && paths.includes(sel.focus) ? [sel.focus] : [];
}

export const TYPE_AHEAD_MS = 800;

export interface TypeAhead {
  text: string;
  at: number;
}

// A printable key typed into the list: the search text so far and the row it finds, if any.
export function typeAhead(
  prev: TypeAhead | null,
  key: string,
  now: number,
  rows: { name: string; path: string }[],
  focus: string | null,
): { state: TypeAhead; found: string | null } {
  const text = prev && now - prev.at <= TYPE_AHEAD_MS ? prev.text + key : key;
  const state = { text, at: now };
  if (!rows.length) return { state, found: null };
  const needle = text.toLowerCase();
  const focusAt = focus ? rows.findIndex((r) => r.path === focus) : -1;
  const start = text.length === 1 ? focusAt + 1 : 0;
  for (let k = 0; k < rows.length; k++) {
    const r = rows[(start + k) % rows.length];
    if (r.name.toLowerCase().startsWith(needle)) return { state, found: r.path };
  }
  return { state, found: null };
}
