import { describe, expect, it } from "vitest";
import { folderRule, guessCommand, markLook, parseExitStatus, parseOsc1337, parseOsc133, parseOsc633, parseOsc7, type ShellMark } from "./shellMarks";

describe("command marks", () => {
  const long = "/" + "a".repeat(4_096);
  it.each<[string, (d: string) => ShellMark | null, string, ShellMark | null]>([
    ["133 A", parseOsc133, "A", { kind: "A" }],
    ["133 C with options", parseOsc133, "C;cl=m", { kind: "C" }],
    ["133 D with a status", parseOsc133, "D;0", { kind: "D", exitCode: 0 }],
    ["133 D without one", parseOsc133, "D", { kind: "D", exitCode: null }],
    ["133 D of 11 digits", parseOsc133, "D;99999999999", { kind: "D", exitCode: null }],
    ["133 unknown kind", parseOsc133, "Z", null],
    ["133 oversized", parseOsc133, "A;" + "x".repeat(8_192), null],
    ["633 B", parseOsc633, "B", { kind: "B" }],
    ["633 D", parseOsc633, "D;-1;x", { kind: "D", exitCode: -1 }],
    ["633 E unescaped", parseOsc633, "E;ls\\x20-la;nonce", { kind: "E", command: "ls -la" }],
    ["633 E backslash and controls", parseOsc633, "E;a\\\\b\\x07\\x09c", { kind: "E", command: "a\\b\tc" }],
    ["633 E empty", parseOsc633, "E;", null],
    ["633 E too long", parseOsc633, "E;" + "x".repeat(4_097), null],
    ["633 P folder", parseOsc633, "P;Cwd=/home/u", { kind: "cwd", path: "/home/u" }],
    ["633 P other property", parseOsc633, "P;IsWindows=True", null],
    ["7 Windows path", parseOsc7, "file://host/C:/Users/u", { kind: "cwd", path: "C:/Users/u" }],
    ["7 percent-decoded", parseOsc7, "file://host/tmp/a%20b", { kind: "cwd", path: "/tmp/a b" }],
    ["7 bad escape left as is", parseOsc7, "file://h/tmp/100%", { kind: "cwd", path: "/tmp/100%" }],
    ["7 kitty form", parseOsc7, "kitty-shell-cwd://h/srv", { kind: "cwd", path: "/srv" }],
    ["7 other scheme", parseOsc7, "http://h/srv", null],
    ["7 folder too long", parseOsc7, "file://h" + long, null],
    ["1337 folder", parseOsc1337, "CurrentDir=/var/log", { kind: "cwd", path: "/var/log" }],
    ["1337 relative", parseOsc1337, "CurrentDir=relative", null],
    ["1337 not a folder", parseOsc1337, "SetMark", null],
  ])("%s", (_n, parse, data, want) => {
    expect(parse(data)).toEqual(want);
  });

  it.each([
    ["/usr/share", "/usr/share"],
    ["/C:\\Users", "C:\\Users"],
    ["D:/x", "D:/x"],
    ["", null],
    ["relative", null],
    ["/tmp/a\x1bb", null],
    ["/C:", "/C:"],
  ])("folder %j", (path, want) => {
    expect(folderRule(path)).toBe(want);
  });

  it.each([
    ["2147483647", 2_147_483_647],
    ["-2147483648", -2_147_483_648],
    ["2147483648", null],
    ["-2147483649", null],
    ["1.5", null],
    ["+3", null],
    ["", null],
  ])("exit status %j", (text, want) => {
    expect(parseExitStatus(text)).toBe(want);
  });

  it.each([
    [{ finished: false, exitCode: null, guessed: false, command: "make" }, "#58a6ff", "make\nRunning"],
    [{ finished: true, exitCode: 0, guessed: false }, "#3fb950", "Succeeded"],
    [{ finished: true, exitCode: 3, guessed: false, command: "(exit 3)" }, "#f85149", "(exit 3)\nFailed (exit 3)"],
    [{ finished: true, exitCode: null, guessed: false }, "#8b949e", "Finished"],
    [{ finished: false, exitCode: null, guessed: true, command: "ls" }, "#8b949e", "ls\nRunning"],
  ])("mark of %j", (r, colour, tooltip) => {
    expect(markLook(r)).toEqual({ colour, tooltip });
  });

  it.each([
    ["user@h:~$ ls -la", { inputAt: 10, command: "ls -la" }],
    ["root@h:/# make > out", { inputAt: 10, command: "make > out" }],
    ["❯ git status", { inputAt: 2, command: "git status" }],
    ["user@h:~$ ", null],
    ["no prompt here", null],
    ["x".repeat(121) + "$ ls", null],
    ["x".repeat(120) + "$ ls", { inputAt: 122, command: "ls" }],
    ["$ " + "y".repeat(4_000), null],
  ])("guess %#", (line, want) => {
    expect(guessCommand(line)).toEqual(want);
  });
});
