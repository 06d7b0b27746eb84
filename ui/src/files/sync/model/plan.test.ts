import { describe, expect, it } from "vitest";
import {
  fullPath,
  isChecked,
  outermostPaths,
  planSyncActions,
  selectionOf,
  selectionText,
  summaryText,
  syncName,
  syncPairKey,
  syncedText,
  withPair,
  type CompareEntry,
  type CompareState,
  type SyncMode,
} from "./plan";

const file = (size: number, mtime: number | null = 1) => ({ isDirectory: false, size, mtime });
const dir = { isDirectory: true, size: 0, mtime: null };

function entry(state: CompareState, rel = "f"): CompareEntry {
  switch (state) {
    case "local-only":
      return { rel, local: file(3), remote: null, state };
    case "remote-only":
      return { rel, local: null, remote: file(4), state };
    case "conflict":
      return { rel, local: file(5), remote: dir, state };
    default:
      return { rel, local: file(6, 10), remote: file(7, 20), state };
  }
}

const MODES: SyncMode[] = ["upload", "mirror-remote", "download", "mirror-local"];
// Per state, the row of each mode in MODES order: [action, reason, on] or null for no row.
type Row = [string, string, boolean] | null;
const TABLE: [CompareState, Row, Row, Row, Row][] = [
  ["same", null, null, null, null],
  ["local-only", ["upload", "New", true], ["upload", "New", true], null, ["delete-local", "Not on the server", true]],
  ["remote-only", null, ["delete-remote", "Not on this computer", true], ["download", "New", true], ["download", "New", true]],
  ["local-newer", ["upload", "Newer here", true], ["upload", "Newer here", true], ["download", "Older on the server", false], ["download", "Older on the server", true]],
  ["remote-newer", ["upload", "Older here", false], ["upload", "Older here", true], ["download", "Newer on the server", true], ["download", "Newer on the server", true]],
  ["different", ["upload", "Different", true], ["upload", "Different", true], ["download", "Different", true], ["download", "Different", true]],
  ["conflict", ...(Array(4).fill(["skip", "A file on one side, a folder on the other", false]) as [Row, Row, Row, Row])],
];

describe("planSyncActions", () => {
  it.each(TABLE)("%s", (state, ...rows) => {
    MODES.forEach((mode, i) => {
      const got = planSyncActions({ entries: [entry(state)] }, mode);
      const want = rows[i];
      expect(got.map((r) => [r.action, r.reason, r.defaultOn]), mode).toEqual(want ? [want] : []);
    });
  });

  it("leaves alone, and says so, what a side could not read", () => {
    const result = {
      entries: [
        { rel: "link", local: null, remote: dir, state: "conflict" as const },
        { rel: "link/f", local: null, remote: file(1), state: "conflict" as const },
      ],
      missedLocal: ["link"],
      missedRemote: [],
    };
    const rows = planSyncActions(result, "mirror-remote");
    expect(rows.map((r) => [r.action, r.reason])).toEqual([
      ["skip", "Not read or a link on one side"],
      ["skip", "Not read or a link on one side"],
    ]);
    expect(selectionOf(rows, "mirror-remote", { unchecked: new Set(), checked: new Set(rows.map((r) => "mirror-remote:" + r.rel)) }).deletions).toEqual([]);
    expect(summaryText({ localRoot: "/l", remoteRoot: "/r", checksumNote: null, ...result })).toBe(
      "2 differences · 1 item could not be read or is a link, so nothing at it is copied or deleted: link",
    );
  });

  it("takes size and time from the source side and the kind from whichever side exists", () => {
    const entries = [entry("different", "d"), { rel: "only", local: null, remote: dir, state: "remote-only" as const }];
    expect(planSyncActions({ entries }, "upload")[0]).toMatchObject({ size: 6, mtime: 10, isDir: false });
    const down = planSyncActions({ entries }, "download");
    expect(down[0]).toMatchObject({ size: 7, mtime: 20 });
    expect(down[1]).toMatchObject({ rel: "only", isDir: true, size: 0, mtime: null });
    const deleting = planSyncActions({ entries }, "mirror-remote")[1];
    expect(deleting).toMatchObject({ action: "delete-remote", isDir: true, size: 0, mtime: null });
  });

  it("keeps each mode's choices apart and never checks a skipped row", () => {
    const result = { entries: [entry("local-newer", "a"), entry("conflict", "c")] };
    const choices = { unchecked: new Set(["upload:a"]), checked: new Set(["download:a", "upload:c"]) };
    const on = (mode: SyncMode) => planSyncActions(result, mode).map((r) => isChecked(r, mode, choices));
    expect(on("upload")).toEqual([false, false]);
    expect(on("mirror-remote")).toEqual([true, false]);
    expect(on("download")).toEqual([true, false]);
  });
});

