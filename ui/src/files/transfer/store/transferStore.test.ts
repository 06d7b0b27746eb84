import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A core whose every call waits until the test answers it.
interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}
const calls: Call[] = [];
let desktop = true;
let progress: ((e: unknown) => void) | null = null;
const AUTO = new Set(["transfer_pause", "transfer_cancel", "transfer_forget", "transfer_chunk_abort", "remote_mkdir", "transfer_chunk_end"]);
const pieces: number[] = [];
vi.mock("../../../bridge/bridge", () => ({
  isDesktop: () => desktop,
  subscribeEvent: (_e: string, cb: (e: unknown) => void) => {
    progress = cb;
    return () => {};
  },
  invokeRaw: async (_cmd: string, bytes: Uint8Array) => {
    pieces.push(bytes.length);
    return null;
  },
  invokeCommand: (cmd: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => {
      calls.push({ cmd, args, resolve, reject });
      if (AUTO.has(cmd)) resolve(null);
    }),
}));
const confirm = vi.fn<(o: { title: string; message: string }) => Promise<boolean>>();
const alert = vi.fn(async (_o: unknown) => {});
vi.mock("../../../shell/store/dialogs", () => ({ dialogs: { confirm: (o: never) => confirm(o), alert: (o: never) => alert(o) } }));

const store = await import("./transferStore");
const { useTransferStore, queueUpload, queueDownload, queueDroppedUpload, queueSync, waitForTransfer, concurrencyOf, transferSettings, transferClock } = store;

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const open = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const last = (cmd: string) => open(cmd).at(-1)!;
const entry = (id: string) => useTransferStore.getState().transfers.find((t) => t.id === id)!;
const file = { sessionId: "s1", host: "web", localPath: "/home/me/a.txt", remotePath: "/srv/a.txt", isFolder: false, size: 10 };

let mono = 0;
beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  pieces.length = 0;
  confirm.mockReset();
  desktop = true;
  mono = 0;
  transferClock.mono = () => mono;
  transferSettings.read = () => undefined;
});
afterEach(() => {
  useTransferStore.getState().clearFinished();
  for (const t of useTransferStore.getState().transfers) useTransferStore.getState().dismiss(t.id);
  vi.useRealTimers();
});

