// The two-pane file manager: this computer on the left, the session's host on the right, marks
// of how the folders differ, and copies and moves between the sides through the transfer queue.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { ArrowUp, HardDrive, FolderSearch, RefreshCw } from "lucide-react";
import { Button, Dialog, EmptyState, IconButton, Input, Kbd, Spinner, cn, openDialogCount } from "../../../kit/ui";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { useTerminalStore } from "../../../terminal/store";
import type { Session } from "../../../terminal/model/records";
import { dialogs } from "../../../shell/store/dialogs";
import { queueDownload, queueUpload } from "../../transfer/store/transferStore";
import type { FinalStatus, ListingPlace, Transfer } from "../../transfer/model/transfer";
import { countText, formatTotal, isWindowsLike, itemList, visibleRows, type FileEntry, type Folder } from "../model/entries";
import { compareFolders, differencesText } from "../model/marks";
import { selectAll, targetPaths } from "../model/selection";
import { copyOrMoveTo, deleteRows, duplicate, newFolder, renameOrMove, type ActionContext, type ActionResult } from "../store/actions";
import { errorText, localSide, remoteSide, type FileSide, type Side } from "../store/fileSide";
import { fileManager } from "../store/targets";
import { FileList } from "./FileList";
import { RowPermissions } from "./PermissionsDialog";
import { sessionLabels } from "./FilesPanel";
import { Menu, copyText, viewEntries, type Entry } from "./menus";
import { useFolder, useNotice, useViewOptions } from "./useFolder";
import { useFileEditorStore } from "../../../editor/store/editorStore";
import { openOnThisComputer } from "../../../editor/store/openers";
import { OpenedLocallyList } from "../../../editor/view/OpenedLocallyList";

export const DRIVES = "::drives";
const DRAG_TYPE = "quenvel/file-manager";
const NOTICE_MS = 3_000;

// The core's drive roots as folder rows.
async function listDrives(): Promise<Folder> {
  const roots = await invokeCommand<string[]>("local_drives");
  return {
    path: DRIVES,
    parent: null,
    items: roots.map((r) => ({ name: r, path: r, isDirectory: true, size: 0, permissions: "", modified: "", mtime: null, owner: "" })),
  };
}

// The local pane's first folder: the last one shown, else this host's folder-sync pair.
export function localStart(settings: Record<string, unknown>, s: Pick<Session, "hostId" | "username" | "host" | "port">): string {
  const view = settings.fileView as { localFolder?: unknown } | undefined;
  if (typeof view?.localFolder === "string" && view.localFolder) return view.localFolder;
  const pairs = (settings.fileSync as { pairs?: Record<string, { local?: unknown }> } | undefined)?.pairs ?? {};
  const pair = (s.hostId && pairs[s.hostId]) || pairs[`${s.username}@${s.host}:${s.port}`];
  return typeof pair?.local === "string" ? pair.local : "";
}

// The core removes a moved original entry by entry once the copy is whole; what it kept is
// said here.
export function moveOutcome(status: FinalStatus, entry: Pick<Transfer, "skipped" | "notes">, name: string): { error?: string } {
  if (status !== "done") return {};
  if (entry.notes?.length) return { error: `${name}: ${entry.notes.join(". ")}` };
  const skipped = entry.skipped ?? 0;
  if (skipped > 0) return { error: `Moved ${name}, but kept ${skipped} ${skipped === 1 ? "item" : "items"} in it that could not be copied` };
  return {};
}

const LOCAL_PLACE: ListingPlace = { local: true };

