// The "Files" side panel of a terminal: browses the session's folders (its host, or this
// computer for a local session), with the file actions, new files, downloads and uploads.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { ArrowUp, Download, FilePlus, FolderPlus, MoreHorizontal, RefreshCw, SlidersHorizontal, Upload, X } from "lucide-react";
import { Button, EmptyState, IconButton, Input, ResizeHandle, Spinner, cn } from "../../../kit/ui";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { useTerminalStore } from "../../../terminal/store";
import type { Session } from "../../../terminal/model/records";
import { isLocalSessionRecord } from "../../../hosts/model/normalise";
import { queueDownload, queueDroppedUpload, queueUpload } from "../../transfer/store/transferStore";
import { dialogs } from "../../../shell/store/dialogs";
import { baseName, countText, detailsLine, formatTotal, isHidden, joinPath, nameProblem, visibleRows, type FileEntry } from "../model/entries";
import { selectAll, targetPaths } from "../model/selection";
import { copyOrMoveTo, deleteRows, duplicate, newFolder, renameOrMove, type ActionContext, type ActionResult } from "../store/actions";
import { errorText, remoteSide } from "../store/fileSide";
import { readDropped } from "../store/dropped";
import { fileManager } from "../store/targets";
import { useFileEditorStore } from "../../../editor/store/editorStore";
import { FolderSyncStore } from "../../sync/store/folderSync";
import { useServiceEnabled } from "../../../shell/store/services";
import { FileList } from "./FileList";
import { RowPermissions } from "./PermissionsDialog";
import { Menu, copyText, viewEntries, type Entry } from "./menus";
import { useFolder, useNotice, useViewOptions } from "./useFolder";
import { openOnThisComputer } from "../../../editor/store/openers";
import { OpenedLocallyList } from "../../../editor/view/OpenedLocallyList";

export const PANEL_MIN_PX = 240;
export const PANEL_DEFAULT_PX = 352;
const NOTICE_MS = 2_500;

// The last local folder a download or upload used, for the pickers of every panel.
let lastLocal: string | null = null;
const rememberFile = (path: string) => {
  const cut = path.replace(/[/\\][^/\\]*$/, "");
  lastLocal = cut || path;
};

export function startFolder(s: Pick<Session, "projectPath" | "currentWorkingDirectory">, given?: string): string {
  if (given) return given;
  if (s.projectPath) return s.projectPath;
  const cwd = s.currentWorkingDirectory;
  return cwd && cwd !== "." ? cwd : "";
}

export function sessionLabels(s: Pick<Session, "customName" | "host" | "username" | "isLocalFolder" | "hostId" | "protocol">) {
  const local = isLocalSessionRecord(s);
  return {
    transfer: s.customName || s.host,
    where: local ? "this computer" : `${s.username}@${s.host}`,
    header: local ? "local" : s.host,
  };
}

type MenuState = { kind: "upload" | "view" | "folder"; at: HTMLElement | { x: number; y: number } } | { kind: "row"; row: FileEntry; at: { x: number; y: number } };

