// The rows of a file pane and the rules over them: paths and names as typed, the order and
// filter of the visible rows, the texts of sizes, times and counts.
import { formatBytes } from "../../transfer/model/bytes";

export interface FileEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  size: number;
  permissions: string;
  modified: string;
  mtime: number | null;
  owner: string;
}

export interface Folder {
  path: string;
  parent: string | null;
  items: FileEntry[];
}

// What the core's stat commands answer.
export interface PathInfo {
  path: string;
  is_directory: boolean;
  size: number;
  mtime: number | null;
}

type Row = Record<string, unknown>;
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function entryOf(row: Row): FileEntry {
  return {
    name: text(row.name),
    path: text(row.path),
    isDirectory: row.is_directory === true,
    size: typeof row.size === "number" && row.size > 0 ? row.size : 0,
    permissions: text(row.permissions),
    modified: text(row.modified),
    mtime: typeof row.mtime === "number" ? row.mtime : null,
    owner: text(row.owner),
  };
}

export function folderOf(listing: Row): Folder {
  const items = Array.isArray(listing.items) ? (listing.items as Row[]) : [];
  return { path: text(listing.path), parent: typeof listing.parent === "string" ? listing.parent : null, items: items.map(entryOf) };
}

// ---- Paths

export function isWindowsLike(path: string): boolean {
  return !path.startsWith("/") && (/^[A-Za-z]:/.test(path) || path.includes("\\"));
}

export function joinPath(dir: string, name: string): string {
  if (!dir) return name;
  if (dir.endsWith("/") || dir.endsWith("\\")) return dir + name;
  return dir + (isWindowsLike(dir) ? "\\" : "/") + name;
}

export function baseName(path: string): string {
  const cut = path.replace(/[/\\]+$/, "").split(/[/\\]/).pop() ?? "";
  return cut || path;
}

