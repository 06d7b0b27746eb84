import { describe, expect, it } from "vitest";
import { parseDiff, parseDiffInTurns, parseStatus, reviewFiles, sideBySide, unquotePath } from "./git";

describe("git status", () => {
  it("reads the values, a rename with its old path, untracked files and conflicts", () => {
    const z = ["R  new name.txt", "old name.txt", "?? notes/ä.md", "UU both.c", "AA added-twice.c", " M src/app.ts", "MM staged-and-not.ts", " D gone.txt", "D  removed.txt", ""].join("\0");
    const s = parseStatus("BRANCH=agent/x\nUPSTREAM=origin/agent/x\nAHEADBEHIND=3\t1\nGH=0\n---STATUS---\n" + z);
    expect(s).toMatchObject({ branch: "agent/x", upstream: "origin/agent/x", behind: 3, ahead: 1, gh: false });
    expect(s.entries.map((e) => [e.path, e.from, e.kind, e.staged, e.unstaged])).toEqual([
      ["new name.txt", "old name.txt", "renamed", true, false],
      ["notes/ä.md", undefined, "untracked", false, true],
      ["both.c", undefined, "conflict", true, true],
      ["added-twice.c", undefined, "conflict", true, true],
      ["src/app.ts", undefined, "modified", false, true],
      ["staged-and-not.ts", undefined, "modified", true, true],
      ["gone.txt", undefined, "deleted", false, true],
      ["removed.txt", undefined, "deleted", true, false],
    ]);
  });

  it.each([
    ["3 1", 3, 1],
    ["3\t1", 3, 1],
    ["7", 7, 0],
    ["", 0, 0],
  ])("reads AHEADBEHIND %j as behind %i, ahead %i", (value, behind, ahead) => {
    expect(parseStatus(`BRANCH=main\nUPSTREAM=\nAHEADBEHIND=${value}\nGH=1\n---STATUS---\n`)).toMatchObject({ ahead, behind, gh: true, entries: [] });
  });
});

describe("git diff", () => {
  it.each([
    ['"\\303\\244 \\"q\\" \\\\ x"', 'ä "q" \\ x'],
    ['"tab\\there\\n"', "tab\there\n"],
    ["plain name", "plain name"],
  ])("unquotes %s", (raw, want) => {
    expect(unquotePath(raw)).toBe(want);
  });

  const diff = [
    "diff --git a/src/app.ts b/src/app.ts",
    "index 1111111..2222222 100644",
    "--- a/src/app.ts",
    "+++ b/src/app.ts",
    "@@ -1,4 +1,4 @@ export function main() {",
    " one",
    "-two",
    "+TWO",
    "+two and a half",
    "",
    "\\ No newline at end of file",
    "diff --git a/old.txt b/new.txt",
    "similarity index 100%",
    "rename from old.txt",
    "rename to new.txt",
    "diff --git a/logo.png b/logo.png",
    "new file mode 100644",
    "index 0000000..3333333",
    "Binary files /dev/null and b/logo.png differ",
    'diff --git "a/caf\\303\\251 menu.txt" "b/caf\\303\\251 menu.txt"',
    "deleted file mode 100644",
    "index 4444444..0000000",
    '--- "a/caf\\303\\251 menu.txt"',
    "+++ /dev/null",
    "@@ -1 +0,0 @@",
    "-espresso",
    "diff --git a/my file.txt b/my file.txt",
    "new file mode 100644",
    "--- /dev/null",
    "+++ b/my file.txt\t",
    "@@ -0,0 +1,2 @@",
    "+hello",
    "+",
    "",
  ].join("\n");

  it("reads files, hunks, renames, binaries, quoted paths and notes", () => {
    const files = parseDiff(diff);
    expect(files.map((f) => [f.path, f.status, f.binary, f.additions, f.deletions])).toEqual([
      ["src/app.ts", "modified", false, 2, 1],
      ["new.txt", "renamed", false, 0, 0],
      ["logo.png", "added", true, 0, 0],
      ["café menu.txt", "deleted", false, 0, 1],
      ["my file.txt", "added", false, 2, 0],
    ]);
    expect(files[1].oldPath).toBe("old.txt");
    expect(files[0].hunks[0].lines).toEqual([
      { kind: "context", text: "one", oldNo: 1, newNo: 1 },
      { kind: "del", text: "two", oldNo: 2 },
      { kind: "add", text: "TWO", newNo: 2 },
      { kind: "add", text: "two and a half", newNo: 3 },
      { kind: "context", text: "", oldNo: 3, newNo: 4 },
      { kind: "note", text: "\\ No newline at end of file" },
    ]);
    // The empty added line is a line; the output's last empty line is none.
    expect(files[4].hunks[0].lines.map((l) => l.text)).toEqual(["hello", ""]);
  });

  it("reads the same files in turns, pausing once a turn has taken its time, and stops when told", async () => {
    // Each read of the clock is a millisecond later; a turn is 3 ms.
    let clock = 0;
    const now = () => clock++;
    let pauses = 0;
    const pause = async () => (pauses++, true);
    for (const text of [diff, "warning: something first\n" + diff, diff.replace(/\n$/, ""), ""]) {
      pauses = 0;
      expect(await parseDiffInTurns(text, pause, 3, now)).toEqual(parseDiff(text));
      if (text) expect(pauses).toBeGreaterThan(0);
    }
    expect(await parseDiffInTurns(diff, async () => false, 3, now)).toBeNull();
    // Without a pause due, one turn reads every file.
    pauses = 0;
    expect(await parseDiffInTurns(diff, pause, 1e9, now)).toHaveLength(5);
    expect(pauses).toBe(0);
  });

  it("lists status-only files after the diff's", () => {
    const status = parseStatus("BRANCH=x\n---STATUS---\n" + ["?? big.bin", " M src/app.ts", ""].join("\0"));
    const all = reviewFiles(parseDiff(diff), status);
    expect(all.slice(5).map((f) => [f.path, f.status, f.statusOnly])).toEqual([["big.bin", "added", true]]);
  });

  it("sets deleted lines beside the added ones", () => {
    const rows = sideBySide(parseDiff(diff)[0].hunks[0]);
    expect(rows.map((r) => [r.old?.text, r.new?.text, r.note?.text])).toEqual([
      ["one", "one", undefined],
      ["two", "TWO", undefined],
      [undefined, "two and a half", undefined],
      ["", "", undefined],
      [undefined, undefined, "\\ No newline at end of file"],
    ]);
  });
});
