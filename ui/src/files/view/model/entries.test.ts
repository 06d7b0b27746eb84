import { describe, expect, it } from "vitest";
import {
  baseName,
  copyName,
  countText,
  entryOf,
  failureSummary,
  formatSize,
  isInside,
  joinPath,
  nameProblem,
  resolveTyped,
  visibleRows,
  type FileEntry,
} from "./entries";
import { compareFolders, differencesText, modeFromText, octalText, parseOctal } from "./marks";

const file = (name: string, more: Partial<FileEntry> = {}): FileEntry => ({
  ...entryOf({ name, path: "/d/" + name }),
  ...more,
});
const dir = (name: string, more: Partial<FileEntry> = {}) => file(name, { isDirectory: true, ...more });

describe("paths", () => {
  it.each([
    ["/srv/www", "../backup", "/srv/backup"],
    ["/srv/www", "../x", "/srv/x"],
    ["/", "/a/./b//c/..", "/a/b"],
    ["/", "..", "/"],
    ["/a", "../../..", "/"],
    ["/home/u", "~/", "~"],
    ["/home/u", "~/logs/", "~/logs"],
    ["/home/u", "  ", "/home/u"],
    ["/home/u/", "docs", "/home/u/docs"],
    ["C:\\Users\\ann", "docs", "C:\\Users\\ann\\docs"],
    ["C:\\Users\\ann", "D:\\x", "D:\\x"],
    ["C:\\Users", "a/b", "C:\\Users\\a\\b"],
    ["C:\\Users\\me", "sub/dir", "C:\\Users\\me\\sub\\dir"],
  ])("%s + %s gives %s", (folder, typed, want) => {
    expect(resolveTyped(folder, typed)).toBe(want);
  });

  it("joins, cuts and tells what is inside", () => {
    expect([joinPath("", "a"), joinPath("/", "a"), joinPath("/x", "a"), joinPath("C:\\x", "a"), joinPath("C:\\", "a")]).toEqual([
      "a",
      "/a",
      "/x/a",
      "C:\\x\\a",
      "C:\\a",
    ]);
    expect([baseName("/a/b/"), baseName("C:\\x\\y"), baseName("/")]).toEqual(["b", "y", "/"]);
    expect([isInside("/a/b", "/a"), isInside("/a/", "/a"), isInside("/ab", "/a"), isInside("/x", "/"), isInside("C:\\a\\b", "C:\\a")]).toEqual([
      true,
      true,
      false,
      true,
      true,
    ]);
  });

  it.each([
    ["", "Name is empty"],
    [".", "Invalid name"],
    ["..", "Invalid name"],
    ["a/b", 'Enter a name without "/" or "\\"'],
    ["a\\b", 'Enter a name without "/" or "\\"'],
    ["ok.txt", null],
  ])("name %j", (name, want) => expect(nameProblem(name)).toBe(want));
});

describe("copy names", () => {
  it.each([
    ["archive.tar.gz", false, [], "archive copy.tar.gz"],
    ["archive.tar.gz", false, ["archive copy.tar.gz"], "archive copy 2.tar.gz"],
    ["backup.TAR.XZ", false, [], "backup copy.TAR.XZ"],
    [".tar.gz", false, [], ".tar copy.gz"],
    [".bashrc", false, [], ".bashrc copy"],
    ["release-1.2", true, [], "release-1.2 copy"],
    ["notes.md", false, ["notes copy.md", "notes copy 2.md"], "notes copy 3.md"],
  ])("%s", (name, isDir, taken, want) => expect(copyName(name, isDir, new Set(taken))).toBe(want));
});