describe("outermostPaths", () => {
  it.each([
    [[], []],
    [["a", "a/b", "a/b/c", "ab"], ["a", "ab"]],
    [["ab", "a/b", "a", "a"], ["a", "ab"]],
    [["a/b", "a/c", "a-b"], ["a-b", "a/b", "a/c"]],
    [["B", "a", "B/x"], ["B", "a"]],
    [["x/y/z", "x/y"], ["x/y"]],
  ])("%j", (paths, kept) => {
    expect(outermostPaths(paths)).toEqual(kept);
  });

  it("reduces the deletions of a mirror and counts the copies", () => {
    const entries: CompareEntry[] = [
      { rel: "a", local: null, remote: dir, state: "remote-only" },
      { rel: "a/b", local: null, remote: file(1), state: "remote-only" },
      { rel: "n", local: file(2048), remote: null, state: "local-only" },
      { rel: "sub", local: dir, remote: null, state: "local-only" },
    ];
    const rows = planSyncActions({ entries }, "mirror-remote");
    const sel = selectionOf(rows, "mirror-remote", { unchecked: new Set(), checked: new Set() });
    expect(sel.deletions).toEqual(["a"]);
    expect(sel.deleteSide).toBe("remote");
    expect(selectionText(sel, true, (n) => `${n} B`)).toBe("2 to upload (2048 B) · 1 to delete");
  });
});

describe("folder sync texts", () => {
  it("joins deletion paths with each side's separator", () => {
    const cases: [string, "local" | "remote", string][] = [
      ["/srv/app", "remote", "/srv/app/x"],
      ["/srv/app/", "remote", "/srv/app/x"],
      ["C:\\work", "local", "C:\\work\\x"],
      ["D:", "local", "D:\\x"],
      ["proj\\sub", "local", "proj\\sub\\x"],
      ["/home/a\\b", "local", "/home/a\\b/x"],
      ["C:\\", "local", "C:\\x"],
      ["/home/me", "local", "/home/me/x"],
    ];
    for (const [root, side, want] of cases) expect(fullPath(root, "x", side)).toBe(want);
  });

  it("summarises a result and a sync", () => {
    const result = (entries: CompareEntry[], checksumNote: string | null = null) => ({ localRoot: "/l", remoteRoot: "/r", entries, checksumNote });
    const same = (rel: string): CompareEntry => ({ rel, local: file(1), remote: file(1), state: "same" });
    expect(summaryText(result([{ rel: "d", local: dir, remote: dir, state: "same" }]))).toBe("The folders match.");
    expect(summaryText(result([same("a"), entry("different")]))).toBe("1 difference · 1 identical file");
    expect(summaryText(result([same("a"), same("b"), entry("different"), entry("conflict", "c")], "Couldn't read 1 file to compare contents"))).toBe(
      "2 differences · 2 identical files · Couldn't read 1 file to compare contents",
    );
    expect(syncedText(1, null)).toBe("Synced 1 file. Compared again below.");
    expect(syncedText(0, 3)).toBe("Synced 0 files and deleted 3. Compared again below.");
    expect([syncName("/srv/app"), syncName("/")]).toEqual(["Sync app", "Sync /"]);
    expect(syncPairKey({ hostId: "h1", username: "u", host: "box", port: 22 })).toBe("h1");
    expect(syncPairKey({ hostId: "", username: "u", host: "box", port: 22 })).toBe("u@box:22");
    expect(withPair({ checksum: false, pairs: { old: { local: "/o", remote: "/p" } } }, "k", true, result([]))).toEqual({
      checksum: true,
      pairs: { old: { local: "/o", remote: "/p" }, k: { local: "/l", remote: "/r" } },
    });
  });
});