export function FilesPanel({
  session,
  startPath,
  onClose,
  insertPath,
}: {
  session: Session;
  startPath?: string;
  onClose: () => void;
  insertPath?: (path: string) => void;
}) {
  const desktop = isDesktop();
  const fs = useMemo(() => remoteSide(session.id), [session.id]);
  const start = startFolder(session, startPath);
  const place = useMemo(() => ({ sessionId: session.id, local: sessionLabels(session).where === "this computer" }), [session]);
  const f = useFolder(fs.list, start, desktop, place);
  const { state, selection, setSelection } = f;
  const [view, changeView] = useViewOptions();
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [notice, setNotice] = useNotice(NOTICE_MS);
  const [editing, setEditing] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [perms, setPerms] = useState<FileEntry | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const storedWidth = useTerminalStore((s) => s.settings.filePanelWidth);
  const [preview, setPreview] = useState<number | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const labels = sessionLabels(session);
  const edit = (row: FileEntry) => void useFileEditorStore.getState().openFile(row, session);
  const openHere = (row: FileEntry) => void openOnThisComputer(session.id, labels.transfer, row, setActionError);

  const width = preview ?? (typeof storedWidth === "number" ? storedWidth : PANEL_DEFAULT_PX);
  const maxWidth = () => (panelRef.current?.parentElement?.clientWidth ?? window.innerWidth) * 0.8;

  useEffect(() => {
    if (desktop) void f.load(start);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const rows = useMemo(() => visibleRows(state.rows, view, search), [state.rows, view, search]);
  const paths = rows.map((r) => r.path);
  const picked = targetPaths(selection, paths).map((p) => rows.find((r) => r.path === p)!);
  const chosen = rows.filter((r) => selection.selected.has(r.path));
  const actionsAllowed = desktop && state.loaded && !state.loading && !state.error && !busy;
  const transfersAllowed = desktop && state.loaded && !state.error;
  const folderSyncOn = useServiceEnabled("file-sync");

  const navigate = (path: string) => {
    setActionError(null);
    setSearch("");
    void f.load(path);
  };
  const refresh = () => {
    setActionError(null);
    void f.load(state.loaded ? state.path : start);
  };
  // After work that started in `dir`: list it again when the panel still shows it.
  const quietReload = useCallback(
    (dir: string) => {
      if (f.alive.current && f.showing() === dir) void f.load(dir, true);
    },
    [f],
  );

  const run = async (action: (ctx: ActionContext) => Promise<ActionResult>) => {
    if (!actionsAllowed) return;
    setActionError(null);
    const dir = state.path;
    const ctx: ActionContext = { fs, dir, names: new Set(state.rows.map((r) => r.name)), where: labels.where, setBusy };
    const r = await action(ctx);
    if (!f.alive.current) return;
    if (r.error) setActionError(r.error);
    else if (r.notice) setNotice(r.notice);
    if (r.changed) quietReload(dir);
    listRef.current?.focus();
  };

  const newFile = async () => {
    if (!actionsAllowed) return;
    const answer = await dialogs.prompt({ title: "New file", message: "Creates the file in " + state.path, inputLabel: "Name", placeholder: "index.ts", confirmText: "Create" });
    if (!answer) return;
    const name = answer.trim();
    const problem = nameProblem(name);
    if (problem) return setActionError(problem);
    const path = joinPath(state.path, name);
    const existing = state.rows.find((r) => r.name === name);
    if (existing?.isDirectory) return setActionError(`A folder named "${name}" already exists here.`);
    const replace = () =>
      dialogs.confirm({
        title: "Replace file?",
        message: path + " already exists. Replacing it with an empty file deletes its current contents.",
        confirmText: "Replace",
        isDestructive: true,
      });
    if (existing && !(await replace())) return;
    setBusy("Creating file...");
    setActionError(null);
    try {
      // Created exclusively: a file that appeared after the listing is only emptied once the user agrees.
      const create = () => invokeCommand("write_remote_bytes", { sessionId: session.id, remotePath: path, dataBase64: "", overwrite: false });
      const emptied = () => invokeCommand("save_remote_file", { sessionId: session.id, filePath: path, content: "" });
      let made = true;
      if (existing) await emptied();
      else
        await create().catch(async (e) => {
          if (!errorText(e).startsWith("EEXIST")) throw e;
          setBusy(null);
          made = await replace();
          if (!made) return;
          setBusy("Creating file...");
          await emptied();
        });
      if (!made) return;
      if (f.alive.current) navigate(state.path);
      edit({ name, path, isDirectory: false, size: 0, permissions: "", modified: "", mtime: null, owner: "" });
    } catch (e) {
      if (f.alive.current) setActionError(`Could not create ${path}: ${errorText(e)}`);
    } finally {
      if (f.alive.current) setBusy(null);
    }
  };

  const download = async (items: FileEntry[], toFolder = false) => {
    if (!transfersAllowed || !items.length) return;
    try {
      if (items.length === 1 && !items[0].isDirectory && !toFolder) {
        const row = items[0];
        const path = await invokeCommand<string | null>("pick_save_path", { title: "Download file", defaultName: row.name, defaultDir: lastLocal });
        if (!path) return;
        rememberFile(path);
        queueDownload({ sessionId: session.id, host: labels.transfer, remotePath: row.path, localPath: path, isFolder: false, size: row.size, overwrite: true });
        return;
      }
      const title = `Download ${items.length === 1 ? items[0].name : countText(items)} to`;
      const dir = await invokeCommand<string | null>("pick_local_dir", { title, defaultDir: lastLocal });
      if (!dir) return;
      lastLocal = dir;
      for (const row of items)
        queueDownload({
          sessionId: session.id,
          host: labels.transfer,
          remotePath: row.path,
          localPath: joinPath(dir, row.name),
          isFolder: row.isDirectory,
          size: row.isDirectory ? undefined : row.size,
        });
    } catch (e) {
      setActionError("Could not start the download: " + errorText(e));
    }
  };

  const upload = async (folder: boolean) => {
    if (!transfersAllowed) return;
    const dir = state.path;
    try {
      const picked = folder
        ? await invokeCommand<string | null>("pick_local_dir", { title: "Upload a folder to " + dir, defaultDir: lastLocal })
        : await invokeCommand<string[] | null>("pick_local_files", { title: "Upload to " + dir, defaultDir: lastLocal });
      const list = (Array.isArray(picked) ? picked : picked ? [picked] : []).filter(Boolean);
      if (!list.length) return;
      if (folder) lastLocal = list[0];
      else rememberFile(list[0]);
      for (const local of list)
        queueUpload({
          sessionId: session.id,
          host: labels.transfer,
          localPath: local,
          remotePath: (dir.endsWith("/") ? dir : dir + "/") + baseName(local),
          isFolder: folder,
          onDone: (status) => status === "done" && quietReload(dir),
        });
    } catch (e) {
      setActionError("Could not start the upload: " + errorText(e));
    }
  };

  const copyPaths = async (items: FileEntry[]) => {
    const r = await copyText(items.map((i) => i.path).join("\n"), items.length === 1 ? items[0].path : `${items.length} paths`);
    if (r.error) setActionError(r.error);
    else if (r.notice) setNotice(r.notice);
  };

  const open = (row: FileEntry) => {
    if (row.isDirectory) navigate(row.path);
    else edit(row);
  };

  const applyPermissions = async (row: FileEntry, mode: number) => {
    setActionError(null);
    await invokeCommand("remote_chmod", { sessionId: session.id, path: row.path, mode });
    if (!f.alive.current) return;
    await f.load(state.path, true);
    setNotice(`Permissions of ${row.name} set to ${mode.toString(8)}`);
  };

  const keyAction = (e: KeyboardEvent, focused: FileEntry | null): boolean => {
    const targets = picked.length ? picked : focused ? [focused] : [];
    if (e.key === "Delete" && targets.length) void run((c) => deleteRows(c, targets));
    else if (e.key === "F2") {
      const one = chosen.length === 1 ? chosen[0] : focused;
      if (one) void run((c) => renameOrMove(c, one));
    } else if (e.key === "Backspace" || (e.altKey && e.key === "ArrowUp")) {
      if (state.parent) navigate(state.parent);
    } else if (e.key === "F5") refresh();
    else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "h") changeView({ showHidden: !view.showHidden });
    else return false;
    return true;
  };

  // Desktop drops: over the panel they target the shown folder, over a folder row that folder.
  const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
  const dragOver = (e: DragEvent, target: string) => {
    if (!carriesFiles(e) || !transfersAllowed) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = "copy";
    setDropTarget(target);
  };
  const drop = async (e: DragEvent, target: string) => {
    if (!carriesFiles(e) || !transfersAllowed) return;
    e.preventDefault();
    e.stopPropagation();
    setDropTarget(null);
    try {
      const items = await readDropped(e.dataTransfer);
      for (const item of items)
        queueDroppedUpload({
          sessionId: session.id,
          host: labels.transfer,
          name: item.name,
          remotePath: (target.endsWith("/") ? target : target + "/") + item.name,
          isFolder: item.isFolder,
          dirs: item.dirs,
          files: item.files,
          onDone: (status) => status === "done" && quietReload(target),
        });
    } catch (err) {
      setActionError("Could not read the dropped files: " + errorText(err));
    }
  };

  const rowMenu = (row: FileEntry): Entry[] => {
    const group = selection.selected.has(row.path) && chosen.length > 1 ? chosen : [row];
    const one = group.length === 1 ? group[0] : null;
    const many = countText(group);
    const entries: (Entry | false | null | undefined)[] = [
      one?.isDirectory && { label: "Open", onSelect: () => open(one) },
      one && !one.isDirectory && { label: "Edit", onSelect: () => edit(one) },
      one && !one.isDirectory && { label: "Open with app on this computer", disabled: !transfersAllowed, onSelect: () => openHere(one) },
      { label: one ? "Download…" : `Download ${many}…`, disabled: !transfersAllowed, onSelect: () => void download(group) },
      one && !one.isDirectory && { label: "Download to folder…", disabled: !transfersAllowed, onSelect: () => void download(group, true) },
      { separator: true },
      one && { label: "Rename…", hint: "F2", disabled: !actionsAllowed, onSelect: () => void run((c) => renameOrMove(c, one)) },
      { label: "Copy to…", disabled: !actionsAllowed, onSelect: () => void run((c) => copyOrMoveTo(c, group, "copy")) },
      { label: "Move to…", disabled: !actionsAllowed, onSelect: () => void run((c) => copyOrMoveTo(c, group, "move")) },
      { label: "Duplicate", disabled: !actionsAllowed, onSelect: () => void run((c) => duplicate(c, group)) },
      one && { label: "Permissions…", disabled: !actionsAllowed, onSelect: () => setPerms(one) },
      { separator: true },
      { label: one ? "Copy path" : "Copy paths", onSelect: () => void copyPaths(group) },
      one && insertPath && { label: "Insert path in terminal", onSelect: () => insertPath(one.path) },
      { separator: true },
      { label: one ? "Delete…" : `Delete ${many}…`, hint: "Del", danger: true, disabled: !actionsAllowed, onSelect: () => void run((c) => deleteRows(c, group)) },
    ];
    return entries.filter((e): e is Entry => !!e);
  };

  const shownFolder: FileEntry = { name: baseName(state.path), path: state.path, isDirectory: true, size: 0, permissions: "", modified: "", mtime: null, owner: "" };
  const folderMenu: Entry[] = [
    { label: "Upload files…", disabled: !transfersAllowed, onSelect: () => void upload(false) },
    { label: "Upload folder…", disabled: !transfersAllowed, onSelect: () => void upload(true) },
    { label: "Download this folder…", disabled: !transfersAllowed || !state.path, onSelect: () => void download([shownFolder], true) },
    { separator: true },
    { label: "New folder…", disabled: !actionsAllowed, onSelect: () => void run(newFolder) },
    { label: "New file…", disabled: !actionsAllowed, onSelect: () => void newFile() },
    {
      label: "Select all",
      hint: "Ctrl+A",
      disabled: !rows.length,
      onSelect: () => {
        setSelection(selectAll(selection, paths));
        listRef.current?.focus();
      },
    },
    { label: "Copy folder path", disabled: !state.path, onSelect: () => void copyPaths([shownFolder]) },
    { separator: true },
    { label: "Open file manager", disabled: !transfersAllowed, onSelect: () => fileManager.getState().open({ sessionId: session.id, remotePath: state.path }) },
    ...(folderSyncOn ? [{ label: "Folder sync…", disabled: !transfersAllowed, onSelect: () => FolderSyncStore.getState().open({ sessionId: session.id, remotePath: state.path }) }] : []),
  ];

  const hiddenCount = view.showHidden ? 0 : state.rows.filter((r) => isHidden(r.name)).length;
  const emptyState = search.trim() ? (
    <EmptyState title="No matches" description="No files in this folder match your search." />
  ) : hiddenCount && hiddenCount === state.rows.length ? (
    <EmptyState
      title="Only hidden files here"
      description={`${hiddenCount} hidden ${hiddenCount === 1 ? "file" : "files"}. Turn on Show hidden files in View options (Ctrl+H).`}
    />
  ) : (
    <EmptyState title="This folder is empty" description="Drop files here to upload them." />
  );

  let body;
  if (!desktop) body = <EmptyState title="Files need the desktop app" description="Browse and edit files on this host in the Quenvel desktop app." />;
  else if (state.loading)
    body = (
      <div className="flex items-center gap-2 p-4 text-sm text-muted">
        <Spinner className="size-4 animate-spin" aria-hidden="true" />
        Loading
      </div>
    );
  else if (state.error) {
    const failed = state.error.path;
    body = (
      <div className="flex flex-col gap-2 p-4 text-sm">
        <p className="font-medium">{failed ? "Couldn't open " + failed : "Couldn't open the default folder"}</p>
        <p className="text-muted">{state.error.message}</p>
        <div className="flex flex-wrap gap-2">
          <Button size="sm" onClick={() => void f.load(failed)}>
            Retry
          </Button>
          {state.loaded && failed !== state.path && (
            <Button size="sm" variant="ghost" onClick={() => navigate(state.path)}>
              {"Back to " + state.path}
            </Button>
          )}
        </div>
      </div>
    );
  } else
    body = (
      <FileList
        idPrefix={"files-" + session.id}
        label={"Files in " + state.path}
        rows={rows}
        selection={selection}
        onSelection={setSelection}
        onOpen={open}
        onContextMenu={(row, at) => (row ? setMenu({ kind: "row", row, at }) : transfersAllowed && setMenu({ kind: "folder", at }))}
        keyAction={keyAction}
        view={view}
        dropTarget={dropTarget}
        onRowDragOver={(row, e) => dragOver(e, row.path)}
        onRowDrop={(row, e) => void drop(e, row.path)}
        empty={emptyState}
        listRef={listRef}
        header={
          actionError ? (
            <div role="alert" className="flex items-start gap-2 border-b border-line bg-danger/10 px-2 py-1.5 text-xs text-danger">
              <span className="min-w-0 flex-1 whitespace-pre-wrap">{actionError}</span>
              <Button size="sm" variant="ghost" onClick={() => setActionError(null)}>
                Dismiss
              </Button>
            </div>
          ) : notice ? (
            <div role="status" data-files-notice="" className="pointer-events-none absolute inset-x-2 bottom-2 z-20 rounded border border-line bg-overlay px-2 py-1.5 text-xs text-muted shadow">
              {notice}
            </div>
          ) : null
        }
      />
    );

  const menuPosition = (at: HTMLElement | { x: number; y: number }) => (at instanceof HTMLElement ? { anchor: at, align: "end" as const } : at);
  const one = chosen.length === 1 ? chosen[0] : null;
  const selectedBytes = chosen.filter((r) => !r.isDirectory).reduce((n, r) => n + r.size, 0);

  return (
    <aside
      ref={panelRef}
      aria-label="Files"
      data-files-panel={session.id}
      className="relative flex h-full shrink-0 flex-col border-l border-line bg-surface"
      style={{ width }}
      onDragOver={(e) => dragOver(e, state.path)}
      onDragLeave={(e) => {
        if (!panelRef.current?.contains(e.relatedTarget as Node | null)) setDropTarget(null);
      }}
      onDrop={(e) => void drop(e, state.path)}
    >
      <ResizeHandle
        edge="left"
        width={width}
        min={PANEL_MIN_PX}
        max={maxWidth}
        defaultWidth={PANEL_DEFAULT_PX}
        label="Resize file browser"
        onPreview={setPreview}
        onCommit={(w) => {
          setPreview(null);
          useTerminalStore.getState().updateSettings({ filePanelWidth: w });
        }}
        className="absolute inset-y-0 left-0 z-10"
      />
      <header className="flex items-center gap-1 border-b border-line px-2 py-1.5">
        <span className="text-sm font-medium">Files</span>
        <span className="min-w-0 truncate text-xs text-muted" title={labels.header}>
          {labels.header}
        </span>
        {busy && <Spinner className="size-3.5 animate-spin" aria-label={busy} />}
        <span className="flex-1" />
        {actionsAllowed && <IconButton size="sm" label="New folder" icon={<FolderPlus />} onClick={() => void run(newFolder)} />}
        {actionsAllowed && <IconButton size="sm" label="New file" icon={<FilePlus />} onClick={() => void newFile()} />}
        {transfersAllowed && <IconButton size="sm" label="Upload" icon={<Upload />} onClick={(e) => setMenu({ kind: "upload", at: e.currentTarget })} />}
        {desktop && <IconButton size="sm" label="View options" icon={<SlidersHorizontal />} onClick={(e) => setMenu({ kind: "view", at: e.currentTarget })} />}
        <IconButton size="sm" label="Refresh" icon={<RefreshCw className={cn(state.loading && "animate-spin")} />} disabled={!desktop || !!busy} onClick={refresh} />
        {desktop && <IconButton size="sm" label="More" icon={<MoreHorizontal />} onClick={(e) => setMenu({ kind: "folder", at: e.currentTarget })} />}
        <IconButton size="sm" label="Close" icon={<X />} onClick={onClose} />
      </header>
      {desktop && (
        <div className="flex items-center gap-1 border-b border-line px-2 py-1">
          <IconButton
            size="sm"
            label={state.parent ? "Up to " + state.parent : "Already at the top level"}
            icon={<ArrowUp />}
            disabled={!state.parent || !!busy}
            onClick={() => state.parent && navigate(state.parent)}
          />
          {editing !== null ? (
            <Input
              autoFocus
              aria-label="Folder path"
              value={editing}
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => setEditing(e.target.value)}
              onBlur={() => setEditing(null)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  setEditing(null);
                  navigate(editing);
                } else if (e.key === "Escape") setEditing(null);
              }}
            />
          ) : (
            <button type="button" className="min-w-0 flex-1 truncate text-left font-mono text-xs" title={state.path + " (click to edit)"} onClick={() => setEditing(state.path)}>
              {state.path || "~"}
            </button>
          )}
        </div>
      )}
      {desktop && (
        <div className="border-b border-line px-2 py-1">
          <Input
            aria-label="Search this folder"
            placeholder="Search this folder"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && search) {
                e.stopPropagation();
                setSearch("");
              } else if (e.key === "ArrowDown") {
                e.preventDefault();
                listRef.current?.focus();
              }
            }}
          />
        </div>
      )}
      <div className="relative flex min-h-0 flex-1 flex-col">
        {body}
        {dropTarget === state.path && dropTarget !== null && (
          <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-1 bg-overlay/90 text-sm">
            <Upload className="size-5" aria-hidden="true" />
            <span className="font-medium">Drop to upload</span>
            <span className="font-mono text-xs text-muted">{state.path}</span>
          </div>
        )}
      </div>
      <OpenedLocallyList sessionId={session.id} className="max-h-40" />
      {!state.error && one && (
        <footer className="flex flex-col gap-1 border-t border-line px-2 py-1.5 text-xs">
          <span className="truncate font-medium" title={one.path}>
            {one.name}
          </span>
          {detailsLine(one) && <span className="truncate text-muted">{detailsLine(one)}</span>}
          <div className="flex flex-wrap gap-1">
            {insertPath && (
              <Button size="sm" variant="ghost" onClick={() => insertPath(one.path)}>
                Insert path in terminal
              </Button>
            )}
            {transfersAllowed && (
              <Button size="sm" icon={<Download />} onClick={() => void download([one])}>
                {one.isDirectory ? "Download folder" : "Download"}
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={(e) => setMenu({ kind: "row", row: one, at: { x: e.currentTarget.getBoundingClientRect().left, y: e.currentTarget.getBoundingClientRect().top } })}>
              More actions
            </Button>
            {!one.isDirectory && (
              <Button size="sm" variant="primary" onClick={() => edit(one)}>
                Edit
              </Button>
            )}
          </div>
        </footer>
      )}
      {!state.error && chosen.length > 1 && (
        <footer className="flex flex-col gap-1 border-t border-line px-2 py-1.5 text-xs">
          <span className="font-medium">{chosen.length} selected</span>
          <span className="text-muted">{countText(chosen) + (selectedBytes > 0 ? " · " + formatTotal(selectedBytes) : "")}</span>
          <div className="flex flex-wrap gap-1">
            {transfersAllowed && (
              <Button size="sm" onClick={() => void download(chosen)}>
                {"Download " + countText(chosen)}
              </Button>
            )}
            {actionsAllowed && (
              <Button size="sm" variant="danger" onClick={() => void run((c) => deleteRows(c, chosen))}>
                {"Delete " + countText(chosen)}
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={(e) => setMenu({ kind: "row", row: chosen[0], at: { x: e.currentTarget.getBoundingClientRect().left, y: e.currentTarget.getBoundingClientRect().top } })}>
              More actions
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setSelection({ selected: new Set(), anchor: null, focus: selection.focus })}>
              Clear selection
            </Button>
          </div>
        </footer>
      )}
      {menu?.kind === "upload" && (
        <Menu
          position={menuPosition(menu.at)}
          label="Upload"
          onClose={() => setMenu(null)}
          entries={[
            { label: "Upload files…", onSelect: () => void upload(false) },
            { label: "Upload folder…", onSelect: () => void upload(true) },
            { caption: "Or drop files and folders on the list" },
          ]}
        />
      )}
      {menu?.kind === "view" && <Menu position={menuPosition(menu.at)} label="View options" onClose={() => setMenu(null)} entries={viewEntries(view, changeView, "Show details")} />}
      {menu?.kind === "folder" && <Menu position={menuPosition(menu.at)} label="Folder" onClose={() => setMenu(null)} entries={folderMenu} />}
      {menu?.kind === "row" && (
        <Menu
          position={menu.at}
          label={selection.selected.has(menu.row.path) && chosen.length > 1 ? `${chosen.length} items` : menu.row.name}
          onClose={() => setMenu(null)}
          entries={rowMenu(menu.row)}
        />
      )}
      {perms && (
        <RowPermissions
          row={perms}
          close={() => setPerms(null)}
          apply={(mode) => applyPermissions(perms, mode)}
        />
      )}
    </aside>
  );
}