function usePane(side: Side, fs: FileSide, start: string, place: ListingPlace) {
  const list = useCallback((p: string) => (p === DRIVES ? listDrives() : fs.list(p)), [fs]);
  const f = useFolder(list, start, true, place);
  const [filter, setFilter] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [notice, setNotice] = useNotice(NOTICE_MS);
  const [typed, setTyped] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const typedNow = useRef({ typed, filter });
  typedNow.current = { typed, filter };
  const load = useCallback(
    async (p: string) => {
      const before = f.showing();
      const asked = typedNow.current;
      const folder = await f.load(p);
      if (!folder) return;
      // A Windows drive root goes up to the list of drives.
      if (side === "local" && !folder.parent && folder.path !== DRIVES && isWindowsLike(folder.path))
        f.setState((s) => ({ ...s, parent: DRIVES }));
      // A new folder drops the old one's path and filter, not what was typed while it loaded.
      if (folder.path !== before) {
        setFilter((t) => (t === asked.filter ? "" : t));
        setTyped((t) => (t === asked.typed ? null : t));
      }
      if (side === "local" && folder.path !== DRIVES) {
        const st = useTerminalStore.getState();
        const prev = (st.settings.fileView ?? {}) as Record<string, unknown>;
        if (prev.localFolder !== folder.path) st.updateSettings({ fileView: { ...prev, localFolder: folder.path } });
      }
    },
    [f, side],
  );
  return { side, fs, ...f, load, filter, setFilter, busy, setBusy, actionError, setActionError, notice, setNotice, typed, setTyped, listRef };
}
type Pane = ReturnType<typeof usePane>;

export function FileManagerHost() {
  const target = fileManager((s) => s.target);
  const session = useTerminalStore((s) => (target ? s.sessions[target.sessionId] : undefined)) as Session | undefined;
  if (!target || !isDesktop()) return null;
  const close = () => fileManager.getState().close();
  if (!session)
    return (
      <Dialog open onClose={close} size="sm" title="File manager" footer={<Button onClick={close}>Close</Button>}>
        <p className="text-sm">The session was closed.</p>
      </Dialog>
    );
  return <FileManagerWindow key={target.sessionId + "\n" + target.remotePath} session={session} remotePath={target.remotePath} onClose={close} />;
}

