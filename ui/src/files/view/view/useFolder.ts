// One shown folder: numbered listings of which only the latest counts, the selection carried
// over a new listing of the same folder, a notice that goes by itself, and the view options.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTerminalStore } from "../../../terminal/store";
import { viewOptionsOf, type FileEntry, type FileViewOptions, type Folder } from "../model/entries";
import { EMPTY_SELECTION, afterListing, type ListSelection } from "../model/selection";
import { errorText } from "../store/fileSide";
import { onTransferEnd } from "../../transfer/store/transferStore";
import { transferTouches, type ListingPlace } from "../../transfer/model/transfer";

export interface FolderState {
  path: string;
  parent: string | null;
  rows: FileEntry[];
  loaded: boolean;
  loading: boolean;
  error: { path: string; message: string } | null;
}

// With a place, a transfer that ends in the shown folder (wherever it was started) lists it again.
export function useFolder(list: (path: string) => Promise<Folder>, startPath: string, startLoading: boolean, place?: ListingPlace) {
  const [state, setState] = useState<FolderState>({ path: startPath, parent: null, rows: [], loaded: false, loading: startLoading, error: null });
  const [selection, setSelection] = useState<ListSelection>(EMPTY_SELECTION);
  const request = useRef(0);
  const alive = useRef(true);
  const shown = useRef(startPath);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // A quiet listing leaves the rows in place until the answer comes.
  const load = useCallback(
    async (path: string, quiet = false): Promise<Folder | null> => {
      const n = ++request.current;
      if (!quiet) setState((s) => ({ ...s, loading: true, error: null }));
      try {
        const folder = await list(path);
        if (!alive.current || n !== request.current) return null;
        const same = folder.path === shown.current;
        shown.current = folder.path;
        setSelection((sel) => afterListing(sel, same, folder.items.map((r) => r.path)));
        setState({ path: folder.path, parent: folder.parent, rows: folder.items, loaded: true, loading: false, error: null });
        return folder;
      } catch (e) {
        if (!alive.current || n !== request.current) return null;
        setState((s) => ({ ...s, loading: false, error: { path: path.trim(), message: errorText(e) || "Directory listing failed" } }));
        return null;
      }
    },
    [list],
  );
  // The folder shown now, for work that must not refresh a folder the view has left.
  const showing = useCallback(() => shown.current, []);
  const loadRef = useRef(load);
  loadRef.current = load;
  const sessionId = place?.sessionId;
  const local = place?.local;
  useEffect(() => {
    if (local === undefined) return;
    return onTransferEnd((status, t) => {
      if (status === "cancelled" || !alive.current) return;
      const dir = shown.current;
      if (transferTouches(t, { sessionId, local }, dir)) void loadRef.current(dir, true);
    });
  }, [sessionId, local]);
  return { state, setState, selection, setSelection, load, showing, alive };
}

export function useNotice(ms: number) {
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(null), ms);
    return () => clearTimeout(t);
  }, [notice, ms]);
  return [notice, setNotice] as const;
}

export function useViewOptions(): [FileViewOptions, (patch: Partial<FileViewOptions>) => void] {
  const stored = useTerminalStore((s) => s.settings.fileView);
  const view = viewOptionsOf(stored);
  const change = useCallback((patch: Partial<FileViewOptions>) => {
    const st = useTerminalStore.getState();
    const prev = st.settings.fileView && typeof st.settings.fileView === "object" ? st.settings.fileView : {};
    st.updateSettings({ fileView: { ...prev, ...patch } });
  }, []);
  return [view, change];
}