describe("texts", () => {
  it("sizes, counts and failure summaries", () => {
    expect([0, 1023, 1536, 1048576 * 1.5, 1073741824 * 2].map(formatSize)).toEqual(["0 B", "1023 B", "1.5 KB", "1.5 MB", "2.0 GB"]);
    expect([countText([file("a")]), countText([file("a"), file("b")]), countText([dir("a")]), countText([dir("a"), file("b")])]).toEqual([
      "1 file",
      "2 files",
      "1 folder",
      "2 items",
    ]);
    expect(failureSummary(["a: x", "b: x", "c: x", "d: x", "e: x"])).toBe("a: x\nb: x\nc: x\nd: x\n...and 1 more");
    expect(failureSummary(["a: x"])).toBe("a: x");
  });
});

describe("visible rows", () => {
  const items = [
    file("file10", { size: 5 }),
    file("File9", { size: 50 }),
    dir("beta"),
    dir("Alpha"),
    file(".env", { size: 1 }),
    file("readme", { size: 2 }),
    file("Readme", { size: 2 }),
  ];
  const names = (rows: FileEntry[]) => rows.map((r) => r.name);
  it.each([
    ["name", false, true, "", ["Alpha", "beta", ".env", "File9", "file10", "Readme", "readme"]],
    ["name", true, true, "", ["beta", "Alpha", "readme", "Readme", "file10", "File9", ".env"]],
    ["size", false, false, "", ["Alpha", "beta", "Readme", "readme", "file10", "File9"]],
    ["size", true, false, "", ["beta", "Alpha", "File9", "file10", "readme", "Readme"]],
    ["name", false, false, " FILE ", ["File9", "file10"]],
  ] as const)("by %s desc=%s hidden=%s search=%j", (sort, desc, showHidden, search, want) => {
    expect(names(visibleRows(items, { sort, desc, showHidden }, search))).toEqual(want);
  });

  it("orders by time, rows without one first", () => {
    const rows = [file("c", { mtime: 30 }), file("a", { modified: "b" }), file("b", { modified: "a" }), file("d", { mtime: 10 })];
    expect(names(visibleRows(rows, { sort: "modified", desc: false, showHidden: true }))).toEqual(["b", "a", "d", "c"]);
  });
});

describe("compare marks", () => {
  it("marks by name with two seconds of slack and counts hidden rows", () => {
    const left = [file("same", { size: 1000, mtime: 100 }), file("newer", { size: 1000, mtime: 103 }), file("kind"), file(".only"), dir("d")];
    const right = [file("same", { size: 1000, mtime: 102 }), file("newer", { size: 1000, mtime: 100 }), dir("kind"), dir("d"), file("sizes", { size: 1 })];
    const c = compareFolders(left, right);
    // Two folders are not called the same: their contents were never looked at.
    expect(Object.fromEntries(c.left)).toEqual({ same: "same", newer: "newer", kind: "kind", ".only": "only" });
    expect(Object.fromEntries(c.right)).toEqual({ same: "same", newer: "older", kind: "kind", sizes: "only" });
    expect(differencesText(c.differences)).toBe("4 differences between the folders");
    expect(differencesText(0)).toBe("Both folders have the same items");
    const noTime = compareFolders([file("x", { size: 1 })], [file("x", { size: 2, mtime: 5 })]);
    expect(noTime.left.get("x")).toBe("different");
  });
});

describe("permissions", () => {
  it.each([
    ["drwsr-S--T", 0o7740],
    ["-rwsr-xr-x", 0o4755],
    ["drwxrwxrwt", 0o1777],
    ["-rw-r--r--", 0o644],
    ["-rw", null],
  ])("%s", (text, mode) => expect(modeFromText(text)).toBe(mode));

  it.each([
    ["755", 0o755],
    [" 0755 ", 0o755],
    ["4755", 0o4755],
    ["75", null],
    ["789", null],
    ["07555", null],
  ])("octal %j", (typed, mode) => expect(parseOctal(typed)).toBe(mode));

  it("pads the octal text to 3 digits, or 4 with special bits", () => {
    expect([octalText(0o755), octalText(0o7), octalText(0o4755)]).toEqual(["755", "007", "4755"]);
  });
});
