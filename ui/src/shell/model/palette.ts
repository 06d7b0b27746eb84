// The command palette's matching and ranking: a fuzzy score of a typed text against an entry,
// the entries filtered and grouped in the fixed group order, best first.

export const PALETTE_GROUPS = ["Quick connect", "Favourites", "Recent", "Hosts", "Projects", "Workspaces", "Layout", "Tools", "General"] as const;
export type PaletteGroup = (typeof PALETTE_GROUPS)[number];

// An entry; `A` is what is shown at its right and `I` its icon (the page's elements).
export interface PaletteEntry<A = unknown, I = unknown> {
  id: string;
  group: PaletteGroup;
  title: string;
  subtitle?: string;
  subtitleMono?: boolean;
  keywords?: string;
  icon: I;
  aside?: A;
  shortcut?: string[] | null;
  pinned?: boolean;
  run: () => void;
}

export const PINNED_SCORE = 2 ** 53 - 1;

export interface FuzzyMatch {
  score: number;
  positions: number[];
}

const WORD_BREAK = /[\s\-_./@:]/;

function isWordStart(h: string, i: number): boolean {
  return i === 0 || WORD_BREAK.test(h[i - 1]);
}

export function fuzzyScore(needle: string, haystack: string): FuzzyMatch | null {
  const n = needle.toLowerCase();
  const h = haystack.toLowerCase();
  if (n === "") return { score: 0, positions: [] };
  const at = h.indexOf(n);
  if (at >= 0) {
    const score = 100 + (at === 0 ? 40 : 0) + (isWordStart(h, at) ? 20 : 0) - 0.05 * h.length;
    return { score, positions: Array.from({ length: n.length }, (_, k) => at + k) };
  }
  let best: FuzzyMatch | null = null;
  for (let s = h.indexOf(n[0]); s >= 0; s = h.indexOf(n[0], s + 1)) {
    let score = 1 + (isWordStart(h, s) ? 5 : 0);
    const positions = [s];
    let prev = s;
    let whole = true;
    for (let k = 1; k < n.length; k++) {
      const p = h.indexOf(n[k], prev + 1);
      if (p < 0) {
        whole = false;
        break;
      }
      score += 1 + (p === prev + 1 ? 8 : 0) + (isWordStart(h, p) ? 5 : 0);
      positions.push(p);
      prev = p;
    }
    if (!whole) break;
    score -= 0.2 * s;
    if (!best || score > best.score) best = { score, positions };
  }
  return best;
}

export interface Ranked<E> {
  entry: E;
  score: number;
  marks: number[];
}

export interface RankedGroup<E> {
  group: PaletteGroup;
  items: Ranked<E>[];
}

function scoreOf<E extends PaletteEntry>(e: E, q: string): Ranked<E> | null {
  if (e.pinned) return { entry: e, score: PINNED_SCORE, marks: [] };
  if (q === "") return { entry: e, score: 0, marks: [] };
  const title = fuzzyScore(q.replace(/\s+/g, " "), e.title);
  if (title) return { entry: e, score: title.score * 2, marks: title.positions };
  const text = [e.title, e.subtitle ?? "", e.keywords ?? "", e.group].join(" ");
  let sum = 0;
  for (const word of q.toLowerCase().split(/\s+/)) {
    const m = fuzzyScore(word, text);
    if (!m) return null;
    sum += m.score;
  }
  return { entry: e, score: sum, marks: [] };
}

// Array sort is stable, so ties keep the listing order.
export function rankEntries<E extends PaletteEntry>(entries: readonly E[], query: string): RankedGroup<E>[] {
  const q = query.trim();
  const byGroup = new Map<PaletteGroup, Ranked<E>[]>();
  for (const e of entries) {
    const r = scoreOf(e, q);
    if (!r) continue;
    const list = byGroup.get(e.group);
    if (list) list.push(r);
    else byGroup.set(e.group, [r]);
  }
  const groups: RankedGroup<E>[] = PALETTE_GROUPS.filter((g) => byGroup.has(g)).map((g) => ({ group: g, items: byGroup.get(g)! }));
  if (q === "") return groups;
  for (const g of groups) g.items.sort((a, b) => b.score - a.score);
  return groups.sort((a, b) => b.items[0].score - a.items[0].score);
}

// Wrapping moves through the results; nothing moves without results.
export function stepSelection(index: number, step: number, count: number): number {
  if (count === 0) return index;
  return (((index + step) % count) + count) % count;
}

export const VOICE_INTENT_LABELS: Readonly<Record<string, string>> = Object.freeze({
  RUN_COMMAND: "Run command",
  SWITCH_WORKSPACE: "Switch workspace",
  SPLIT_WINDOW: "Split",
  LAUNCH_AGENT: "Launch agent",
  RECONNECT: "Reconnect",
  UNKNOWN: "Unknown",
});

// Runs of marked and unmarked characters of a text.
export function markedRuns(text: string, positions: readonly number[]): { text: string; marked: boolean }[] {
  const set = new Set(positions);
  const runs: { text: string; marked: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const marked = set.has(i);
    const last = runs[runs.length - 1];
    if (last && last.marked === marked) last.text += text[i];
    else runs.push({ text: text[i], marked });
  }
  return runs;
}

// The positions of every occurrence of the query, from the left, without overlapping.
export function occurrencePositions(text: string, query: string, caseSensitive: boolean): number[] {
  if (!query) return [];
  const t = caseSensitive ? text : text.toLowerCase();
  const q = caseSensitive ? query : query.toLowerCase();
  const out: number[] = [];
  for (let at = t.indexOf(q); at >= 0; at = t.indexOf(q, at + q.length)) for (let k = 0; k < q.length; k++) out.push(at + k);
  return out;
}
