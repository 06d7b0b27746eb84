// Split trees of the tabs mode: each root is one tab holding two or more panes side by side
// ("row") or stacked ("column"). Stored trees are never trusted: everything passes through
// sanitiseSplits before use.
import { MAX_SPLIT_DEPTH, MAX_SPLIT_ROOTS } from "./constants";
import { axisOf, isPositive, normaliseSizes, type Axis, type Direction } from "./tiling";

export interface SplitLeaf {
  sessionId: string;
}
export interface SplitBranch {
  dir: Axis;
  children: SplitNode[];
  sizes: number[];
}
export type SplitNode = SplitLeaf | SplitBranch;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface DividerInfo {
  path: number[];
  index: number;
  dir: Axis;
  rect: Rect;
  at: number;
}

export interface TabGroup {
  panes: string[];
  split?: SplitBranch;
}

export function isBranch(n: SplitNode): n is SplitBranch {
  return "children" in n;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function sanitiseTree(node: unknown, known: (id: string) => boolean, seen: Set<string>, depth: number): SplitNode | null {
  if (!isRecord(node) || depth > MAX_SPLIT_DEPTH) return null;
  if (typeof node.sessionId === "string") {
    const id = node.sessionId;
    if (id === "" || !known(id) || seen.has(id)) return null;
    seen.add(id);
    return { sessionId: id };
  }
  const dir = node.dir;
  if ((dir !== "row" && dir !== "column") || !Array.isArray(node.children)) return null;
  const stored = Array.isArray(node.sizes) && node.sizes.length === node.children.length ? (node.sizes as unknown[]) : null;
  const children: SplitNode[] = [];
  const sizes: (number | null)[] = [];
  node.children.forEach((raw, i) => {
    const child = sanitiseTree(raw, known, seen, depth + 1);
    if (!child) return;
    const s = stored?.[i];
    const size = typeof s === "number" && Number.isFinite(s) && s > 0 ? s : null;
    if (isBranch(child) && child.dir === dir) {
      child.children.forEach((c, j) => {
        children.push(c);
        sizes.push(size === null ? null : size * child.sizes[j]);
      });
    } else {
      children.push(child);
      sizes.push(size);
    }
  });
  if (children.length === 0) return null;
  if (children.length === 1) return children[0];
  const allKnown = sizes.every((s) => s !== null);
  return { dir, children, sizes: normaliseSizes(allKnown ? sizes : null, children.length) };
}

export function sanitiseSplits(list: unknown, known: (id: string) => boolean): SplitBranch[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: SplitBranch[] = [];
  for (const entry of list.slice(0, MAX_SPLIT_ROOTS)) {
    const root = sanitiseTree(entry, known, seen, 0);
    if (root && isBranch(root)) out.push(root);
  }
  return out;
}

const everyId = () => true;

function mapTree(node: SplitNode, fn: (id: string) => string | null | undefined): unknown {
  if (!isBranch(node)) {
    const id = fn(node.sessionId);
    return id ? { sessionId: id } : null;
  }
  return { dir: node.dir, sizes: node.sizes, children: node.children.map((c) => mapTree(c, fn)) };
}

// Replaces every leaf id through fn (dropping leaves it maps to nothing), then sanitises.
export function mapSplits(list: unknown, fn: (id: string) => string | null | undefined): SplitBranch[] {
  const clean = sanitiseSplits(list, everyId);
  return sanitiseSplits(
    clean.map((r) => mapTree(r, fn)),
    everyId,
  );
}

export function panesOf(node: SplitNode): string[] {
  if (!isBranch(node)) return [node.sessionId];
  return node.children.flatMap(panesOf);
}

export function splitOf(splits: SplitBranch[], id: string): SplitBranch | undefined {
  return splits.find((r) => panesOf(r).includes(id));
}

export function removeFromSplits(splits: unknown, id: string): SplitBranch[] {
  return mapSplits(splits, (x) => (x === id ? null : x));
}

function rewrite(node: SplitNode, existing: string, newId: string, axis: Axis, after: boolean): SplitNode {
  if (!isBranch(node)) {
    if (node.sessionId !== existing) return node;
    const pair = after ? [existing, newId] : [newId, existing];
    return { dir: axis, children: pair.map((sessionId) => ({ sessionId })), sizes: [0.5, 0.5] };
  }
  const at = node.children.findIndex((c) => !isBranch(c) && c.sessionId === existing);
  if (node.dir === axis && at >= 0) {
    const children = [...node.children];
    const sizes = [...node.sizes];
    const half = sizes[at] / 2;
    sizes[at] = half;
    const pos = after ? at + 1 : at;
    children.splice(pos, 0, { sessionId: newId });
    sizes.splice(pos, 0, half);
    return { dir: node.dir, children, sizes };
  }
  return { ...node, children: node.children.map((c) => rewrite(c, existing, newId, axis, after)) };
}

export function splitPane(splits: unknown, existing: string, newId: string, direction: Direction): SplitBranch[] {
  if (existing === newId) return sanitiseSplits(splits, everyId);
  const rest = removeFromSplits(splits, newId);
  const axis = axisOf(direction);
  const after = isPositive(direction);
  const at = rest.findIndex((r) => panesOf(r).includes(existing));
  let next: SplitNode[];
  if (at < 0) {
    const pair = after ? [existing, newId] : [newId, existing];
    next = [...rest, { dir: axis, children: pair.map((sessionId) => ({ sessionId })), sizes: [0.5, 0.5] }];
  } else {
    next = rest.map((r, i) => (i === at ? rewrite(r, existing, newId, axis, after) : r));
  }
  return sanitiseSplits(next, everyId);
}

export function evenTree(node: SplitNode): SplitNode {
  if (!isBranch(node)) return node;
  return { dir: node.dir, children: node.children.map(evenTree), sizes: normaliseSizes(null, node.children.length) };
}

// Each child's share of its branch's rectangle, side by side ("row") or stacked.
function rectsOfChildren(node: SplitBranch, rect: Rect): Rect[] {
  let run = 0;
  return node.children.map((_, i) => {
    const share = node.sizes[i];
    const r =
      node.dir === "row"
        ? { x: rect.x + run * rect.w, y: rect.y, w: share * rect.w, h: rect.h }
        : { x: rect.x, y: rect.y + run * rect.h, w: rect.w, h: share * rect.h };
    run += share;
    return r;
  });
}

function walk(node: SplitNode, rect: Rect, path: number[], visit: (n: SplitBranch, rect: Rect, path: number[], childRects: Rect[]) => void, leaf: (id: string, r: Rect) => void) {
  if (!isBranch(node)) {
    leaf(node.sessionId, rect);
    return;
  }
  const childRects = rectsOfChildren(node, rect);
  visit(node, rect, path, childRects);
  node.children.forEach((c, i) => walk(c, childRects[i], [...path, i], visit, leaf));
}

const WHOLE: Rect = { x: 0, y: 0, w: 1, h: 1 };

export function paneRects(root: SplitNode): Record<string, Rect> {
  const out: Record<string, Rect> = {};
  walk(root, WHOLE, [], () => {}, (id, r) => (out[id] = r));
  return out;
}

export function splitDividers(root: SplitNode): DividerInfo[] {
  const out: DividerInfo[] = [];
  const emit = (node: SplitNode, rect: Rect, path: number[]) => {
    if (!isBranch(node)) return;
    const rects = rectsOfChildren(node, rect);
    node.children.forEach((child, i) => {
      const r = rects[i];
      if (i < node.children.length - 1) {
        const at = node.dir === "row" ? r.x + r.w : r.y + r.h;
        out.push({ path, index: i, dir: node.dir, rect, at });
      }
      emit(child, r, [...path, i]);
    });
  };
  emit(root, WHOLE, []);
  return out;
}

export function nodeAt(root: SplitNode, path: number[]): SplitBranch | undefined {
  let node: SplitNode | undefined = root;
  for (const i of path) {
    if (!node || !isBranch(node)) return undefined;
    node = node.children[i];
  }
  return node && isBranch(node) ? node : undefined;
}

export function setSizesAt(root: SplitNode, path: number[], sizes: number[]): SplitNode {
  if (!isBranch(root)) return root;
  if (path.length === 0) return { ...root, sizes: normaliseSizes(sizes, root.children.length) };
  const [head, ...rest] = path;
  return { ...root, children: root.children.map((c, i) => (i === head ? setSizesAt(c, rest, sizes) : c)) };
}

// The branches from a pane up to the root, innermost first, with the pane's child position in each.
export function branchesAbove(root: SplitNode, id: string): { path: number[]; node: SplitBranch; child: number }[] {
  const out: { path: number[]; node: SplitBranch; child: number }[] = [];
  const find = (node: SplitNode, path: number[]): boolean => {
    if (!isBranch(node)) return node.sessionId === id;
    for (let i = 0; i < node.children.length; i++) {
      if (find(node.children[i], [...path, i])) {
        out.push({ path, node, child: i });
        return true;
      }
    }
    return false;
  };
  find(root, []);
  return out;
}

export function tabGroups(sessionIds: string[], splits: SplitBranch[]): TabGroup[] {
  const present = new Set(sessionIds);
  const placed = new Set<SplitBranch>();
  const tabs: TabGroup[] = [];
  for (const id of sessionIds) {
    const root = splitOf(splits, id);
    if (!root) {
      tabs.push({ panes: [id] });
      continue;
    }
    if (placed.has(root)) continue;
    placed.add(root);
    const panes = panesOf(root).filter((p) => present.has(p));
    tabs.push(panes.length >= 2 ? { panes, split: root } : { panes });
  }
  return tabs;
}

export function insertAfter(list: string[], afterId: string, id: string): string[] {
  if (afterId === id || !list.includes(afterId)) return [...list];
  const rest = list.filter((x) => x !== id);
  rest.splice(rest.indexOf(afterId) + 1, 0, id);
  return rest;
}
