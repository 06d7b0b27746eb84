// The "Folder sync" dialog: a folder of this computer and one of the session's host side by
// side, their comparison, what the chosen mode would change, and the sync itself.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { AlertTriangle, ArrowDown, ArrowUp, File, Folder as FolderIcon, FolderOpen, RefreshCw, Trash2 } from "lucide-react";
import { Button, Dialog, EmptyState, IconButton, Input, SegmentedControl, Spinner, Toggle, cn } from "../../../kit/ui";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { useTerminalStore } from "../../../terminal/store";
import type { Session } from "../../../terminal/model/records";
import { useServiceEnabled } from "../../../shell/store/services";
import { formatBytes } from "../../transfer/model/bytes";
import { folderOf, type Folder } from "../../view/model/entries";
import { errorText } from "../../view/store/fileSide";
import { useFolder } from "../../view/view/useFolder";
import {
  SYNC_MODES,
  confirmText,
  copiedFirstText,
  fileSyncOf,
  fullPath,
  isChecked,
  planSyncActions,
  rememberedPair,
  rowKey,
  selectionOf,
  selectionText,
  summaryText,
  syncPairKey,
  toRemote,
  withPair,
  type CompareResult,
  type SyncAction,
  type SyncMode,
} from "../model/plan";
import { FolderSyncStore, compareFolders, syncFolders } from "../store/folderSync";

export const FILE_SYNC_SERVICE = "file-sync";

// Mounted once by the shell.
export function FolderSyncHost() {
  const target = FolderSyncStore((s) => s.target);
  const on = useServiceEnabled(FILE_SYNC_SERVICE);
  const session = useTerminalStore((s) => (target ? s.sessions[target.sessionId] : undefined)) as Session | undefined;
  useEffect(() => {
    if (!on && target) FolderSyncStore.getState().close();
  }, [on, target]);
  if (!on || !target || !isDesktop()) return null;
  const close = () => FolderSyncStore.getState().close();
  if (!session)
    return (
      <Dialog open onClose={close} size="sm" title="Folder sync" footer={<Button onClick={close}>Close</Button>}>
        <p className="text-sm">The session was closed.</p>
      </Dialog>
    );
  return <FolderSyncDialog key={session.id} session={session} remotePath={target.remotePath} onClose={close} />;
}

type Step = "pick" | "compare" | "confirm-delete";
const NO_KEYS: ReadonlySet<string> = new Set();

