// The folder sync's one target, and a sync carried out in its safe order: the deletion root is
// checked before anything is copied, the copies go as one queued transfer, and deletions follow
// only a copy that ended "done".
import { create } from "zustand";
import { invokeCommand } from "../../../bridge/bridge";
import { queueSync, waitForTransfer } from "../../transfer/store/transferStore";
import {
  copyEndText,
  deleteErrorsText,
  syncName,
  syncedText,
  toRemote,
  type CompareResult,
  type DeleteSummary,
  type SyncMode,
  type SyncSelection,
} from "../model/plan";

export interface FolderSyncTarget {
  sessionId: string;
  remotePath: string;
}

interface FolderSyncStore {
  target: FolderSyncTarget | null;
  open: (target: FolderSyncTarget) => void;
  close: () => void;
}

export const FolderSyncStore = create<FolderSyncStore>((set) => ({
  target: null,
  open: (target) => set({ target }),
  close: () => set({ target: null }),
}));

export function compareFolders(sessionId: string, localRoot: string, remoteRoot: string, checksum: boolean): Promise<CompareResult> {
  return invokeCommand<CompareResult>("sync_compare", { sessionId, localRoot, remoteRoot, checksum });
}

function deleteItems(sessionId: string, side: "local" | "remote", root: string, rels: string[]): Promise<DeleteSummary> {
  return invokeCommand<DeleteSummary>("sync_delete", { sessionId, side, root, rels });
}

// What a finished sync leaves: a text that ends it (nothing to compare again), or the
// information text for the new comparison with the deletion errors, if any.
export type SyncOutcome = { stopped: string } | { info: string; error: string | null };

export async function syncFolders(a: {
  sessionId: string;
  host: string;
  mode: SyncMode;
  result: Pick<CompareResult, "localRoot" | "remoteRoot">;
  selection: SyncSelection;
}): Promise<SyncOutcome> {
  const { sessionId, result, selection } = a;
  const { copies, deletions, deleteSide } = selection;
  const deleteRoot = deleteSide === "remote" ? result.remoteRoot : result.localRoot;
  if (deletions.length) await deleteItems(sessionId, deleteSide, deleteRoot, []);
  const files = copies.filter((r) => !r.isDir);
  if (copies.length) {
    const id = queueSync({
      sessionId,
      host: a.host,
      name: syncName(result.remoteRoot),
      direction: toRemote(a.mode) ? "upload" : "download",
      localRoot: result.localRoot,
      remoteRoot: result.remoteRoot,
      dirs: copies.filter((r) => r.isDir).map((r) => r.rel),
      files: files.map((r) => ({ rel: r.rel, size: r.size, mtime: r.mtime })),
    });
    const status = await waitForTransfer(id);
    if (status !== "done") return { stopped: copyEndText(status) };
  }
  let deleted: number | null = null;
  let error: string | null = null;
  if (deletions.length) {
    const summary = await deleteItems(sessionId, deleteSide, deleteRoot, deletions);
    deleted = summary.deleted;
    if (summary.errors.length) error = deleteErrorsText(summary.errors);
  }
  return { info: syncedText(files.length, deleted), error };
}
