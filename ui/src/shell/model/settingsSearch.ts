// Ranking settings against typed words. British and American spellings and accents fold to one
// form on both sides, so "colour" and "color" find the same settings.
import type { SettingsSearchEntry } from "./settingsIndex";

const FOLDS: readonly [RegExp, string][] = [
  [/colour/g, "color"],
  [/behaviour/g, "behavior"],
  [/grey/g, "gray"],
  [/(customi|recogni|organi|minimi|maximi|initiali|synchroni|authori)s/g, "$1z"],
  [/centre/g, "center"],
  [/cancell/g, "cancel"],
];

export function foldSearchText(text: string): string {
  let t = text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
  for (const [from, to] of FOLDS) t = t.replace(from, to);
  return t;
}

// Weights of a match at the field's start, at a word start, and inside a word.
type Weights = readonly [number, number, number];
const LABEL: Weights = [100, 70, 30];
const KEYWORDS: Weights = [45, 45, 15];
const SECTION: Weights = [25, 25, 8];
const HINT: Weights = [15, 15, 5];
const PAGE: Weights = [6, 6, 2];
const PHRASE_BONUS = 50;
const EXACT_BONUS = 50;
const LENGTH_PENALTY = 0.01;
export const DEFAULT_SEARCH_LIMIT = 30;

const WORD_CHAR = /[a-z0-9]/;

export function matchStrength(field: string, word: string, [start, wordStart, inside]: Weights): number {
  let at = field.indexOf(word);
  if (at < 0) return 0;
  if (at === 0) return start;
  for (; at >= 0; at = field.indexOf(word, at + 1)) {
    if (!WORD_CHAR.test(field[at - 1])) return wordStart;
  }
  return inside;
}

export interface SettingsMatch {
  entry: SettingsSearchEntry;
  score: number;
}

export interface SearchOptions {
  limit?: number;
  // Labels of the listed pages; a page without one is named by its id.
  pageLabels?: Readonly<Record<string, string>>;
}

export function searchSettings(entries: readonly SettingsSearchEntry[], query: string, options: SearchOptions = {}): SettingsMatch[] {
  const words = foldSearchText(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return [];
  const phrase = words.join(" ");
  const matches: SettingsMatch[] = [];
  for (const entry of entries) {
    const fields: [string, Weights][] = [
      [foldSearchText(entry.label), LABEL],
      [foldSearchText((entry.keywords ?? []).join(" ")), KEYWORDS],
      [foldSearchText(entry.section ?? ""), SECTION],
      [foldSearchText(entry.hint ?? ""), HINT],
      [foldSearchText(options.pageLabels?.[entry.page] ?? entry.page), PAGE],
    ];
    let score = 0;
    let missing = false;
    for (const word of words) {
      const best = Math.max(...fields.map(([text, weights]) => matchStrength(text, word, weights)));
      if (best === 0) {
        missing = true;
        break;
      }
      score += best;
    }
    if (missing) continue;
    const label = fields[0][0];
    if (words.length > 1 && label.includes(phrase)) score += PHRASE_BONUS;
    if (label === phrase) score += EXACT_BONUS;
    matches.push({ entry, score: score - LENGTH_PENALTY * entry.label.length });
  }
  // The sort is stable: equal scores keep the index order.
  return matches.sort((a, b) => b.score - a.score).slice(0, options.limit ?? DEFAULT_SEARCH_LIMIT);
}