// What the user typed, against the folder shown.
export function resolveTyped(dir: string, typed: string): string {
  const t = typed.trim();
  if (!t) return dir;
  if (t === "~" || t.startsWith("~/")) return t.replace(/\/+$/, "") || "~";
  if (isWindowsLike(t) || isWindowsLike(dir)) {
    if (/^[A-Za-z]:/.test(t)) return t;
    return joinPath(dir, t.replace(/\//g, "\\"));
  }
  const whole = t.startsWith("/") ? t : dir.replace(/\/+$/, "") + "/" + t;
  const parts: string[] = [];
  for (const p of whole.split("/")) {
    if (!p || p === ".") continue;
    if (p === "..") parts.pop();
    else parts.push(p);
  }
  return "/" + parts.join("/");
}

function trimSeparators(p: string): string {
  return p.length > 1 ? p.replace(/[/\\]+$/, "") || p.slice(0, 1) : p;
}

// Is `target` the folder `dir` or inside it?
export function isInside(target: string, dir: string): boolean {
  const t = trimSeparators(target);
  const d = trimSeparators(dir);
  if (t === d) return true;
  const sep = isWindowsLike(d) ? "\\" : "/";
  return t.startsWith(d.endsWith(sep) ? d : d + sep);
}

// ---- Names

export function nameProblem(name: string): string | null {
  if (!name) return "Name is empty";
  if (name === "." || name === "..") return "Invalid name";
  if (name.includes("/") || name.includes("\\")) return 'Enter a name without "/" or "\\"';
  return null;
}

const COMPOUND = [".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"];

function splitExtension(name: string, isDirectory: boolean): [string, string] {
  if (isDirectory) return [name, ""];
  const lower = name.toLowerCase();
  const compound = COMPOUND.find((e) => lower.endsWith(e) && name.length > e.length);
  if (compound) return [name.slice(0, -compound.length), name.slice(-compound.length)];
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

// The first free "copy" name; `taken` holds the folder's names and those handed out already.
export function copyName(name: string, isDirectory: boolean, taken: Set<string>): string {
  const [stem, ext] = splitExtension(name, isDirectory);
  for (let n = 1; ; n++) {
    const candidate = `${stem} copy${n > 1 ? " " + n : ""}${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

// ---- Texts

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}

// The total of a selection, in the transfer list's format.
export const formatTotal = formatBytes;

const pad = (n: number) => String(n).padStart(2, "0");

export function formatTime(e: Pick<FileEntry, "mtime" | "modified">): string {
  if (e.mtime === null) return e.modified;
  const d = new Date(e.mtime * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function detailsLine(e: FileEntry): string {
  return [formatTime(e), e.permissions, e.owner].filter(Boolean).join(" · ");
}

export function countText(rows: Pick<FileEntry, "isDirectory">[]): string {
  const folders = rows.filter((r) => r.isDirectory).length;
  const n = rows.length;
  if (folders === 0) return `${n} ${n === 1 ? "file" : "files"}`;
  if (folders === n) return `${n} ${n === 1 ? "folder" : "folders"}`;
  return `${n} items`;
}

// The names a confirmation lists: the first 8, folders with "/", and how many more.
export function itemList(rows: Pick<FileEntry, "name" | "isDirectory">[], withMore = true): string[] {
  const names = rows.slice(0, 8).map((r) => r.name + (r.isDirectory ? "/" : ""));
  if (withMore && rows.length > 8) names.push(`...and ${rows.length - 8} more`);
  return names;
}

export type IconKind = "folder" | "code" | "config" | "image" | "file";

const ICONS: Record<string, IconKind> = {};
for (const e of ["js", "ts", "py", "php", "sh", "tsx", "rs"]) ICONS[e] = "code";
for (const e of ["json", "yml", "yaml", "toml"]) ICONS[e] = "config";
for (const e of ["png", "jpg", "jpeg", "svg", "gif", "webp"]) ICONS[e] = "image";

export function iconOf(e: Pick<FileEntry, "name" | "isDirectory">): IconKind {
  if (e.isDirectory) return "folder";
  const dot = e.name.lastIndexOf(".");
  return (dot >= 0 && ICONS[e.name.slice(dot + 1).toLowerCase()]) || "file";
}

// ---- Visible rows

export type SortKey = "name" | "size" | "modified";

export interface FileViewOptions {
  sort: SortKey;
  desc: boolean;
  showHidden: boolean;
  details: boolean;
  localFolder?: string;
}

export const DEFAULT_VIEW: FileViewOptions = { sort: "name", desc: false, showHidden: true, details: false };

export function viewOptionsOf(stored: unknown): FileViewOptions {
  const o = stored && typeof stored === "object" ? (stored as Partial<FileViewOptions>) : {};
  const sort: SortKey = o.sort === "size" || o.sort === "modified" ? o.sort : "name";
  return {
    ...o,
    sort,
    desc: typeof o.desc === "boolean" ? o.desc : DEFAULT_VIEW.desc,
    showHidden: typeof o.showHidden === "boolean" ? o.showHidden : DEFAULT_VIEW.showHidden,
    details: typeof o.details === "boolean" ? o.details : DEFAULT_VIEW.details,
  };
}

export function isHidden(name: string): boolean {
  return name.startsWith(".") && name !== "." && name !== "..";
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

function byName(a: FileEntry, b: FileEntry): number {
  return collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
}

function byKey(key: SortKey, a: FileEntry, b: FileEntry): number {
  if (key === "size") return !a.isDirectory && !b.isDirectory ? a.size - b.size : 0;
  if (key !== "modified") return 0;
  if (a.mtime !== null && b.mtime !== null) return a.mtime - b.mtime;
  if (a.mtime === null && b.mtime === null) {
    if (a.modified && b.modified && a.modified !== b.modified) return a.modified < b.modified ? -1 : 1;
    return 0;
  }
  return a.mtime === null ? -1 : 1;
}

export function visibleRows(items: FileEntry[], view: Pick<FileViewOptions, "sort" | "desc" | "showHidden">, search = ""): FileEntry[] {
  const needle = search.trim().toLowerCase();
  const sign = view.desc ? -1 : 1;
  return items
    .filter((e) => view.showHidden || !isHidden(e.name))
    .filter((e) => !needle || e.name.toLowerCase().includes(needle))
    .sort((a, b) => {
      if (a.isDirectory !== b.isDirectory) return a.isDirectory ? -1 : 1;
      return sign * (byKey(view.sort, a, b) || byName(a, b));
    });
}

// ---- Failures of a run over several rows

export function withoutExists(error: string): string {
  return error.replace(/^EEXIST:\s*/, "");
}

export function failureSummary(lines: string[]): string {
  const shown = lines.slice(0, 4).join("\n");
  return lines.length > 4 ? `${shown}\n...and ${lines.length - 4} more` : shown;
}
