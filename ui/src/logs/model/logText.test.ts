import { describe, expect, it } from "vitest";
import { LogLineBuilder, formatFileTime, plainLogHeader } from "./logText";

function lines(pieces: string[], timestamps = false, now?: () => Date): string {
  const b = new LogLineBuilder(timestamps, now);
  return pieces.map((p) => b.push(p)).join("") + b.finish();
}

describe("LogLineBuilder", () => {
  it.each([
    ["carriage return overwrites", ["abc\rX\n"], "Xbc\n"],
    ["cursor back", ["ab\x1b[1Dc\n"], "ac\n"],
    ["erase line keeps the column", ["x\x1b[2Ky\n"], " y\n"],
    ["OSC title dropped", ["\x1b]0;title\x07hello\n"], "hello\n"],
    ["sequence split between pieces", ["ab\x1b[", "1Dc\x1b]0;t", "itle\x07\n"], "ac\n"],
    ["erase to end", ["abcdef\r\x1b[3C\x1b[K\n"], "abc\n"],
    ["erase to start", ["abcdef\x1b[3D\x1b[1K\n"], "   def\n"],
    ["forward pads with spaces", ["a\x1b[3Cb\n"], "a   b\n"],
    ["column set", ["abcdef\x1b[2Gx\n"], "axcdef\n"],
    ["backspace not below 0", ["\b\ba\bb\n"], "b\n"],
    ["tab kept, other controls dropped", ["a\tb\x07\x0e\n"], "a\tb\n"],
    ["trailing white space removed", ["abc   \t\n"], "abc\n"],
    ["positioning finishes the line", ["one\x1b[5;1Htwo\x1b[2Jthree"], "one\ntwo\nthree\n"],
    ["positioning on an empty line finishes nothing", ["\x1b[H\x1b[2J\x1b[?1049hx\n"], "x\n"],
    ["private modes and colours dropped", ["\x1b[?25l\x1b[1;31mred\x1b[0m\n"], "red\n"],
    ["the stop finishes the held line", ["a\r\nheld"], "a\nheld\n"],
    ["a bare LF keeps the column", ["ab\ncd\n"], "ab\n  cd\n"],
    // Columns count code points, so a character outside the BMP is one column.
    ["cursor back over an emoji", ["\u{1F600}\x1b[1Dx\n"], "x\n"],
    ["overwrite before an emoji", ["a\u{1F600}b\rX\n"], "X\u{1F600}b\n"],
    ["emoji over plain text", ["ab\r\u{1F600}\n"], "\u{1F600}b\n"],
    ["erase to end after emojis", ["\u{1F600}\u{1F600}\u{1F600}\x1b[2G\x1b[K\n"], "\u{1F600}\n"],
    ["erase to start over an emoji", ["\u00e9\u{1F600}xyz\x1b[4G\x1b[1K\n"], "   yz\n"],
    ["forward after an emoji in another piece", ["\u{1F600}", "\x1b[3Cz\n"], "\u{1F600}   z\n"],
  ])("%s", (_name, pieces, want) => {
    expect(lines(pieces)).toBe(want);
  });

  it("stamps each line with the arrival of its first character", () => {
    let t = new Date(2026, 0, 2, 3, 4, 5);
    const b = new LogLineBuilder(true, () => t);
    expect(b.push("ab")).toBe("");
    t = new Date(2026, 0, 2, 3, 4, 9);
    expect(b.push("c\n\n")).toBe("[2026-01-02 03:04:05] abc\n[2026-01-02 03:04:09] \n");
  });
});

describe("log names and header", () => {
  it("writes local times", () => {
    const d = new Date(2026, 8, 7, 6, 5, 4);
    expect(formatFileTime(d)).toBe("2026-09-07_06-05-04");
    expect(plainLogHeader("me@host:2222", d)).toBe("Quenvel session log: me@host:2222\nStarted 2026-09-07 06:05:04\n\n");
  });
});
