// How the rows of two folders compare by name, and the permission bits of a row.
import type { FileEntry } from "./entries";

export type Mark = "only" | "newer" | "older" | "different" | "kind" | "same";

export const MARK_BADGES: Record<Mark, { label: string; tone: "success" | "warning" | "neutral" | "danger"; title: string }> = {
  only: { label: "New", tone: "success", title: "Not in the other pane" },
  newer: { label: "Newer", tone: "warning", title: "Newer than the copy in the other pane" },
  older: { label: "Older", tone: "neutral", title: "Older than the copy in the other pane" },
  different: { label: "Differs", tone: "warning", title: "Same time, different size" },
  kind: { label: "Conflict", tone: "danger", title: "A file on one side, a folder on the other" },
  same: { label: "Same", tone: "neutral", title: "Same size and time in both panes" },
};

const SLACK_SECONDS = 2;

// Two folders get no mark: their listings say nothing of what is inside them, so "Same" would be
// a guess, and a wrong one whenever their contents differ.
function markOf(here: FileEntry, there: FileEntry | undefined): Mark | null {
  if (!there) return "only";
  if (here.isDirectory !== there.isDirectory) return "kind";
  if (here.isDirectory) return null;
  if (here.mtime === null || there.mtime === null) return here.size === there.size ? "same" : "different";
  const apart = here.mtime - there.mtime;
  if (Math.abs(apart) <= SLACK_SECONDS) return here.size === there.size ? "same" : "different";
  return apart > 0 ? "newer" : "older";
}

export interface Comparison {
  left: Map<string, Mark>;
  right: Map<string, Mark>;
  differences: number;
}

// Every row of both folders, hidden ones included.
export function compareFolders(left: FileEntry[], right: FileEntry[]): Comparison {
  const byName = (rows: FileEntry[]) => new Map(rows.map((r) => [r.name, r]));
  const l = byName(left);
  const r = byName(right);
  const out: Comparison = { left: new Map(), right: new Map(), differences: 0 };
  const put = (to: Map<string, Mark>, name: string, mark: Mark | null) => mark && to.set(name, mark);
  for (const [name, e] of l) put(out.left, name, markOf(e, r.get(name)));
  for (const [name, e] of r) put(out.right, name, markOf(e, l.get(name)));
  const names = new Set([...l.keys(), ...r.keys()]);
  for (const name of names)
    if ((out.left.get(name) ?? "same") !== "same" || (out.right.get(name) ?? "same") !== "same") out.differences++;
  return out;
}

export function differencesText(n: number): string {
  return n === 0 ? "Both folders have the same items" : `${n} ${n === 1 ? "difference" : "differences"} between the folders`;
}

// ---- Permissions

export function modeFromText(perms: string): number | null {
  if (perms.length < 10) return null;
  const c = (i: number) => perms[i];
  let mode = 0;
  const triples = [
    [1, 6],
    [4, 3],
    [7, 0],
  ] as const;
  triples.forEach(([at, shift], i) => {
    if (c(at) === "r") mode |= 4 << shift;
    if (c(at + 1) === "w") mode |= 2 << shift;
    const x = c(at + 2);
    if (i < 2 ? x === "x" || x === "s" : x === "x" || x === "t") mode |= 1 << shift;
  });
  if (c(3) === "s" || c(3) === "S") mode |= 0o4000;
  if (c(6) === "s" || c(6) === "S") mode |= 0o2000;
  if (c(9) === "t" || c(9) === "T") mode |= 0o1000;
  return mode;
}

export function startMode(given: number | null, isDirectory: boolean): number {
  return given ?? (isDirectory ? 0o755 : 0o644);
}

export function octalText(mode: number): string {
  return mode.toString(8).padStart(mode > 0o777 ? 4 : 3, "0");
}

export const OCTAL_ERROR = "Use 3 or 4 digits from 0 to 7, like 755";

// The mode of a typed octal text, or null when it is not one.
export function parseOctal(typed: string): number | null {
  const t = typed.trim();
  return /^[0-7]{3,4}$/.test(t) ? parseInt(t, 8) : null;
}