export function FolderSyncDialog({ session, remotePath, onClose }: { session: Session; remotePath: string; onClose: () => void }) {
  const host = session.customName || session.host;
  const pairKey = syncPairKey(session);
  const connected = session.status === "connected";
  const [step, setStep] = useState<Step>("pick");
  const [localPath, setLocalPath] = useState<string | null>(null);
  const [remote, setRemote] = useState(() => remotePath || rememberedPair(useTerminalStore.getState().settings.fileSync, pairKey).remote);
  const [checksum, setChecksum] = useState(() => fileSyncOf(useTerminalStore.getState().settings.fileSync).checksum === true);
  const [result, setResult] = useState<CompareResult | null>(null);
  const [mode, setMode] = useState<SyncMode>("upload");
  const [unchecked, setUnchecked] = useState<ReadonlySet<string>>(NO_KEYS);
  const [checked, setChecked] = useState<ReadonlySet<string>>(NO_KEYS);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const remembered = rememberedPair(useTerminalStore.getState().settings.fileSync, pairKey).local;
    if (remembered) setLocalPath(remembered);
    else
      invokeCommand<string>("local_home_dir").then(
        (home) => alive.current && setLocalPath(home || "~"),
        () => alive.current && setLocalPath("~"),
      );
    return () => {
      alive.current = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const rows = useMemo(() => (result ? planSyncActions(result, mode) : []), [result, mode]);
  const choices = { unchecked, checked };
  const selection = selectionOf(rows, mode, choices);
  const deletions = selection.deletions;
  const up = toRemote(mode);

  const compare = async (infoText: string | null = null, keptError: string | null = null) => {
    if (localPath === null) return;
    setBusy(checksum ? "Comparing contents" : "Comparing");
    setError(null);
    // What a sync did shows with the comparison after it: "Compared again below" must not stand
    // over the old result.
    setInfo(null);
    try {
      const r = await compareFolders(session.id, localPath, remote, checksum);
      if (!alive.current) return;
      setInfo(infoText);
      setResult(r);
      setUnchecked(NO_KEYS);
      setChecked(NO_KEYS);
      setStep("compare");
      setError(keptError);
      const store = useTerminalStore.getState();
      store.updateSettings({ fileSync: withPair(store.settings.fileSync, pairKey, checksum, r) });
    } catch (e) {
      if (!alive.current) return;
      setInfo(infoText);
      setError(errorText(e));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const sync = async () => {
    if (!result) return;
    setBusy("Syncing");
    setStep("compare");
    setError(null);
    try {
      const outcome = await syncFolders({ sessionId: session.id, host, mode, result, selection });
      if (!alive.current) return;
      if ("stopped" in outcome) setError(outcome.stopped);
      else await compare(outcome.info, outcome.error);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const toggleRow = (row: SyncAction) => {
    const key = rowKey(mode, row.rel);
    const flip = (set: ReadonlySet<string>) => {
      const next = new Set(set);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    };
    if (row.defaultOn) setUnchecked(flip);
    else setChecked(flip);
  };

  const deleteRoot = result ? (selection.deleteSide === "remote" ? result.remoteRoot : result.localRoot) : "";
  const nothingChecked = selection.copies.length === 0 && deletions.length === 0;
  const busyLine = busy && (
    <span className="flex items-center gap-1.5 text-xs text-fg-muted">
      <Spinner className="size-3.5 animate-spin" aria-hidden />
      {busy}
    </span>
  );

  let footer;
  let footerStart = null;
  if (step === "pick") {
    footerStart = busyLine;
    footer = (
      <>
        <Button onClick={onClose}>Close</Button>
        <Button variant="primary" disabled={!connected || !!busy || !localPath} onClick={() => void compare()}>
          Compare
        </Button>
      </>
    );
  } else if (step === "compare") {
    footerStart = (
      <span className="flex items-center gap-2">
        <Button size="sm" variant="ghost" onClick={() => setStep("pick")}>
          Choose other folders
        </Button>
        <Button size="sm" variant="ghost" disabled={!connected || !!busy} onClick={() => void compare()}>
          Compare again
        </Button>
        {busyLine || <span className="text-xs text-fg-muted">{selectionText(selection, up, formatBytes)}</span>}
      </span>
    );
    footer = (
      <>
        <Button onClick={onClose}>Close</Button>
        <Button
          variant="primary"
          disabled={!connected || !!busy || nothingChecked}
          onClick={() => (deletions.length ? setStep("confirm-delete") : void sync())}
        >
          {deletions.length ? "Review deletions" : "Sync"}
        </Button>
      </>
    );
  } else {
    footer = (
      <>
        <Button onClick={() => setStep("compare")}>Back</Button>
        <Button variant="danger" disabled={!!busy} onClick={() => void sync()}>
          {`Delete ${deletions.length} and sync`}
        </Button>
      </>
    );
  }

  const n = deletions.length;
  const title = step === "confirm-delete" ? `Delete ${n} ${n === 1 ? "item" : "items"}?` : "Folder sync";
  const description =
    step === "confirm-delete"
      ? "Mirror mode deletes items that are missing on the other side"
      : connected
        ? `This computer and ${session.username}@${session.host}`
        : "The session is not connected";

  return (
    <Dialog open onClose={onClose} size="xl" title={title} description={description} footer={footer} footerStart={footerStart} panelAttributes={{ "data-folder-sync": step }}>
      {step === "pick" && (
        <div className="flex flex-col gap-3">
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
            {localPath !== null && <SyncFolderPane label="This computer" side="local" sessionId={session.id} path={localPath} onPath={setLocalPath} />}
            <SyncFolderPane label={host} side="remote" sessionId={session.id} path={remote} onPath={setRemote} />
          </div>
          <Toggle
            checked={checksum}
            onChange={setChecksum}
            label="Compare contents"
            description="Also compare SHA-256 checksums of files with the same size (slower)"
          />
          {error && <ErrorLine text={error} />}
        </div>
      )}
      {step === "compare" && result && (
        <div className="flex flex-col gap-3">
          <div className="grid gap-1 text-xs">
            <div>
              <span className="text-fg-muted">This computer </span>
              <span className="font-mono">{result.localRoot}</span>
            </div>
            <div>
              <span className="text-fg-muted">{host} </span>
              <span className="font-mono">{result.remoteRoot}</span>
            </div>
          </div>
          <SegmentedControl
            mode="radio"
            aria-label="Sync mode"
            items={SYNC_MODES.map((m) => ({ value: m.value, label: m.label, title: m.title }))}
            value={mode}
            onChange={setMode}
          />
          <p className="text-sm" data-sync-summary>
            {summaryText(result)}
          </p>
          {rows.length === 0 ? (
            <EmptyState
              title="Nothing to do"
              description={result.entries.some((e) => e.state !== "same") ? "No changes in this direction. Try another mode." : "Both folders have the same files."}
            />
          ) : (
            <ul aria-label="Changes" className="max-h-[45vh] overflow-auto rounded border border-line">
              {rows.map((row) => (
                <ActionRow key={row.rel} row={row} on={isChecked(row, mode, choices)} onToggle={() => toggleRow(row)} />
              ))}
            </ul>
          )}
          {info && <p className="text-sm text-fg-muted">{info}</p>}
          {error && <ErrorLine text={error} />}
        </div>
      )}
      {step === "confirm-delete" && result && (
        <div className="flex flex-col gap-3">
          <p className="text-sm">{confirmText(n, selection.deleteSide === "remote" ? host : null)}</p>
          <ul aria-label="Items to delete" className="max-h-[40vh] overflow-auto rounded border border-line">
            {deletions.map((rel) => {
              const dir = rows.find((r) => r.rel === rel)?.isDir;
              return (
                <li key={rel} className="flex items-center gap-2 px-2 py-1 font-mono text-xs">
                  {dir ? <FolderIcon className="size-3.5" aria-hidden /> : <File className="size-3.5" aria-hidden />}
                  {fullPath(deleteRoot, rel, selection.deleteSide)}
                </li>
              );
            })}
          </ul>
          {selection.copies.length > 0 && <p className="text-sm text-fg-muted">{copiedFirstText(selection.copies.length)}</p>}
        </div>
      )}
    </Dialog>
  );
}

function ErrorLine({ text }: { text: string }) {
  return (
    <p role="alert" className="flex items-start gap-1.5 whitespace-pre-line text-sm text-danger">
      <AlertTriangle className="mt-0.5 size-3.5 shrink-0" aria-hidden />
      {text}
    </p>
  );
}

function ActionRow({ row, on, onToggle }: { row: SyncAction; on: boolean; onToggle: () => void }) {
  const skip = row.action === "skip";
  const icon =
    row.action === "upload" ? (
      <ArrowUp className="size-3.5" aria-hidden />
    ) : row.action === "download" ? (
      <ArrowDown className="size-3.5" aria-hidden />
    ) : skip ? (
      <AlertTriangle className="size-3.5" aria-hidden />
    ) : (
      <Trash2 className="size-3.5 text-danger" aria-hidden />
    );
  const copied = (row.action === "upload" || row.action === "download") && !row.isDir;
  const shown = row.rel + (row.isDir ? "/" : "");
  return (
    <li title={`${row.rel}: ${row.reason}`} data-action={row.action} className={cn("flex items-center gap-2 px-2 py-1 text-xs", skip && "opacity-50")}>
      <input type="checkbox" checked={on} disabled={skip} onChange={onToggle} aria-label={shown} />
      {icon}
      <span className="min-w-0 flex-1 truncate font-mono">{shown}</span>
      <span className="text-fg-muted">{row.reason}</span>
      {copied && <span className="w-16 text-right text-fg-muted">{formatBytes(row.size)}</span>}
    </li>
  );
}

// One side's folder browser; only the answer to its latest listing counts.
export function SyncFolderPane({
  label,
  side,
  sessionId,
  path,
  onPath,
}: {
  label: string;
  side: "local" | "remote";
  sessionId: string;
  path: string;
  onPath: (path: string) => void;
}) {
  const list = useCallback(
    async (dir: string): Promise<Folder> =>
      folderOf(
        await (side === "local"
          ? invokeCommand<Record<string, unknown>>("local_list_directory", { dirPath: dir })
          : invokeCommand<Record<string, unknown>>("list_remote_directory", { sessionId, dirPath: dir })),
      ),
    [side, sessionId],
  );
  const f = useFolder(list, path, true);
  const [field, setField] = useState(path);
  const listed = useRef<string | null>(null);

  const open = useCallback(
    async (p: string) => {
      const folder = await f.load(p);
      if (!folder) return;
      setField(folder.path);
      listed.current = folder.path;
      if (folder.path !== p) onPath(folder.path);
    },
    [f.load, onPath], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useEffect(() => {
    if (listed.current !== path) void open(path);
  }, [path]); // eslint-disable-line react-hooks/exhaustive-deps

  const go = (p: string) => (p === path ? void open(p) : onPath(p));
  const choose = async () => {
    try {
      const picked = await invokeCommand<string | null>("pick_local_dir", { title: "Choose a folder to sync", defaultDir: path });
      if (picked) go(picked);
    } catch {
      // The dialog failing leaves the folder as it was.
    }
  };
  const onKey = (e: KeyboardEvent, p: string) => {
    if (e.key === "Enter") go(p);
  };
  const { state } = f;

  return (
    <section aria-label={label} className="flex min-h-0 flex-col rounded border border-line">
      <header className="flex items-center gap-1 border-b border-line px-2 py-1">
        <span className="min-w-0 flex-1 truncate text-sm font-medium">{label}</span>
        {side === "local" && (
          <Button size="sm" variant="ghost" icon={<FolderOpen />} onClick={() => void choose()}>
            Choose folder
          </Button>
        )}
        <IconButton size="sm" label="Refresh" icon={<RefreshCw className={cn(state.loading && "animate-spin")} />} onClick={() => void open(path)} />
      </header>
      <div className="flex items-center gap-1 px-2 py-1">
        <IconButton size="sm" label="Up one level" icon={<ArrowUp />} disabled={!state.parent} onClick={() => state.parent && go(state.parent)} />
        <form
          className="min-w-0 flex-1"
          onSubmit={(e) => {
            e.preventDefault();
            go(field.trim());
          }}
        >
          <Input aria-label={`${label} path`} value={field} onChange={(e) => setField(e.target.value)} className="font-mono text-xs" />
        </form>
      </div>
      <div className="h-56 overflow-auto px-1 pb-1" data-pane-side={side}>
        {state.error ? (
          <p className="px-1 text-xs text-danger">{state.error.message}</p>
        ) : state.loading && !state.loaded ? (
          <p className="flex items-center gap-1 px-1 text-xs text-fg-muted">
            <Spinner className="size-3.5 animate-spin" aria-hidden /> Loading
          </p>
        ) : state.rows.length === 0 ? (
          <p className="px-1 text-xs text-fg-muted">Empty folder</p>
        ) : (
          <ul>
            {state.rows.map((row) =>
              row.isDirectory ? (
                <li key={row.path}>
                  <button
                    type="button"
                    title={`${row.path} (double-click to open)`}
                    className="flex w-full items-center gap-1.5 rounded px-1 py-0.5 text-left text-xs hover:bg-overlay"
                    onDoubleClick={() => go(row.path)}
                    onKeyDown={(e) => onKey(e, row.path)}
                  >
                    <FolderIcon className="size-3.5 shrink-0" aria-hidden />
                    <span className="truncate">{row.name}</span>
                  </button>
                </li>
              ) : (
                <li key={row.path} className="flex items-center gap-1.5 px-1 py-0.5 text-xs">
                  <File className="size-3.5 shrink-0" aria-hidden />
                  <span className="min-w-0 flex-1 truncate">{row.name}</span>
                  <span className="text-fg-muted">{formatBytes(row.size)}</span>
                </li>
              ),
            )}
          </ul>
        )}
      </div>
    </section>
  );
}