export function FileManagerWindow({ session, remotePath, onClose }: { session: Session; remotePath: string; onClose: () => void }) {
  const labels = sessionLabels(session);
  const remoteTitle = session.customName || session.host;
  const local = usePane("local", useMemo(localSide, []), localStart(useTerminalStore.getState().settings, session), LOCAL_PLACE);
  const remotePlace = useMemo(() => ({ sessionId: session.id, local: labels.where === "this computer" }), [session.id, labels.where]);
  const remote = usePane("remote", useMemo(() => remoteSide(session.id), [session.id]), remotePath, remotePlace);
  const panes = { local, remote };
  const [active, setActive] = useState<Side>("remote");
  const [compare, setCompare] = useState(true);
  const [view, changeView] = useViewOptions();
  const [menu, setMenu] = useState<{ side: Side; row: FileEntry | null; at: { x: number; y: number } } | { side: "view"; at: HTMLElement } | null>(null);
  const [perms, setPerms] = useState<FileEntry | null>(null);
  const [drop, setDrop] = useState<{ side: Side; path: string } | null>(null);
  const drag = useRef<{ side: Side; rows: FileEntry[] } | null>(null);
  const open = useRef(true);
  const other = (s: Side): Pane => (s === "local" ? remote : local);
  const title = (s: Side) => (s === "local" ? "This computer" : remoteTitle);
  const where = (s: Side) => (s === "local" ? "this computer" : labels.where);

  // The first listings start while the window is drawn, so a path typed at once comes after them
  // and wins.
  useLayoutEffect(() => {
    void local.load(local.state.path);
    void remote.load(remotePath);
    // The remote list takes the keys unless the user has already gone into a field or a row.
    const t = setTimeout(() => {
      const list = remote.listRef.current;
      const at = document.activeElement;
      if (list && (!at || at === document.body || at.getAttribute("role") === "dialog")) list.focus();
    }, 50);
    return () => {
      open.current = false;
      clearTimeout(t);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const rowsOf = (p: Pane) => visibleRows(p.state.rows, view, p.filter);
  const marks = useMemo(() => {
    const ready = (p: Pane) => p.state.loaded && !p.state.loading && !p.state.error;
    if (!compare || !ready(local) || !ready(remote) || local.state.path === DRIVES) return null;
    return compareFolders(local.state.rows, remote.state.rows);
  }, [compare, local, remote]);

  const targetsOf = (p: Pane, focusedToo = true) => {
    const rows = rowsOf(p);
    const paths = focusedToo ? targetPaths(p.selection, rows.map((r) => r.path)) : rows.filter((r) => p.selection.selected.has(r.path)).map((r) => r.path);
    return paths.map((x) => rows.find((r) => r.path === x)!);
  };

  const runAction = async (p: Pane, action: (ctx: ActionContext) => Promise<ActionResult>) => {
    if (p.state.loading || p.busy || p.state.path === DRIVES) return;
    p.setActionError(null);
    const ctx: ActionContext = { fs: p.fs, dir: p.state.path, names: new Set(p.state.rows.map((r) => r.name)), where: where(p.side), setBusy: p.setBusy };
    const r = await action(ctx);
    if (!open.current) return;
    if (r.error) p.setActionError(r.error);
    else if (r.notice) p.setNotice(r.notice);
    if (r.changed) void p.load(p.state.path);
    p.listRef.current?.focus();
  };

  const transfer = async (op: "copy" | "move", from: Side, rows: FileEntry[], into?: string) => {
    const src = panes[from];
    const dst = other(from);
    if (!rows.length || src.state.path === DRIVES) return;
    const dest = into ?? dst.state.path;
    if (dest === DRIVES || (!into && (dst.state.loading || dst.state.error || !dst.state.loaded))) {
      src.setActionError("Open a folder in the other pane first.");
      return;
    }
    const verb = op === "move" ? "Move" : from === "local" ? "Upload" : "Download";
    const place = from === "local" ? labels.where : "this computer";
    const ok = await dialogs.confirm({
      title: `${verb} ${rows.length === 1 ? rows[0].name : countText(rows)}?`,
      message:
        (op === "move" ? `Moves to ${dest} on ${place}. Each original is deleted once its copy has finished.` : `Copies to ${dest} on ${place}.`) +
        " Existing items with the same name are only replaced after you confirm.",
      items: rows.length > 1 ? itemList(rows, false) : undefined,
      confirmText: verb,
    });
    if (!ok || !open.current) return;
    for (const row of rows) {
      const to = dst.fs.join(dest, row.name);
      const onDone = async (status: FinalStatus, entry: Transfer) => {
        if (!open.current || status !== "done") return;
        if (dst.showing() === dest) void dst.load(dest);
        if (op !== "move") return;
        const outcome = moveOutcome(status, entry, row.name);
        if (outcome.error) src.setActionError(outcome.error);
        void src.load(src.state.path);
      };
      const common = {
        sessionId: session.id,
        host: remoteTitle,
        isFolder: row.isDirectory,
        size: row.isDirectory ? undefined : row.size,
        move: op === "move",
        onDone,
      };
      if (from === "local") queueUpload({ ...common, localPath: row.path, remotePath: to });
      else queueDownload({ ...common, remotePath: row.path, localPath: to });
    }
    src.setNotice(`${rows.length === 1 ? rows[0].name : countText(rows)} added to Transfers`);
  };

  const openRow = async (p: Pane, row: FileEntry) => {
    if (row.isDirectory) return void p.load(row.path);
    if (p.side !== "local") return openOnThisComputer(session.id, labels.transfer, row, p.setActionError);
    try {
      await invokeCommand("local_open_path", { path: row.path });
    } catch (e) {
      p.setActionError(errorText(e));
    }
  };

  const keysFor = (p: Pane) => (e: KeyboardEvent, focused: FileEntry | null): boolean => {
    const rows = targetsOf(p);
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.key === "Tab" && !ctrl && !e.altKey) {
      const o = other(p.side);
      setActive(o.side);
      o.listRef.current?.focus();
    } else if (e.key === "F5" && e.shiftKey) void runAction(p, (c) => duplicate(c, rows));
    else if (e.key === "F5") void transfer("copy", p.side, rows);
    else if (e.key === "F6") void transfer("move", p.side, rows);
    else if (e.key === "F7") void runAction(p, newFolder);
    else if (e.key === "F2") {
      if (rows.length === 1) void runAction(p, (c) => renameOrMove(c, rows[0]));
    } else if (e.key === "Delete" || e.key === "F8") {
      if (rows.length) void runAction(p, (c) => deleteRows(c, rows));
    } else if (e.key === "Backspace" || (e.altKey && e.key === "ArrowUp")) {
      if (p.state.parent) void p.load(p.state.parent);
    } else if (ctrl && e.key.toLowerCase() === "h") changeView({ showHidden: !view.showHidden });
    else if (ctrl && e.key.toLowerCase() === "r") void p.load(p.state.path);
    else if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
      const s: Side = e.key === "ArrowLeft" ? "local" : "remote";
      setActive(s);
      panes[s].listRef.current?.focus();
    } else return false;
    void focused;
    return true;
  };

  // F5 to F8 anywhere in the window act on the active pane, unless typing or another dialog is up.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!["F5", "F6", "F7", "F8"].includes(e.key)) return;
      e.preventDefault();
      const t = e.target as HTMLElement | null;
      if (t?.closest('[role="listbox"]')) return;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      if (openDialogCount() > 1) return;
      const p = panes[active];
      const rows = targetsOf(p, false);
      if (e.key === "F5") void transfer("copy", active, rows);
      else if (e.key === "F6") void transfer("move", active, rows);
      else if (e.key === "F7") void runAction(p, newFolder);
      else if (rows.length) void runAction(p, (c) => deleteRows(c, rows));
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const accepts = (side: Side, e: DragEvent) => Array.from(e.dataTransfer.types).includes(DRAG_TYPE) && drag.current !== null && drag.current.side !== side;
  const over = (side: Side, path: string, e: DragEvent) => {
    if (!accepts(side, e)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = e.shiftKey ? "move" : "copy";
    setDrop({ side, path });
  };
  const dropped = (side: Side, path: string, e: DragEvent) => {
    if (!accepts(side, e) || !drag.current) return;
    e.preventDefault();
    e.stopPropagation();
    const d = drag.current;
    drag.current = null;
    setDrop(null);
    setActive(side);
    void transfer(e.shiftKey ? "move" : "copy", d.side, d.rows, path === panes[side].state.path ? undefined : path);
  };

  const rowMenu = (p: Pane, row: FileEntry): Entry[] => {
    const sel = targetsOf(p, false);
    const group = sel.some((r) => r.path === row.path) ? sel : [row];
    const one = group.length === 1 ? group[0] : null;
    const drives = p.state.path === DRIVES;
    const off = !!p.busy || drives;
    const up = p.side === "local";
    const entries: (Entry | false | null | undefined)[] = [
      one?.isDirectory && { label: "Open", hint: "Enter", onSelect: () => void openRow(p, one) },
      one && !one.isDirectory && { label: up ? "Open with its app" : "Open with app on this computer", hint: "Enter", onSelect: () => void openRow(p, one) },
      one && !one.isDirectory && !up && {
        label: "Edit in Quenvel",
        onSelect: () => {
          void useFileEditorStore.getState().openFile(one, session);
          onClose();
        },
      },
      !drives && { label: up ? "Upload to the server" : "Download to this computer", hint: "F5", onSelect: () => void transfer("copy", p.side, group) },
      !drives && { label: up ? "Move to the server" : "Move to this computer", hint: "F6", onSelect: () => void transfer("move", p.side, group) },
      { separator: true },
      one && !drives && { label: "Rename…", hint: "F2", disabled: off, onSelect: () => void runAction(p, (c) => renameOrMove(c, one)) },
      !drives && { label: "Copy to folder…", disabled: off, onSelect: () => void runAction(p, (c) => copyOrMoveTo(c, group, "copy")) },
      !drives && { label: "Move to folder…", disabled: off, onSelect: () => void runAction(p, (c) => copyOrMoveTo(c, group, "move")) },
      !drives && { label: "Duplicate", hint: "Shift+F5", disabled: off, onSelect: () => void runAction(p, (c) => duplicate(c, group)) },
      one && !up && { label: "Permissions…", disabled: off, onSelect: () => setPerms(one) },
      { separator: true },
      {
        label: one ? "Copy path" : "Copy paths",
        onSelect: async () => {
          const r = await copyText(group.map((g) => g.path).join("\n"), one ? one.path : `${group.length} paths`);
          if (r.error) p.setActionError(r.error);
          else if (r.notice) p.setNotice(r.notice);
        },
      },
      one &&
        up && {
          label: "Show in file manager",
          onSelect: () => void invokeCommand("reveal_local_path", { path: one.path }).catch((e) => p.setActionError(errorText(e))),
        },
      !drives && { separator: true },
      !drives && { label: one ? "Delete…" : `Delete ${countText(group)}…`, hint: "Del", danger: true, disabled: off, onSelect: () => void runAction(p, (c) => deleteRows(c, group)) },
    ];
    return entries.filter((x): x is Entry => !!x);
  };
  const folderMenu = (p: Pane): Entry[] => {
    const drives = p.state.path === DRIVES;
    const rows = rowsOf(p);
    return [
      { label: "New folder…", hint: "F7", disabled: !!p.busy || drives, onSelect: () => void runAction(p, newFolder) },
      { label: "Refresh", hint: "Ctrl+R", onSelect: () => void p.load(p.state.path) },
      { label: "Select all", hint: "Ctrl+A", disabled: !rows.length, onSelect: () => p.setSelection(selectAll(p.selection, rows.map((r) => r.path))) },
      ...(drives
        ? []
        : [
            {
              label: "Copy folder path",
              onSelect: async () => {
                const r = await copyText(p.state.path, p.state.path);
                if (r.error) p.setActionError(r.error);
                else if (r.notice) p.setNotice(r.notice);
              },
            },
          ]),
    ];
  };

  const paneView = (p: Pane) => {
    const rows = rowsOf(p);
    const drives = p.state.path === DRIVES;
    const chosen = rows.filter((r) => p.selection.selected.has(r.path));
    const bytes = chosen.filter((r) => !r.isDirectory).reduce((n, r) => n + r.size, 0);
    const t = title(p.side);
    const parentTitle = !p.state.parent ? "Already at the top level" : p.state.parent === DRIVES ? "Up to the list of drives" : "Up to " + p.state.parent;
    const empty = p.state.loading ? (
      <div className="flex items-center gap-2 p-4 text-sm text-muted">
        <Spinner className="size-4 animate-spin" aria-hidden="true" />
        Loading
      </div>
    ) : p.state.error ? (
      <div className="flex flex-col gap-2 p-4 text-sm">
        <p className="text-danger">{p.state.error.message}</p>
        <Button size="sm" onClick={() => void p.load(p.state.path)}>
          Retry
        </Button>
      </div>
    ) : p.filter.trim() ? (
      <EmptyState title="No matches" description="Nothing in this folder matches your search." />
    ) : (
      <EmptyState title="This folder is empty" description="Drag files here from the other side." />
    );
    return (
      <section
        aria-label={t}
        data-fm-pane={p.side}
        className={cn("flex min-h-0 min-w-0 flex-1 flex-col rounded-md border", active === p.side ? "border-line-strong" : "border-line", drop?.side === p.side && drop.path === p.state.path && "outline outline-2 outline-accent")}
        onMouseDown={() => setActive(p.side)}
        onDragOver={(e) => (!drives ? over(p.side, p.state.path, e) : undefined)}
        onDragLeave={(e) => {
          if (!(e.currentTarget as HTMLElement).contains(e.relatedTarget as Node | null)) setDrop(null);
        }}
        onDrop={(e) => (!drives ? dropped(p.side, p.state.path, e) : undefined)}
      >
        <header className="flex items-center gap-1 border-b border-line px-2 py-1.5">
          <span className={cn("text-sm font-medium", active !== p.side && "text-muted")}>{t}</span>
          {p.busy && <Spinner className="size-3.5 animate-spin" aria-label={p.busy} />}
          <span className="flex-1" />
          {p.side === "local" && <IconButton size="sm" label="Drives" icon={<HardDrive />} onClick={() => void p.load(DRIVES)} />}
          {p.side === "local" && (
            <IconButton
              size="sm"
              label="Choose folder"
              icon={<FolderSearch />}
              onClick={async () => {
                const chosenDir = await invokeCommand<string | null>("pick_local_dir", { title: "Show a folder", defaultDir: drives ? null : p.state.path }).catch(() => null);
                if (chosenDir) void p.load(chosenDir);
              }}
            />
          )}
          <IconButton size="sm" label="Refresh" icon={<RefreshCw className={cn(p.state.loading && "animate-spin")} />} onClick={() => void p.load(p.state.path)} />
        </header>
        <div className="flex items-center gap-1 border-b border-line px-2 py-1">
          <IconButton size="sm" label={parentTitle} icon={<ArrowUp />} disabled={!p.state.parent} onClick={() => p.state.parent && void p.load(p.state.parent)} />
          <Input
            aria-label={t + " path"}
            className="min-w-0 flex-1 font-mono text-xs"
            placeholder={drives ? "Drives" : undefined}
            value={p.typed ?? (drives ? "" : p.state.path)}
            onChange={(e) => p.setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                const text = (p.typed ?? (drives ? "" : p.state.path)).trim();
                p.setTyped(null);
                void p.load(text || (p.side === "local" ? "" : p.state.path));
              } else if (e.key === "Escape" && p.typed !== null) {
                e.stopPropagation();
                p.setTyped(null);
              }
            }}
          />
          <Input
            aria-label={"Filter " + t}
            placeholder="Filter"
            className="w-28"
            value={p.filter}
            onChange={(e) => p.setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && p.filter) {
                e.stopPropagation();
                p.setFilter("");
              } else if (e.key === "ArrowDown") {
                e.preventDefault();
                p.listRef.current?.focus();
              }
            }}
          />
        </div>
        <FileList
          idPrefix={"fm-" + p.side}
          label={drives ? t + ": drives" : `${t}: ${p.state.path}`}
          rows={p.state.loading || p.state.error ? [] : rows}
          selection={p.selection}
          onSelection={p.setSelection}
          onOpen={(row) => void openRow(p, row)}
          onContextMenu={(row, at) => {
            setActive(p.side);
            setMenu({ side: p.side, row, at });
          }}
          keyAction={keysFor(p)}
          view={view}
          columns
          onSort={(key) => changeView(view.sort === key ? { desc: !view.desc } : { sort: key, desc: false })}
          marks={marks ? (p.side === "local" ? marks.left : marks.right) : undefined}
          dropTarget={drop?.side === p.side ? drop.path : null}
          onRowDragStart={
            drives
              ? undefined
              : (row, e) => {
                  const selected = p.selection.selected.has(row.path);
                  const rowsDragged = selected ? rows.filter((r) => p.selection.selected.has(r.path)) : [row];
                  if (!selected) p.setSelection({ selected: new Set([row.path]), anchor: row.path, focus: row.path });
                  drag.current = { side: p.side, rows: rowsDragged };
                  e.dataTransfer.setData(DRAG_TYPE, p.side);
                  e.dataTransfer.setData("text/plain", rowsDragged.map((r) => r.path).join("\n"));
                  e.dataTransfer.effectAllowed = "copyMove";
                  e.currentTarget.addEventListener("dragend", () => ((drag.current = null), setDrop(null)), { once: true });
                }
          }
          onRowDragOver={(row, e) => over(p.side, row.path, e)}
          onRowDrop={(row, e) => dropped(p.side, row.path, e)}
          empty={empty}
          onFocus={() => setActive(p.side)}
          listRef={p.listRef}
          header={
            p.actionError ? (
              <div role="alert" className="flex items-start gap-2 border-b border-line px-2 py-1.5 text-xs text-danger">
                <span className="min-w-0 flex-1 whitespace-pre-wrap">{p.actionError}</span>
                <Button size="sm" variant="ghost" onClick={() => p.setActionError(null)}>
                  Dismiss
                </Button>
              </div>
            ) : p.notice ? (
              <div role="status" data-files-notice="" className="pointer-events-none absolute inset-x-2 bottom-2 z-20 rounded border border-line bg-overlay px-2 py-1.5 text-xs text-muted shadow">
                {p.notice}
              </div>
            ) : null
          }
        />
        <div className="border-t border-line px-2 py-1 text-xs text-muted" data-fm-status={p.side}>
          {chosen.length
            ? `${chosen.length} selected (${countText(chosen)}${bytes > 0 ? ", " + formatTotal(bytes) : ""})`
            : `${rows.length} ${rows.length === 1 ? "item" : "items"}`}
        </div>
      </section>
    );
  };

  const activeRows = targetsOf(panes[active], false);
  const menuPane = menu && menu.side !== "view" ? panes[menu.side] : null;
  return (
    <Dialog
      open
      onClose={onClose}
      size="xl"
      title="File manager"
      description={"This computer and " + labels.where}
      className="h-[85vh] max-w-[min(96vw,1500px)]"
      bodyClassName="flex min-h-0 flex-1 flex-col gap-2"
      footerStart={
        <span className="hidden items-center gap-2 text-xs text-muted lg:flex">
          {(
            [
              ["F5", "copy"],
              ["F6", "move"],
              ["F7", "new folder"],
              ["F2", "rename"],
              ["Del", "delete"],
              ["Tab", "other side"],
            ] as const
          ).map(([k, w]) => (
            <span key={k} className="flex items-center gap-1">
              <Kbd>{k}</Kbd>
              {w}
            </span>
          ))}
        </span>
      }
      footer={
        <>
          <Button
            disabled={!activeRows.length}
            title={active === "local" ? "Upload the selection to the server (F5)" : "Download the selection to this computer (F5)"}
            onClick={() => void transfer("copy", active, activeRows)}
          >
            {active === "local" ? "Upload" : "Download"}
          </Button>
          <Button disabled={!activeRows.length} title="Move the selection to the other side (F6)" onClick={() => void transfer("move", active, activeRows)}>
            Move
          </Button>
          <Button variant="primary" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      <div className="flex items-center gap-2">
        <Button
          size="sm"
          aria-pressed={compare}
          variant={compare ? "secondary" : "ghost"}
          title="Mark files that are new, newer, older or different compared with the other side (size and modification time)"
          onClick={() => setCompare((c) => !c)}
        >
          Compare
        </Button>
        <Button size="sm" variant="ghost" onClick={(e) => setMenu({ side: "view", at: e.currentTarget })}>
          View options
        </Button>
        {marks && <span className="text-xs text-muted" data-fm-differences="">{differencesText(marks.differences)}</span>}
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-2 md:flex-row">
        {paneView(local)}
        {paneView(remote)}
      </div>
      <OpenedLocallyList sessionId={session.id} className="max-h-32 shrink-0" />
      {menu?.side === "view" && (
        <Menu position={{ anchor: menu.at, align: "start" }} label="View options" onClose={() => setMenu(null)} entries={viewEntries(view, changeView, "Show permissions and owner")} />
      )}
      {menu && menu.side !== "view" && menuPane && (
        <Menu
          position={menu.at}
          label={menu.row ? (targetsOf(menuPane, false).length > 1 && menuPane.selection.selected.has(menu.row.path) ? `${targetsOf(menuPane, false).length} items` : menu.row.name) : "Folder"}
          onClose={() => setMenu(null)}
          entries={menu.row ? rowMenu(menuPane, menu.row) : folderMenu(menuPane)}
        />
      )}
      {perms && (
        <RowPermissions
          row={perms}
          close={() => setPerms(null)}
          apply={async (mode) => {
            await invokeCommand("remote_chmod", { sessionId: session.id, path: perms.path, mode });
            if (!open.current) return;
            remote.setNotice(`Permissions of ${perms.name} set to ${mode.toString(8)}`);
            void remote.load(remote.state.path);
          }}
        />
      )}
    </Dialog>
  );
}
