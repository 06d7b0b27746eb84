import { afterEach, describe, expect, it } from "vitest";
import { useDialogStore, type DialogRecord } from "../../../shell/store/dialogs";
import { entryOf, joinPath, type FileEntry } from "../model/entries";
import { copyOrMoveTo, deleteRows, duplicate, newFolder, renameOrMove, type ActionContext } from "./actions";
import type { FileSide } from "./fileSide";

// A folder tree in memory; paths listed in `failing` refuse every change.
function memorySide(paths: Record<string, "dir" | "file">, failing = new Set<string>()) {
  const calls: string[] = [];
  const guard = (p: string) => {
    if (failing.has(p)) throw new Error("EEXIST: " + p + " is busy");
  };
  const fs: FileSide = {
    side: "remote",
    list: async () => ({ path: "/", parent: null, items: [] }),
    mkdir: async (p) => void (calls.push("mkdir " + p), (paths[p] = "dir")),
    remove: async (p) => void (guard(p), calls.push("remove " + p), delete paths[p]),
    rename: async (from, to) => {
      guard(from);
      if (paths[to]) throw new Error(`EEXIST: ${to} already exists`);
      calls.push(`rename ${from} ${to}`);
      return to;
    },
    copy: async (from, to) => (calls.push(`copy ${from} ${to}`), (paths[to] = paths[from]), to),
    stat: async (p) => (paths[p] ? { path: p, is_directory: paths[p] === "dir", size: 0, mtime: null } : null),
    join: joinPath,
  };
  return { fs, calls };
}

// Answers the dialogs in turn and keeps what each asked.
function answer(...replies: unknown[]): DialogRecord[] {
  const asked: DialogRecord[] = [];
  const stop = useDialogStore.subscribe((s) => {
    const d = s.currentDialog;
    if (!d || asked.includes(d)) return;
    asked.push(d);
    queueMicrotask(() => useDialogStore.getState().resolveDialog(replies.shift() ?? null));
  });
  stops.push(stop);
  return asked;
}
const stops: (() => void)[] = [];
afterEach(() => stops.splice(0).forEach((s) => s()));

const row = (path: string, isDirectory = false): FileEntry => ({ ...entryOf({ name: path.split("/").pop(), path }), isDirectory });
function context(fs: FileSide, names: string[]): ActionContext & { busy: (string | null)[] } {
  const busy: (string | null)[] = [];
  return { fs, dir: "/d", names: new Set(names), where: "root@example", setBusy: (t) => busy.push(t), busy };
}

describe("file actions", () => {
  it("deletes each row and sums up at most four failures", async () => {
    const names = ["a", "b", "c", "d", "e", "f"];
    const { fs } = memorySide(Object.fromEntries(names.map((n) => ["/d/" + n, "file"])), new Set(names.slice(1).map((n) => "/d/" + n)));
    const ctx = context(fs, names);
    const asked = answer(true);
    const r = await deleteRows(ctx, names.map((n) => row("/d/" + n)));
    expect(asked[0]).toMatchObject({
      title: "Delete 6 files?",
      message: "These will be permanently deleted on root@example. This can't be undone.",
      isDestructive: true,
      confirmText: "Delete",
    });
    expect(r).toEqual({
      changed: true,
      error: "Some items couldn't be deleted:\nb: /d/b is busy\nc: /d/c is busy\nd: /d/d is busy\ne: /d/e is busy\n...and 1 more",
    });
    expect(ctx.busy).toEqual(["Deleting...", null]);
  });

  it("renames, moves into a folder and refuses taken names and moves into itself", async () => {
    const { fs, calls } = memorySide({ "/d/a.txt": "file", "/d/b.txt": "file", "/d/sub": "dir", "/tmp": "dir" });
    const ctx = context(fs, ["a.txt", "b.txt", "sub"]);
    answer("b.txt", "/tmp/", "c.txt", "sub/inner/");
    expect(await renameOrMove(ctx, row("/d/a.txt"))).toEqual({ changed: false, error: "/d/b.txt already exists. Choose another name." });
    expect(await renameOrMove(ctx, row("/d/a.txt"))).toEqual({ changed: true, notice: "Moved to /tmp/a.txt" });
    expect(await renameOrMove(ctx, row("/d/b.txt"))).toEqual({ changed: true, notice: "Renamed to c.txt" });
    expect(await renameOrMove(ctx, row("/d/sub", true))).toEqual({ changed: false, error: "Can't move sub into itself." });
    expect(calls).toEqual(["rename /d/a.txt /tmp/a.txt", "rename /d/b.txt /d/c.txt"]);
  });

  it("duplicates under free copy names and checks new folder names", async () => {
    const { fs } = memorySide({ "/d/archive.tar.gz": "file" });
    const ctx = context(fs, ["archive.tar.gz"]);
    expect(await duplicate(ctx, [row("/d/archive.tar.gz")])).toEqual({ changed: true, notice: "Created archive copy.tar.gz" });
    ctx.names.add("archive copy.tar.gz");
    expect(await duplicate(ctx, [row("/d/archive.tar.gz")])).toEqual({ changed: true, notice: "Created archive copy 2.tar.gz" });
    answer("archive.tar.gz", " a/b ", "new");
    expect(await newFolder(ctx)).toEqual({ changed: false, error: '"archive.tar.gz" already exists here.' });
    expect(await newFolder(ctx)).toEqual({ changed: false, error: 'Enter a name without "/" or "\\"' });
    expect(await newFolder(ctx)).toEqual({ changed: true, notice: "Created new" });
  });

  it("copies into a folder it offers to create, and not into itself or where the rows are", async () => {
    const { fs, calls } = memorySide({ "/d": "dir", "/d/x": "file", "/d/sub": "dir" });
    const ctx = context(fs, ["x", "sub"]);
    const asked = answer("../backup", true, "/d", "/d/sub/deeper", true);
    expect(await copyOrMoveTo(ctx, [row("/d/x")], "copy")).toEqual({ changed: true, notice: "Copied x to /backup" });
    expect(asked.map((d) => d.title)).toEqual(["Copy x to", "Create folder?"]);
    expect(asked[1].message).toBe("/backup doesn't exist yet. Create it?");
    expect(await copyOrMoveTo(ctx, [row("/d/x")], "move")).toEqual({
      changed: true,
      error: "Some items couldn't be moved:\nx: is already in that folder",
    });
    fs.stat = async (p) => (p === "/d/sub/deeper" ? { path: p, is_directory: true, size: 0, mtime: null } : null);
    expect(await copyOrMoveTo(ctx, [row("/d/sub", true)], "copy")).toEqual({ changed: false, error: "Can't copy sub into itself." });
    expect(calls).toEqual(["mkdir /backup", "copy /d/x /backup/x"]);
  });

  it("does not offer to create a folder it could not look at", async () => {
    const { fs, calls } = memorySide({ "/d": "dir", "/d/x": "file" });
    fs.stat = async () => {
      throw new Error("Permission denied");
    };
    const asked = answer("/srv/locked");
    expect(await copyOrMoveTo(context(fs, ["x"]), [row("/d/x")], "move")).toEqual({ changed: false, error: "Permission denied" });
    expect(asked.map((d) => d.title)).toEqual(["Move x to"]);
    expect(calls).toEqual([]);
  });
});
