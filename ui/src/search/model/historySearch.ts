// Every command history in one list: each command once with the sources it came from, matched
// by all the words of a query and ranked by how it starts.

export interface HistorySource {
  label: string;
  // Oldest first.
  commands: readonly string[];
}

export interface HistoryEntry {
  command: string;
  sources: string[];
}

export interface HistoryMatch extends HistoryEntry {
  score: number;
}

export const HISTORY_KEPT = 5_000;
export const HISTORY_SHOWN = 200;

export function historyEntries(sources: readonly HistorySource[]): HistoryEntry[] {
  const byCommand = new Map<string, HistoryEntry>();
  for (const s of sources) {
    for (let i = s.commands.length - 1; i >= 0; i--) {
      const c = s.commands[i];
      const e = byCommand.get(c);
      if (e) {
        if (!e.sources.includes(s.label)) e.sources.push(s.label);
      } else if (byCommand.size < HISTORY_KEPT) byCommand.set(c, { command: c, sources: [s.label] });
    }
  }
  return [...byCommand.values()];
}

export function queryWords(query: string): string[] {
  return query.toLowerCase().split(/\s+/).filter((w) => w !== "");
}

export function matchHistory(entries: readonly HistoryEntry[], query: string): HistoryMatch[] {
  const words = queryWords(query);
  const whole = query.trim().toLowerCase();
  const out: HistoryMatch[] = [];
  for (const e of entries) {
    const c = e.command.toLowerCase();
    if (!words.every((w) => c.includes(w))) continue;
    out.push({ ...e, score: c.startsWith(whole) ? 3 : c.includes(whole) ? 2 : 1 });
  }
  // A stable sort keeps the order within a score.
  return out.sort((a, b) => b.score - a.score).slice(0, HISTORY_SHOWN);
}
