// The records of the transfer queue and the texts its list shows.
import { formatBytes, percentOf } from "./bytes";

export type TransferStatus = "queued" | "running" | "paused" | "done" | "failed" | "cancelled";
export type TransferDirection = "upload" | "download";
export type FinalStatus = "done" | "failed" | "cancelled";

export interface Transfer {
  id: string;
  sessionId: string;
  host: string;
  direction: TransferDirection;
  name: string;
  remotePath: string;
  localPath?: string;
  isFolder: boolean;
  total: number;
  filesTotal: number;
  overwrite: boolean;
  status: TransferStatus;
  bytes: number;
  filesDone: number;
  current?: string;
  speed: number;
  started: boolean;
  createdAt: number;
  finishedAt?: number;
  error?: string;
  // Entries the core's walk left out (links to folders, FIFOs, ...), from its summary.
  skipped?: number;
  // What the core said with its result (entries a move kept, a file written in place).
  notes?: string[];
}

export interface SyncItem {
  rel: string;
  size: number;
  mtime: number | null;
}

export interface DroppedFile {
  rel: string;
  file: File;
}

export type TransferSpec =
  | { kind: "upload"; localPath: string; move?: boolean }
  | { kind: "download"; localPath: string; move?: boolean }
  | { kind: "sync"; direction: TransferDirection; localRoot: string; remoteRoot: string; dirs: string[]; files: SyncItem[] }
  | { kind: "dropped"; dirs: string[]; files: DroppedFile[] };

export const CANCELLED = "Cancelled";

export function isActive(t: Transfer): boolean {
  return t.status === "queued" || t.status === "running" || t.status === "paused";
}

// The text after the last "/" or "\" once trailing separators are gone.
export function lastPart(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const cut = trimmed.split(/[/\\]/).pop() ?? "";
  return cut || path;
}

function amount(t: Transfer): string {
  return t.total > 0 ? `${formatBytes(t.bytes)} of ${formatBytes(t.total)}` : formatBytes(t.bytes);
}

function filesPart(t: Transfer): string {
  return t.filesTotal > 1 ? ` · ${t.filesDone} of ${t.filesTotal} files` : "";
}

export function statusLine(t: Transfer): string {
  switch (t.status) {
    case "queued":
      return "Waiting";
    case "paused":
      return `Paused · ${amount(t)}${filesPart(t)}`;
    case "running":
      return `${amount(t)}${t.speed > 0 ? ` · ${formatBytes(Math.round(t.speed))}/s` : ""}${filesPart(t)}`;
    case "done":
      return `Done · ${formatBytes(t.total)}${t.filesTotal > 1 ? ` · ${t.filesTotal} files` : ""}`;
    case "cancelled":
      return "Cancelled";
    case "failed":
      return t.error || "Failed";
  }
}

export function whereText(t: Transfer): string {
  return `${t.direction === "upload" ? "to" : "from"} ${t.host}:${t.remotePath}`;
}

// The top-bar button's label.
export function buttonLabel(list: Transfer[]): string {
  const active = list.filter(isActive);
  if (active.length > 0) {
    const total = active.reduce((n, t) => n + t.total, 0);
    const bytes = active.reduce((n, t) => n + t.bytes, 0);
    const head = `${active.length} ${active.length === 1 ? "transfer" : "transfers"}`;
    return total > 0 ? `${head} · ${percentOf(bytes, total)}%` : head;
  }
  const failed = list.filter((t) => t.status === "failed").length;
  return failed > 0 ? `${failed} failed` : "Done";
}

export function retryLabel(t: Transfer): string {
  return t.started ? "Retry (continues where it stopped)" : "Retry";
}

// Where a folder listing is: the folders of a session (a host, or this computer through a local
// session), and whether they are this computer's disk.
export interface ListingPlace {
  sessionId?: string;
  local: boolean;
}

const withoutTrailing = (p: string) => p.replace(/[\\/]+$/, "") || p.slice(0, 1);
function parentFolder(p: string): string {
  const at = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  return at < 0 ? "" : at === 0 ? p.slice(0, 1) : p.slice(0, at);
}

// Whether a transfer that ended changed what a listing of `dir` at `place` shows: the folder its
// target landed in, the target folder itself, or a folder inside it.
export function transferTouches(t: Pick<Transfer, "direction" | "sessionId" | "remotePath" | "localPath">, place: ListingPlace, dir: string): boolean {
  const target = t.direction === "upload" ? (place.sessionId === t.sessionId ? t.remotePath : undefined) : place.local ? t.localPath : undefined;
  if (!target || !dir) return false;
  const to = withoutTrailing(target);
  const shown = withoutTrailing(dir);
  return shown === parentFolder(to) || shown === to || shown.startsWith(to + "/") || shown.startsWith(to + "\\");
}
