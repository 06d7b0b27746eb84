// The folder sync's records and rules: what the core's comparison answers, the rows a sync mode
// makes of it, the reduction of deletion paths, the remembered pairs and the texts the dialog
// shows. Every text here is shown as it stands.

export type CompareState = "same" | "local-only" | "remote-only" | "local-newer" | "remote-newer" | "different" | "conflict";

export interface SideInfo {
  isDirectory: boolean;
  size: number;
  mtime: number | null;
}

export interface CompareEntry {
  rel: string;
  local: SideInfo | null;
  remote: SideInfo | null;
  state: CompareState;
}

export interface CompareResult {
  localRoot: string;
  remoteRoot: string;
  entries: CompareEntry[];
  checksumNote: string | null;
  // What each side's walk could not read or did not follow (links to folders, unreadable
  // folders, ...): nothing at or below them is copied over or deleted.
  missedLocal?: string[];
  missedRemote?: string[];
}

export interface DeleteSummary {
  deleted: number;
  errors: string[];
}

export type SyncMode = "upload" | "download" | "mirror-remote" | "mirror-local";
export type SyncActionKind = "upload" | "download" | "delete-remote" | "delete-local" | "skip";

export interface SyncAction {
  rel: string;
  isDir: boolean;
  size: number;
  mtime: number | null;
  action: SyncActionKind;
  reason: string;
  defaultOn: boolean;
}

export const SYNC_MODES: readonly { value: SyncMode; label: string; title: string }[] = [
  { value: "upload", label: "Upload", title: "Copy new and changed files to the server" },
  { value: "download", label: "Download", title: "Copy new and changed files to this computer" },
  { value: "mirror-remote", label: "Mirror to server", title: "Make the server folder match this computer, deleting extra files there" },
  { value: "mirror-local", label: "Mirror here", title: "Make the local folder match the server, deleting extra files here" },
];

export const toRemote = (mode: SyncMode) => mode === "upload" || mode === "mirror-remote";

const atOrBelow = (rel: string, top: string) => rel === top || rel.startsWith(top + "/");

// What the comparison could not see on either side, for one line of the dialog.
export function missedPaths(result: Pick<CompareResult, "missedLocal" | "missedRemote">): string[] {
  return [...(result.missedLocal ?? []), ...(result.missedRemote ?? [])];
}

// The rows of one mode, in the result's order.
export function planSyncActions(result: Pick<CompareResult, "entries" | "missedLocal" | "missedRemote">, mode: SyncMode): SyncAction[] {
  const missed = missedPaths(result);
  const up = toRemote(mode);
  const copy: SyncActionKind = up ? "upload" : "download";
  const rows: SyncAction[] = [];
  for (const e of result.entries) {
    const source = up ? e.local : e.remote;
    const item = source ?? e.local ?? e.remote;
    const row = (action: SyncActionKind, reason: string, defaultOn: boolean) =>
      rows.push({ rel: e.rel, isDir: !!item?.isDirectory, size: source?.size ?? 0, mtime: source?.mtime ?? null, action, reason, defaultOn });
    switch (e.state) {
      case "same":
        break;
      case "local-only":
        if (up) row(copy, "New", true);
        else if (mode === "mirror-local") row("delete-local", "Not on the server", true);
        break;
      case "remote-only":
        if (!up) row(copy, "New", true);
        else if (mode === "mirror-remote") row("delete-remote", "Not on this computer", true);
        break;
      case "local-newer":
        row(copy, up ? "Newer here" : "Older on the server", up || mode === "mirror-local");
        break;
      case "remote-newer":
        row(copy, up ? "Older here" : "Newer on the server", !up || mode === "mirror-remote");
        break;
      case "different":
        row(copy, "Different", true);
        break;
      case "conflict":
        if (missed.some((m) => atOrBelow(e.rel, m) || atOrBelow(m, e.rel))) row("skip", "Not read or a link on one side", false);
        else row("skip", "A file on one side, a folder on the other", false);
        break;
    }
  }
  return rows;
}

export const rowKey = (mode: SyncMode, rel: string) => `${mode}:${rel}`;

export interface RowChoices {
  unchecked: ReadonlySet<string>;
  checked: ReadonlySet<string>;
}

export function isChecked(row: SyncAction, mode: SyncMode, choices: RowChoices): boolean {
  if (row.action === "skip") return false;
  const key = rowKey(mode, row.rel);
  return row.defaultOn ? !choices.unchecked.has(key) : choices.checked.has(key);
}

// Without duplicates, in the page's string order, and nothing inside a kept folder.
export function outermostPaths(paths: readonly string[]): string[] {
  const kept: string[] = [];
  for (const p of [...new Set(paths)].sort()) if (!kept.some((k) => p.startsWith(k + "/"))) kept.push(p);
  return kept;
}

