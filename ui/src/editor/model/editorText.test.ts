import { describe, expect, it } from "vitest";
import { allowsScratch, caretPosition, clampDockWidth, extensionOf, lineCount, reviewRequest, runCommand, shellQuote } from "./editorText";

describe("editor text rules", () => {
  it("counts newline-separated pieces", () => {
    expect(["", "a", "a\n", "a\nb", "\n\n"].map(lineCount)).toEqual([1, 1, 2, 2, 3]);
  });

  it("takes the extension after the last dot unless that dot leads the name", () => {
    expect(["a.PY", "x.tar.gz", ".env", "Makefile", "it's.py"].map(extensionOf)).toEqual(["py", "gz", undefined, undefined, "py"]);
  });

  it("types a command by extension with the path quoted for a POSIX shell", () => {
    const table: [string, string | undefined, string][] = [
      ["/srv/a.js", "js", "node '/srv/a.js'"],
      ["/srv/a.ts", "ts", "npx ts-node '/srv/a.ts'"],
      ["/tmp/it's.py", "py", "python3 '/tmp/it'\\''s.py'"],
      ["/tmp/s.sh", "sh", "bash '/tmp/s.sh'"],
      ["/w/i.php", "php", "php '/w/i.php'"],
      ["/app/.env", undefined, "cat '/app/.env'"],
      ["/app/notes.md", "md", "cat '/app/notes.md'"],
    ];
    for (const [path, ext, want] of table) expect(runCommand(path, ext)).toBe(want);
    expect(shellQuote("''")).toBe("''\\'''\\'''");
  });

  it("finds the caret's line and column from the text before it", () => {
    expect([caretPosition("ab\ncd", 0), caretPosition("ab\ncd", 2), caretPosition("ab\ncd", 3), caretPosition("ab\ncd", 5)]).toEqual([
      { line: 1, column: 1 },
      { line: 1, column: 3 },
      { line: 2, column: 1 },
      { line: 2, column: 3 },
    ]);
  });

  it("clamps the docked width", () => {
    expect([0, 339, 340, 700.4, 1_100, 1_101, 9_999].map(clampDockWidth)).toEqual([340, 340, 340, 700, 1_100, 1_100, 1_100]);
  });

  it("builds the review request, cut with its note past 60,000 characters", () => {
    expect(reviewRequest("/a/b.py", "py", "print(1)")).toEqual({
      text: "Please review this file.\n\nPath: /a/b.py\n\n```py\nprint(1)\n```",
      truncated: false,
    });
    expect(reviewRequest("/x", undefined, "y".repeat(60_000)).truncated).toBe(false);
    const big = reviewRequest("/big.txt", "txt", "z".repeat(60_001));
    expect(big.truncated).toBe(true);
    expect(big.text).toBe(
      "Please review this file.\n\nPath: /big.txt\nNote: only the first 60000 of 60001 characters are included.\n\n```txt\n" + "z".repeat(60_000) + "\n```",
    );
  });

  it("allows scratch files only on a remote shell session", () => {
    const table: [Parameters<typeof allowsScratch>[0], boolean][] = [
      [{ host: "db.example" }, true],
      [{ host: " localhost " }, false],
      [{ host: "127.0.0.1" }, false],
      [{ host: "" }, false],
      [{ host: "db.example", isLocalFolder: true }, false],
      [{ host: "db.example", protocol: "telnet" }, false],
      [undefined, false],
    ];
    for (const [s, want] of table) expect(allowsScratch(s), JSON.stringify(s)).toBe(want);
  });
});
