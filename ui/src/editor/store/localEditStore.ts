// Remote files opened with an application of this computer: a copy in a fresh private
// temporary folder, watched for changes and uploaded back when the user asks. In memory only.
import { create } from "zustand";
import { invokeCommand } from "../../bridge/bridge";
import { dialogs } from "../../shell/store/dialogs";
import { queueDownload, queueUpload, waitForTransfer } from "../../files/transfer/store/transferStore";
import { joinPath, type FileEntry, type PathInfo } from "../../files/view/model/entries";
import { failureText } from "./editorStore";

export const WATCH_INTERVAL_MS = 2_000;

export type LocalEditStatus = "downloading" | "open" | "changed" | "uploading" | "synced" | "failed";

export const STATUS_TEXT: Record<LocalEditStatus, string> = {
  downloading: "Downloading...",
  open: "Open on this computer",
  changed: "Changed - not uploaded yet",
  uploading: "Uploading...",
  synced: "Synced back",
  failed: "Failed",
};

export interface Baseline {
  mtime: number | null;
  size: number;
}

export interface LocalEdit {
  id: string;
  sessionId: string;
  host: string;
  name: string;
  remotePath: string;
  localPath: string;
  tempDir: string;
  status: LocalEditStatus;
  error?: string;
  baseline?: Baseline;
  remoteMtime?: number | null;
}

export interface LocalEditStore {
  edits: LocalEdit[];
  open: (a: { sessionId: string; host: string; file: FileEntry }) => Promise<void>;
  reopen: (id: string) => Promise<void>;
  upload: (id: string) => Promise<void>;
  stop: (id: string) => Promise<void>;
}

