// Completing the path at the end of a typed command from a listing of its folder on the host.
import type { Suggestion } from "./smartHistory";

export const PATH_ITEMS = 8;
export const LISTING_KEPT_MS = 20_000;
export const LISTINGS_KEPT = 60;

const PATH_COMMANDS = new Set(
  (
    "cd ls ll cat less more tail head vim vi nvim nano emacs code rm cp mv source . chmod chown tar unzip bat du stat file touch mkdir rmdir " +
    "python python3 node bash sh git docker scp rsync grep find open wc"
  ).split(" "),
);
const FOLDERS_ONLY = new Set(["cd", "rmdir"]);

export interface PathQuery {
  // The folder as typed, up to and with its last "/" ("" for none).
  folder: string;
  prefix: string;
  foldersOnly: boolean;
}

export function pathQuery(typed: string): PathQuery | null {
  if (/["'`\\]/.test(typed)) return null;
  const words = typed.split(/\s+/).filter((w) => w !== "");
  if (words.length < 2 || /\s$/.test(typed)) return null;
  const first = words[0];
  const last = words[words.length - 1];
  if (!(last.includes("/") || last.startsWith(".") || last.startsWith("~") || PATH_COMMANDS.has(first))) return null;
  const cut = last.lastIndexOf("/") + 1;
  return { folder: last.slice(0, cut), prefix: last.slice(cut), foldersOnly: FOLDERS_ONLY.has(first) };
}

const join = (base: string, rest: string) => (base.endsWith("/") ? base : base + "/") + rest;

function underHome(path: string, home: string | null): string | null {
  if (path === "~") return home;
  if (path.startsWith("~/")) return home === null ? null : join(home, path.slice(2));
  return null;
}

export interface FolderContext {
  home: string | null;
  // The tracker's folder, else the prompt's, else the session's known one.
  working: string | null;
}

const bare = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);

// The absolute folder to list (without a trailing "/"), or null when it cannot be known.
export function folderToList(folder: string, ctx: FolderContext): string | null {
  const f = absoluteFolder(folder, ctx);
  return f === null ? null : bare(f) || "/";
}

function absoluteFolder(folder: string, ctx: FolderContext): string | null {
  if (folder.startsWith("/")) return folder;
  if (folder.startsWith("~")) return underHome(folder.replace(/\/$/, "") || "~", ctx.home);
  const w = ctx.working;
  if (w === null || w === "" || w === ".") return null;
  const base = w.startsWith("~") ? underHome(w, ctx.home) : w;
  if (base === null) return null;
  return folder === "" ? base : join(base, folder);
}

export interface ListedEntry {
  name: string;
  isDirectory: boolean;
}

// A name with a control character could press Enter when typed: never offered.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\x00-\x1f\x7f-\x9f]/;

// Everything but letters of any script, digits and _ - . , / : @ % + = is escaped, so that
// the shell reads the name as it is: blanks, quotes, globs, ! # ~ { and the rest.
export function escapeForShell(name: string): string {
  return name.replace(/[^\p{L}\p{N}_\-.,/:@%+=]/gu, (c) => "\\" + c);
}

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function pathItems(entries: readonly ListedEntry[], q: PathQuery, max = PATH_ITEMS): Suggestion[] {
  return entries
    .filter(
      (e) =>
        e.name.startsWith(q.prefix) &&
        e.name.length > q.prefix.length &&
        (q.prefix.startsWith(".") || !e.name.startsWith(".")) &&
        (!q.foldersOnly || e.isDirectory) &&
        !CONTROL.test(e.name),
    )
    .sort((a, b) => Number(b.isDirectory) - Number(a.isDirectory) || byName.compare(a.name, b.name))
    .slice(0, max)
    .map((e) => ({
      kind: "path" as const,
      label: e.name + (e.isDirectory ? "/" : ""),
      insert: escapeForShell(e.name.slice(q.prefix.length)) + (e.isDirectory ? "/" : " "),
    }));
}