export interface SyncSelection {
  copies: SyncAction[];
  deletions: string[];
  deleteSide: "local" | "remote";
}

export function selectionOf(rows: readonly SyncAction[], mode: SyncMode, choices: RowChoices): SyncSelection {
  const on = rows.filter((r) => isChecked(r, mode, choices));
  return {
    copies: on.filter((r) => r.action === "upload" || r.action === "download"),
    deletions: outermostPaths(on.filter((r) => r.action === "delete-local" || r.action === "delete-remote").map((r) => r.rel)),
    deleteSide: mode === "mirror-remote" ? "remote" : "local",
  };
}

// The host's key in the remembered pairs: its saved-host id, else its address.
export function syncPairKey(s: { hostId?: string | null; username: string; host: string; port: number | string }): string {
  return s.hostId || `${s.username}@${s.host}:${s.port}`;
}

export interface FileSyncSettings {
  checksum?: boolean;
  pairs?: Record<string, { local: string; remote: string }>;
}

export function fileSyncOf(stored: unknown): FileSyncSettings {
  return stored && typeof stored === "object" ? (stored as FileSyncSettings) : {};
}

export function rememberedPair(stored: unknown, key: string): { local: string; remote: string } {
  const pair = fileSyncOf(stored).pairs?.[key];
  return { local: typeof pair?.local === "string" ? pair.local : "", remote: typeof pair?.remote === "string" ? pair.remote : "" };
}

export function withPair(stored: unknown, key: string, checksum: boolean, result: Pick<CompareResult, "localRoot" | "remoteRoot">): FileSyncSettings {
  const before = fileSyncOf(stored);
  return { ...before, checksum, pairs: { ...(before.pairs ?? {}), [key]: { local: result.localRoot, remote: result.remoteRoot } } };
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function summaryText(result: CompareResult): string {
  const differences = result.entries.filter((e) => e.state !== "same").length;
  const identical = result.entries.filter((e) => e.state === "same" && e.local && !e.local.isDirectory).length;
  let text = differences ? plural(differences, "difference", "differences") : "The folders match.";
  if (identical) text += " · " + plural(identical, "identical file", "identical files");
  if (result.checksumNote) text += " · " + result.checksumNote;
  const missed = missedPaths(result);
  if (missed.length)
    text += ` · ${plural(missed.length, "item", "items")} could not be read or ${missed.length === 1 ? "is a link" : "are links"}, so nothing at ${missed.length === 1 ? "it" : "them"} is copied or deleted: ${missed.slice(0, 5).join(", ")}${missed.length > 5 ? ", …" : ""}`;
  return text;
}

export function selectionText(sel: SyncSelection, up: boolean, size: (bytes: number) => string): string {
  const parts: string[] = [];
  if (sel.copies.length) {
    const bytes = sel.copies.filter((r) => !r.isDir).reduce((n, r) => n + r.size, 0);
    parts.push(`${sel.copies.length} to ${up ? "upload" : "download"}` + (bytes > 0 ? ` (${size(bytes)})` : ""));
  }
  if (sel.deletions.length) parts.push(`${sel.deletions.length} to delete`);
  return parts.join(" · ");
}

// A deletion path under its side's root, with the separator that side uses.
export function fullPath(root: string, rel: string, side: "local" | "remote"): string {
  if (root.endsWith("/") || root.endsWith("\\")) return root + rel;
  if (side === "remote") return root + "/" + rel;
  const windows = /^[A-Za-z]:/.test(root) || (root.includes("\\") && !root.startsWith("/"));
  return root + (windows ? "\\" : "/") + rel;
}

export function confirmText(n: number, host: string | null): string {
  return `${plural(n, "item", "items")} will be permanently deleted ${host ? "on " + host : "on this computer"}. Folders are deleted with everything in them. This can't be undone.`;
}

export function copiedFirstText(n: number): string {
  return n === 1
    ? "1 item is copied first. Nothing is deleted if copying fails."
    : `${n} items are copied first. Nothing is deleted if copying fails.`;
}

export function syncedText(files: number, deleted: number | null): string {
  return `Synced ${plural(files, "file", "files")}` + (deleted !== null ? ` and deleted ${deleted}` : "") + ". Compared again below.";
}

export function deleteErrorsText(errors: readonly string[]): string {
  return "Some items couldn't be deleted:\n" + errors.slice(0, 10).join("\n");
}

export function copyEndText(status: "cancelled" | "failed"): string {
  return `The sync ${status === "cancelled" ? "was cancelled" : "failed"}. Nothing was deleted. Retry it from Transfers, then compare again.`;
}

// The sync transfer's name: "Sync " and the remote root's last part.
export function syncName(remoteRoot: string): string {
  return "Sync " + (remoteRoot.split("/").pop() || remoteRoot);
}