describe("the transfer queue", () => {
  it("needs the desktop app", async () => {
    desktop = false;
    expect(queueUpload(file)).toBe("");
    expect(alert).toHaveBeenCalledWith({ title: "Desktop app needed", message: "File transfers need the Quenvel desktop app." });
    expect(await waitForTransfer("")).toBe("failed");
    expect(calls).toEqual([]);
  });

  it("holds the concurrency to 1..8 and starts no more than it", async () => {
    const table: [unknown, number][] = [[undefined, 3], [0, 1], [12, 8], [2.6, 3], ["4", 3]];
    for (const [v, n] of table) expect(concurrencyOf(v), String(v)).toBe(n);
    transferSettings.read = () => 2;
    const ids = Array.from({ length: 5 }, (_, i) => queueDownload({ ...file, remotePath: `/srv/${i}` }));
    expect(open("transfer_download").map((c) => c.args.id)).toEqual(ids.slice(0, 2));
    useTransferStore.getState().pause(ids[0]);
    expect(last("transfer_pause").args).toEqual({ id: ids[0], paused: true });
    expect(open("transfer_download").map((c) => c.args.id)).toEqual(ids.slice(0, 3));
    open("transfer_download")[1].resolve({ bytes: 10, files: 1, skipped: 0 });
    await settle();
    expect(open("transfer_download").map((c) => c.args.id)).toEqual(ids.slice(0, 4));
    expect(entry(ids[1]).status).toBe("done");
    vi.advanceTimersByTime(8_000);
    expect(useTransferStore.getState().transfers.some((t) => t.id === ids[1])).toBe(false);
    expect(open("transfer_forget").map((c) => c.args.id)).toContain(ids[1]);
  });

  it("cancels at once and ends once, and a retry resumes what had started", async () => {
    const done = vi.fn();
    const id = queueUpload({ ...file, onDone: done });
    const ended = waitForTransfer(id);
    expect(last("transfer_upload").args).toEqual({ id, sessionId: "s1", localPath: "/home/me/a.txt", remotePath: "/srv/a.txt", overwrite: false, resume: false });
    progress!({ id, bytes: 4, total: 10, filesDone: 0, filesTotal: 1, current: "a.txt" });
    expect(entry(id)).toMatchObject({ bytes: 4, started: true, current: "a.txt" });
    useTransferStore.getState().cancel(id);
    expect(last("transfer_cancel").args).toEqual({ id });
    expect(entry(id).status).toBe("cancelled");
    last("transfer_upload").reject("Cancelled");
    expect(await ended).toBe("cancelled");
    expect(done).toHaveBeenCalledTimes(1);
    expect(done.mock.calls[0][0]).toBe("cancelled");
    useTransferStore.getState().retry(id);
    expect(last("transfer_upload").args.resume).toBe(true);
    last("transfer_upload").resolve({ bytes: 10, files: 1, skipped: 2 });
    await settle();
    expect(done.mock.calls[1][0]).toBe("done");
    expect(done.mock.calls[1][1]).toMatchObject({ skipped: 2, bytes: 10, filesDone: 1 });
  });

  it("hands a move to the core and keeps what it says; a sync cancelled as it completes ends cancelled", async () => {
    const moved = queueDownload({ ...file, move: true });
    expect(last("transfer_download").args).toMatchObject({ id: moved, move: true });
    last("transfer_download").resolve({ bytes: 10, files: 1, skipped: 1, notes: ["Kept 1 item that changed during the move"] });
    await settle();
    expect(entry(moved)).toMatchObject({ status: "done", skipped: 1, notes: ["Kept 1 item that changed during the move"] });

    const sync = queueSync({ sessionId: "s1", host: "web", name: "Sync x", direction: "upload", localRoot: "/l", remoteRoot: "/r", dirs: [], files: [{ rel: "a", size: 1, mtime: 1 }] });
    const ended = waitForTransfer(sync);
    useTransferStore.getState().cancel(sync);
    last("transfer_sync").resolve({ bytes: 1, files: 1, skipped: 0 });
    expect(await ended).toBe("cancelled");
  });

  it("asks before replacing and reruns once with overwrite on", async () => {
    const table = [
      { folder: false, answer: true, end: "done", title: "Replace file?", message: "/srv/a.txt already exists. Uploading replaces it." },
      { folder: true, answer: true, end: "done", title: "Folder already exists", message: "/srv/a.txt already exists. Copy into it? Files with the same names are replaced." },
      { folder: false, answer: false, end: "cancelled", title: "Replace file?", message: "/srv/a.txt already exists. Uploading replaces it." },
    ];
    for (const row of table) {
      confirm.mockResolvedValueOnce(row.answer);
      const id = queueUpload({ ...file, isFolder: row.folder });
      const ended = waitForTransfer(id);
      last("transfer_upload").reject("EEXIST: /srv/a.txt already exists");
      await settle();
      expect(confirm).toHaveBeenLastCalledWith(expect.objectContaining({ title: row.title, message: row.message }));
      if (row.answer) {
        expect(last("transfer_upload").args.overwrite).toBe(true);
        last("transfer_upload").resolve({ bytes: 0, files: 0, skipped: 0 });
      }
      expect(await ended).toBe(row.end);
    }
  });

  it("smooths the speed over samples at least 500 ms apart", () => {
    const id = queueDownload(file);
    const at = (t: number, bytes: number) => {
      mono = t;
      progress!({ id, bytes, total: 100_000, filesDone: 0, filesTotal: 1, current: "" });
    };
    at(0, 0);
    at(1000, 1000);
    expect(entry(id).speed).toBe(1000);
    at(1200, 5000);
    expect(entry(id)).toMatchObject({ speed: 1000, bytes: 5000, current: undefined });
    at(2000, 3000);
    expect(entry(id).speed).toBe(1400);
  });

  it("feeds dropped files piece by piece, with Skip, and continues a failed one where it stopped", async () => {
    const big = new File([new Uint8Array(5_000_000)], "big.bin", { lastModified: 1_700_000_000_500 });
    const empty = new File([], "empty");
    const done = vi.fn();
    const id = queueDroppedUpload({
      sessionId: "s1",
      host: "web",
      remotePath: "/srv/drop",
      isFolder: true,
      dirs: ["d"],
      files: [
        { rel: "skip.txt", file: new File(["x"], "skip.txt") },
        { rel: "d/big.bin", file: big },
        { rel: "empty", file: empty },
      ],
      onDone: done,
    });
    expect(entry(id)).toMatchObject({ total: 5_000_001, filesTotal: 3 });
    await settle();
    expect(open("remote_mkdir").map((c) => c.args.path)).toEqual(["/srv/drop", "/srv/drop/d"]);
    confirm.mockResolvedValueOnce(false);
    last("transfer_chunk_begin").reject("EEXIST: /srv/drop/skip.txt already exists");
    await settle();
    expect(confirm).toHaveBeenLastCalledWith(expect.objectContaining({ message: "/srv/drop/skip.txt already exists. Uploading replaces it.", cancelText: "Skip" }));
    expect(last("transfer_chunk_begin").args).toMatchObject({ remotePath: "/srv/drop/d/big.bin", offset: 0 });
    last("transfer_chunk_begin").resolve(0);
    await vi.waitFor(() => expect(open("transfer_chunk_end").length).toBe(1));
    expect(pieces).toEqual([2_097_152, 2_097_152, 805_696]);
    expect(last("transfer_chunk_end").args).toEqual({ id, mtime: 1_700_000_000 });
    await settle();
    last("transfer_chunk_begin").reject("Connection lost");
    await vi.waitFor(() => expect(entry(id).status).toBe("failed"));
    expect(last("transfer_chunk_abort").args).toEqual({ id, removePartial: false });
    useTransferStore.getState().retry(id);
    await settle();
    expect(open("remote_mkdir").length).toBe(2);
    expect(last("transfer_chunk_begin").args).toMatchObject({ remotePath: "/srv/drop/empty", offset: 0 });
    last("transfer_chunk_begin").resolve(0);
    await vi.waitFor(() => expect(done).toHaveBeenLastCalledWith("done", expect.objectContaining({ bytes: 5_000_001 })));
    expect(pieces.length).toBe(3);
  });

  it("names syncs after their remote root and runs them with overwrite on", () => {
    const id = queueSync({ sessionId: "s1", host: "web", direction: "download", localRoot: "/l", remoteRoot: "/srv/site/", dirs: ["a"], files: [{ rel: "a/b", size: 7, mtime: null }] });
    expect(entry(id)).toMatchObject({ name: "Sync site", isFolder: true, total: 7, filesTotal: 1, overwrite: true });
    expect(last("transfer_sync").args).toEqual({ id, sessionId: "s1", direction: "download", localRoot: "/l", remoteRoot: "/srv/site/", dirs: ["a"], files: [{ rel: "a/b", size: 7, mtime: null }], resume: false });
  });
});
