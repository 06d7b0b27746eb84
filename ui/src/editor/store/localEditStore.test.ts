import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// This computer and the host as the store sees them: a stat per local path, a remote time,
// and transfers whose outcome the test gives.
const local: Record<string, { size: number; mtime: number | null } | undefined> = {};
let remoteTime: number | null = 100;
const log: string[] = [];
let statGate: Promise<void> | null = null;
vi.mock("../../bridge/bridge", () => ({
  invokeCommand: async (cmd: string, a: Record<string, string>) => {
    log.push(cmd + (a ? " " + (a.path ?? a.dir ?? "") : ""));
    if (cmd === "local_open_temp_dir") return "/run/q/quenvel-open/d" + log.filter((l) => l.startsWith("local_open_temp_dir")).length;
    if (cmd === "local_stat") {
      if (statGate) await statGate;
      const s = local[a.path];
      return s ? { path: a.path, is_directory: false, ...s } : null;
    }
    if (cmd === "remote_stat") return { path: a.path, is_directory: false, size: 1, mtime: remoteTime };
    return null;
  },
}));
const outcomes: string[] = [];
const queued: Record<string, unknown>[] = [];
let duringUpload: (() => void) | null = null;
vi.mock("../../files/transfer/store/transferStore", () => ({
  queueDownload: (a: Record<string, unknown>) => (queued.push({ kind: "download", ...a }), "t" + queued.length),
  queueUpload: (a: Record<string, unknown>) => (queued.push({ kind: "upload", ...a }), "t" + queued.length),
  waitForTransfer: async () => {
    const last = queued.at(-1)!;
    const outcome = outcomes.shift() ?? "done";
    if (last.kind === "download" && outcome === "done") local[last.localPath as string] = { size: 5, mtime: 10 };
    if (last.kind === "upload") duringUpload?.();
    return outcome;
  },
}));
const asked: string[] = [];
let reply = true;
vi.mock("../../shell/store/dialogs", () => ({ dialogs: { confirm: async (o: { title: string }) => (asked.push(o.title), reply) } }));

const { useLocalEditStore, safeLocalName, WATCH_INTERVAL_MS } = await import("./localEditStore");
const store = () => useLocalEditStore.getState();
const only = () => store().edits[0];
const file = (name: string) => ({ name, path: "/srv/" + name, isDirectory: false, size: 5, permissions: "", modified: "", mtime: null, owner: "" });
const openOne = (name = "a.txt") => store().open({ sessionId: "s1", host: "Web", file: file(name) });
const tick = async () => {
  await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
};

beforeEach(() => {
  vi.useFakeTimers();
  for (const k of Object.keys(local)) delete local[k];
  log.length = asked.length = outcomes.length = queued.length = 0;
  remoteTime = 100;
  reply = true;
  statGate = null;
});
afterEach(async () => {
  reply = true;
  for (const e of store().edits) await store().stop(e.id);
  vi.useRealTimers();
});

describe("the open-locally store", () => {
  it("makes names safe for any desktop", () => {
    const table: [string, string][] = [
      ["a:b?.txt", "a_b_.txt"],
      ['x\\y/z*"<>|.md', "x_y_z_____.md"],
      ["tab\there", "tab_here"],
      ["notes. . ", "notes"],
      ["...", "file"],
      [" . ", "file"],
      ["plain.txt", "plain.txt"],
    ];
    for (const [name, want] of table) expect(safeLocalName(name), name).toBe(want);
  });

  it("downloads into a fresh folder, opens the copy and only reopens it the second time", async () => {
    await openOne("a:b?.txt");
    expect(only()).toMatchObject({ status: "open", localPath: "/run/q/quenvel-open/d1/a_b_.txt", tempDir: "/run/q/quenvel-open/d1", baseline: { mtime: 10, size: 5 }, remoteMtime: 100, host: "Web" });
    expect(only().id).toMatch(/^edit-[0-9a-z]+-[0-9a-z]+$/);
    expect(queued).toEqual([expect.objectContaining({ kind: "download", remotePath: "/srv/a:b?.txt", localPath: "/run/q/quenvel-open/d1/a_b_.txt", size: 5, overwrite: true, isFolder: false })]);
    await openOne("a:b?.txt");
    expect(queued).toHaveLength(1);
    expect(log.filter((l) => l.startsWith("local_open_path"))).toHaveLength(2);
  });

  it("starts over after a failed download, removing the failed entry's folder", async () => {
    outcomes.push("failed");
    await openOne();
    expect(only()).toMatchObject({ status: "failed", error: "The download failed" });
    await openOne();
    expect(store().edits).toHaveLength(1);
    expect(only()).toMatchObject({ status: "open", tempDir: "/run/q/quenvel-open/d2" });
    expect(log).toContain("local_open_temp_cleanup /run/q/quenvel-open/d1");
  });

  it("watches every 2 s, one pass at a time, and stops with the last entry", async () => {
    await openOne();
    await tick();
    expect(only().status).toBe("open");
    // A change that keeps the size and the second goes unnoticed.
    local[only().localPath] = { size: 5, mtime: 10 };
    await tick();
    expect(only().status).toBe("open");

    let release!: () => void;
    statGate = new Promise((r) => (release = r));
    const stats = () => log.filter((l) => l.startsWith("local_stat")).length;
    const before = stats();
    await tick();
    await tick();
    await tick();
    expect(stats()).toBe(before + 1);
    local[only().localPath] = { size: 6, mtime: 10 };
    statGate = null;
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(only().status).toBe("changed");

    await store().stop(only().id);
    expect(asked).toEqual(["Discard your changes?"]);
    expect(store().edits).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("asks before stopping a copy saved since the watcher's last look", async () => {
    await openOne();
    local[only().localPath] = { size: 9, mtime: 20 };
    reply = false;
    await store().stop(only().id);
    expect(asked).toEqual(["Discard your changes?"]);
    expect(store().edits).toHaveLength(1);
    expect(log).not.toContain("local_open_temp_cleanup /run/q/quenvel-open/d1");
  });

  it("asks before replacing a copy changed on the server, and not when the time is unknown", async () => {
    await openOne();
    local[only().localPath] = { size: 7, mtime: 11 };
    await tick();
    remoteTime = 200;
    reply = false;
    await store().upload(only().id);
    expect(asked).toEqual(["Changed on the server too"]);
    expect(queued).toHaveLength(1);
    expect(only().status).toBe("changed");

    remoteTime = null;
    await store().upload(only().id);
    expect(asked).toHaveLength(1);
    expect(queued.at(-1)).toMatchObject({ kind: "upload", localPath: only().localPath, remotePath: "/srv/a.txt", size: 7, overwrite: true });
    expect(only()).toMatchObject({ status: "synced", baseline: { size: 7, mtime: 11 }, remoteMtime: null });

    await store().stop(only().id);
    expect(asked).toHaveLength(1);
    expect(log.at(-1)).toBe("local_open_temp_cleanup /run/q/quenvel-open/d1");
  });

  it("ends changed when the upload fails or the copy moved on during it", async () => {
    await openOne();
    const id = only().id;
    local[only().localPath] = { size: 8, mtime: 12 };
    await tick();
    outcomes.push("cancelled");
    await store().upload(id);
    expect(only()).toMatchObject({ status: "changed", error: "The upload was cancelled" });

    // The copy is saved again while its upload runs.
    duringUpload = () => (local[only().localPath] = { size: 9, mtime: 13 });
    await store().upload(id);
    duringUpload = null;
    expect(only()).toMatchObject({ status: "changed", baseline: { size: 8, mtime: 12 } });
    expect(only().error).toBeUndefined();
  });
});
