// Searching a terminal's output with the widget's search add-on, loaded on first use.
import type { Terminal } from "@xterm/xterm";
import { SearchAddon, type ISearchOptions } from "@xterm/addon-search";
import { escapeRegex } from "../model/regex";

export const SEARCH_HIGHLIGHT_LIMIT = 2_000;
const DECORATIONS = {
  matchBackground: "#3f3f46",
  matchBorder: "#52525b",
  matchOverviewRuler: "#a1a1aa",
  activeMatchBackground: "#71717a",
  activeMatchBorder: "#f4f4f5",
  activeMatchColorOverviewRuler: "#f4f4f5",
};

export interface FindOptions {
  caseSensitive: boolean;
  regex: boolean;
  wholeWord: boolean;
}

export type FindOutcome = "found" | "none" | "cleared" | "invalid" | "failed";

export interface SearchResults {
  index: number;
  count: number;
}


// The term and mode handed to the add-on: whole word is a regular expression between
// non-word characters, with a plain term escaped first. Null when the pattern does not compile.
export function searchQuery(query: string, o: FindOptions): { term: string; regex: boolean } | null {
  let term = query;
  let regex = o.regex;
  if (o.wholeWord) {
    term = "(?<![A-Za-z0-9_])(?:" + (o.regex ? query : escapeRegex(query)) + ")(?![A-Za-z0-9_])";
    regex = true;
  }
  if (regex) {
    try {
      new RegExp(term, o.caseSensitive ? "" : "i");
    } catch {
      return null;
    }
  }
  return { term, regex };
}

export function resultText(r: SearchResults | null, outcome: FindOutcome | null, regex: boolean): string {
  if (outcome === "invalid") return "Invalid pattern";
  if (outcome === "failed") return regex ? "Invalid pattern" : "Search failed";
  if (!r || r.count === 0) return "No results";
  return r.index >= 0 ? `${r.index + 1} of ${r.count}` : `${r.count}+ results`;
}

const addons = new WeakMap<Terminal, SearchAddon>();

function addonOf(term: Terminal): SearchAddon {
  let a = addons.get(term);
  if (!a) {
    a = new SearchAddon({ highlightLimit: SEARCH_HIGHLIGHT_LIMIT });
    term.loadAddon(a);
    addons.set(term, a);
  }
  return a;
}

export function onSearchResults(term: Terminal, fn: (r: SearchResults) => void): () => void {
  const sub = addonOf(term).onDidChangeResults((e) => fn({ index: e.resultIndex, count: e.resultCount }));
  return () => sub.dispose();
}

export function findInTerminal(
  term: Terminal,
  query: string,
  o: FindOptions,
  direction: "next" | "previous" = "next",
  incremental = false,
): FindOutcome {
  const addon = addonOf(term);
  if (!query) {
    addon.clearDecorations();
    term.clearSelection();
    return "cleared";
  }
  const q = searchQuery(query, o);
  if (!q) {
    addon.clearDecorations();
    return "invalid";
  }
  const opts: ISearchOptions = { regex: q.regex, caseSensitive: o.caseSensitive, decorations: DECORATIONS };
  try {
    const found = direction === "next" ? addon.findNext(q.term, { ...opts, incremental }) : addon.findPrevious(q.term, opts);
    return found ? "found" : "none";
  } catch {
    addon.clearDecorations();
    return "failed";
  }
}

export function clearSearch(term: Terminal): void {
  addons.get(term)?.clearDecorations();
}
