import { describe, expect, it } from "vitest";
import { cleanSaveName, detectTrzsz, detectZmodem, endText, numberedName, progressText, unusableNameNotice, type TerminalTransfer } from "./transfer";

describe("spotting a transfer in the output", () => {
  it.each([
    ["rz waiting\r\n**\x18B0100000023be50\r\x8a\x11", { protocol: "zmodem", index: 12, direction: "send", header: "**\x18B0100000023be50\r\n" }],
    ["**\x18B00000000000000\r\x8a", { protocol: "zmodem", index: 0, direction: "receive", header: "**\x18B00000000000000\r\n" }],
    ["**\x18B0200000000000000", null],
    ["**\x18B00000000000ABC", null],
    ["**B00000000000000", null],
  ])("ZMODEM %#", (text, want) => expect(detectZmodem(text)).toEqual(want));

  it.each([
    ["x::TRZSZ:TRANSFER:R:1.1.6:1702345678901\r\n", { protocol: "trzsz", index: 1, mode: "R" }],
    ["::TRZSZ:TRANSFER:D:1.1.6\r\n", { protocol: "trzsz", index: 0, mode: "D" }],
    ["::TRZSZ:TRANSFER:S:10.2.30:123", { protocol: "trzsz", index: 0, mode: "S" }],
    ["::TRZSZ:TRANSFER:X:1.1.6", null],
    ["::TRZSZ:TRANSFER:R:1.1", null],
  ])("trzsz %#", (text, want) => expect(detectTrzsz(text)).toEqual(want));
});

describe("names of received files", () => {
  it.each([
    ["../../etc/passwd", "passwd"],
    ["C:\\Users\\me\\a.txt", "a.txt"],
    ["a:b?.txt", "a_b_.txt"],
    ['q"<x>|*\u0007\uFDD0', "q__x_____"],
    ["  name. . ", "name"],
    ["con.txt", "_con.txt"],
    ["LPT1", "_LPT1"],
    ["com0.txt", "com0.txt"],
    ["...", ""],
    ["///", ""],
    ["a".repeat(300), "a".repeat(200)],
    ["é".repeat(150), "é".repeat(100)],
    ["€".repeat(67) + "b", "€".repeat(66)],
  ])("%s", (given, want) => expect(cleanSaveName(given)).toBe(want));

  it.each([
    ["report.txt", 2, "report (2).txt"],
    ["archive.tar.gz", 1, "archive.tar (1).gz"],
    [".bashrc", 1, ".bashrc (1)"],
    ["README", 99, "README (99)"],
  ])("%s numbered %i", (name, n, want) => expect(numberedName(name, n)).toBe(want));

  it("names an unusable name as JSON, cut to 80 characters", () => {
    expect(unusableNameNotice('..')).toBe('Skipped a file with an unusable name: ".."');
    expect(unusableNameNotice(".".repeat(200)).length).toBe("Skipped a file with an unusable name: ".length + 80);
  });
});

describe("the panel's texts", () => {
  const base: TerminalTransfer = { id: 1, sessionId: "s", protocol: "zmodem", direction: "receive", stage: "running", filesDone: 0, bytes: 0 };
  it.each([
    [{}, { name: "Starting…", amount: "0 B", percent: null, count: "0 done" }],
    [
      { fileName: "a.bin", bytes: 1536, total: 5 * 1024 * 1024, saveDir: "/home/me" },
      { name: "a.bin", amount: "1.5 KB of 5.0 MB", percent: 0, count: "0 done · into /home/me" },
    ],
    [{ bytes: 700, total: 600, fileCount: 3, filesDone: 1 }, { name: "Starting…", amount: "700 B of 600 B", percent: 100, count: "1 of 3 files" }],
  ])("progress %#", (patch, want) => expect(progressText({ ...base, ...patch })).toEqual(want));

  it.each([
    [{ stage: "done", direction: "send", filesDone: 1 }, "Sent 1 file"],
    [{ stage: "done", direction: "receive", filesDone: 3 }, "Received 3 files"],
    [{ stage: "cancelled" }, "Transfer cancelled"],
    [{ stage: "failed", error: "The transfer stalled" }, "Transfer failed: The transfer stalled"],
  ] as const)("end %#", (patch, want) => expect(endText({ ...base, ...patch })).toBe(want));
});