// Characters no file system of a desktop accepts in a name become "_".
export function safeLocalName(name: string): string {
  const cut = name.replace(/[\u0000-\u001f\\/:*?"<>|]/g, "_").replace(/[. ]+$/, "");
  return cut || "file";
}

let counter = 0;
export const localEditClock = { now: () => Date.now() };
const newId = () => "edit-" + localEditClock.now().toString(36) + "-" + (counter++).toString(36);

const localStat = (path: string) => invokeCommand<PathInfo | null>("local_stat", { path }).catch(() => null);
const remoteMtime = (sessionId: string, path: string) =>
  invokeCommand<PathInfo | null>("remote_stat", { sessionId, path }).then(
    (p) => (typeof p?.mtime === "number" ? p.mtime : null),
    () => null,
  );
const baselineOf = (p: PathInfo | null): Baseline => ({ mtime: typeof p?.mtime === "number" ? p.mtime : null, size: p?.size ?? 0 });
const moved = (p: PathInfo, b: Baseline) => (typeof p.mtime === "number" ? p.mtime : null) !== b.mtime || p.size !== b.size;

export const useLocalEditStore = create<LocalEditStore>((set, get) => {
  const find = (id: string) => get().edits.find((e) => e.id === id);
  const patch = (id: string, p: Partial<LocalEdit>) => set((s) => ({ edits: s.edits.map((e) => (e.id === id ? { ...e, ...p } : e)) }));

  // One timer while any entry exists; a tick is skipped while the last pass still runs.
  let timer: ReturnType<typeof setInterval> | null = null;
  let passing = false;
  const pass = async () => {
    if (passing) return;
    passing = true;
    try {
      const watched = get().edits.filter((e) => (e.status === "open" || e.status === "synced") && e.baseline);
      await Promise.all(
        watched.map(async (e) => {
          const now = await localStat(e.localPath);
          const cur = find(e.id);
          if (!now || !cur?.baseline || (cur.status !== "open" && cur.status !== "synced")) return;
          if (moved(now, cur.baseline)) patch(e.id, { status: "changed", error: undefined });
        }),
      );
    } finally {
      passing = false;
    }
  };
  const watch = () => {
    if (!timer && get().edits.length) timer = setInterval(() => void pass(), WATCH_INTERVAL_MS);
  };
  const unwatch = () => {
    if (timer && !get().edits.length) {
      clearInterval(timer);
      timer = null;
    }
  };
  const forget = (e: LocalEdit) => {
    set((s) => ({ edits: s.edits.filter((x) => x.id !== e.id) }));
    invokeCommand("local_open_temp_cleanup", { dir: e.tempDir }).catch(() => {});
    unwatch();
  };

  return {
    edits: [],

    open: async ({ sessionId, host, file }) => {
      const same = get().edits.find((e) => e.sessionId === sessionId && e.remotePath === file.path);
      if (same && same.status !== "failed") return get().reopen(same.id);
      if (same) forget(same);
      const tempDir = await invokeCommand<string>("local_open_temp_dir");
      const localPath = joinPath(tempDir, safeLocalName(file.name));
      const id = newId();
      set((s) => ({ edits: [...s.edits, { id, sessionId, host, name: file.name, remotePath: file.path, localPath, tempDir, status: "downloading" }] }));
      watch();
      const outcome = await waitForTransfer(queueDownload({ sessionId, host, remotePath: file.path, localPath, isFolder: false, size: file.size, overwrite: true }));
      if (!find(id)) return;
      if (outcome !== "done") return patch(id, { status: "failed", error: outcome === "cancelled" ? "The download was cancelled" : "The download failed" });
      const [local, mtime] = await Promise.all([localStat(localPath), remoteMtime(sessionId, file.path)]);
      if (!find(id)) return;
      patch(id, { baseline: baselineOf(local), remoteMtime: mtime });
      try {
        await invokeCommand("local_open_path", { path: localPath });
        if (find(id)) patch(id, { status: "open" });
      } catch (e) {
        if (find(id)) patch(id, { status: "failed", error: failureText(e, "Could not open the file") });
      }
    },

    reopen: async (id) => {
      const e = find(id);
      if (!e || e.status === "downloading") return;
      try {
        await invokeCommand("local_open_path", { path: e.localPath });
      } catch (err) {
        if (find(id)) patch(id, { error: failureText(err, "Could not open the file") });
      }
    },

    upload: async (id) => {
      const e = find(id);
      if (!e || e.status === "uploading" || e.status === "downloading") return;
      const current = await remoteMtime(e.sessionId, e.remotePath);
      if (typeof e.remoteMtime === "number" && current !== null && current !== e.remoteMtime) {
        const ok = await dialogs.confirm({
          title: "Changed on the server too",
          message: `${e.remotePath} changed on the server after you opened it. Uploading replaces those changes with your copy.`,
          confirmText: "Upload anyway",
          isDestructive: true,
        });
        if (!ok || !find(id)) return;
      }
      const before = await localStat(e.localPath);
      if (!find(id)) return;
      patch(id, { status: "uploading", error: undefined });
      const outcome = await waitForTransfer(
        queueUpload({ sessionId: e.sessionId, host: e.host, localPath: e.localPath, remotePath: e.remotePath, name: e.name, isFolder: false, size: before?.size, overwrite: true }),
      );
      if (!find(id)) return;
      if (outcome !== "done") return patch(id, { status: "changed", error: outcome === "cancelled" ? "The upload was cancelled" : "The upload failed. Try again." });
      const [after, mtime] = await Promise.all([localStat(e.localPath), remoteMtime(e.sessionId, e.remotePath)]);
      if (!find(id)) return;
      const baseline = baselineOf(before ?? after);
      patch(id, { baseline, remoteMtime: mtime, status: after && moved(after, baseline) ? "changed" : "synced" });
    },

    stop: async (id) => {
      const e = find(id);
      if (!e) return;
      // A save the watcher has not seen yet (it looks every 2 s) counts as an edit too.
      const now = e.baseline && (e.status === "open" || e.status === "synced") ? await localStat(e.localPath) : null;
      const unseen = !!(now && e.baseline && moved(now, e.baseline));
      if (e.status === "changed" || e.status === "uploading" || unseen) {
        const ok = await dialogs.confirm({
          title: "Discard your changes?",
          message: `Your changes to ${e.name} haven't been uploaded. Stopping removes the copy on this computer.`,
          confirmText: "Discard changes",
          isDestructive: true,
        });
        if (!ok) return;
      }
      const still = find(id);
      if (still) forget(still);
    },
  };
});
