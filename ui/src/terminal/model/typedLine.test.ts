import { describe, expect, it } from "vitest";
import { feedTypedLine, tmuxStart, type TypedLine } from "./typedLine";
import { prefixKeys, shellQuoted, tmuxQuoted, newSessionName, attachedAfterScan } from "./tmux";
import { pastePreview, pastedLines, withSticky } from "./pasteInput";

// Feeds the pieces in turn, as separate sends, and answers every command recorded.
function typed(pieces: string[], output = "$ "): { commands: string[]; line: TypedLine } {
  let line: TypedLine = "";
  const commands: string[] = [];
  for (const p of pieces) {
    const r = feedTypedLine(line, p, () => output);
    line = r.line;
    commands.push(...r.commands);
  }
  return { commands, line };
}

describe("the typed line", () => {
  it.each([
    ["a correction with Backspace", ["ls -l", "\x7f", "a", "\r"], "$ ", ["ls -a"]],
    ["a correction with BS", ["pwdd\b\n"], "$ ", ["pwd"]],
    ["a password after its prompt", ["hunter2", "\r"], "[sudo] password for me:  ", []],
    ["a key passphrase prompt", ["secret\r"], "Enter passphrase for key '/k': ", []],
    ["a prompt that is not at the end", ["ls\r"], "Password: ok\n$ ", ["ls"]],
    ["Up then Enter", ["\x1b[A", "\r"], "$ ", []],
    ["an SS3 cursor key", ["\x1bOA\r"], "$ ", []],
    ["Tab completion", ["git ch\t", "eckout\r"], "$ ", []],
    ["Ctrl-C clears", ["rm -rf x\x03", "ls\r"], "$ ", ["ls"]],
    ["Ctrl-U clears an unknown line", ["\x1b[D\x15", "id\r"], "$ ", ["id"]],
    ["blank lines", ["   \r", "\r"], "$ ", []],
    ["trimmed, several in one send", ["  a  \rb\r"], "$ ", ["a", "b"]],
  ])("%s", (_what, pieces, output, commands) => {
    expect(typed(pieces, output).commands).toEqual(commands);
  });

  it("stays unknown after Backspace", () => {
    expect(typed(["\x1b[C", "\x7f"]).line).toBeNull();
  });
});

describe("tmux starts", () => {
  it.each([
    ["tmux", { name: null }],
    ["exec tmux -L work new -s build", { name: "build" }],
    ["tmux -f ~/.tmux.conf attach -t 'main'", { name: "main" }],
    ['tmux -2 -u a -t "dev"', { name: "dev" }],
    ["tmux new-session -d", { name: null }],
    ["tmux attach-session", { name: null }],
    ["tmux att -t x", { name: "x" }],
    ["tmux ls", null],
    ["tmux kill-server", null],
    ["tmuxinator start", null],
    ["echo tmux new", null],
    ["exec tmux -S /tmp/sock", { name: null }],
  ])("%s", (command, start) => {
    expect(tmuxStart(command)).toEqual(start);
  });
});

describe("tmux keys and names", () => {
  it.each([
    ["C-b", "\x02"],
    ["C-a", "\x01"],
    ["C-Space", "\0"],
    ["c-space", "\0"],
    ["C-@", "\0"],
    ["C-]", "\x1d"],
    ["C-_", "\x1f"],
    ["M-x", "\x1bx"],
    ["`", "`"],
    ["C-F1", ""],
    ["F12", ""],
    [null, "\x02"],
  ])("prefix %s", (prefix, keys) => {
    expect(prefixKeys(prefix)).toBe(keys);
  });

  // Host-given names never leave their quotes.
  it.each([
    ["plain", '"plain"', "'plain'"],
    ['a"b', '"a\\"b"', "'a\"b'"],
    ["$(reboot)", '"\\$(reboot)"', "'$(reboot)'"],
    ["back\\slash", '"back\\\\slash"', "'back\\slash'"],
    ["it's; rm -rf ~", '"it\'s; rm -rf ~"', "'it'\\''s; rm -rf ~'"],
  ])("quotes %s", (name, forTmux, forShell) => {
    expect(tmuxQuoted(name)).toBe(forTmux);
    expect(shellQuoted(name)).toBe(forShell);
  });

  it("makes new names safe for tmux targets", () => {
    expect(newSessionName("  web:1.2 ")).toBe("web_1_2");
    expect(newSessionName(undefined)).toBe("");
  });

  it("keeps the known attached session while listed, else takes the latest attached", () => {
    const s = (name: string, attachedClients: number, lastAttached: number) => ({ name, windows: 1, created: "", isAttached: attachedClients > 0, attachedClients, lastAttached });
    const listed = [s("a", 1, 10), s("b", 2, 30), s("c", 0, 99)];
    expect(attachedAfterScan("c", false, listed)).toBe("c");
    expect(attachedAfterScan("gone", true, listed)).toBe("b");
    expect(attachedAfterScan("gone", false, listed)).toBeNull();
  });
});

describe("input rules", () => {
  it.each([
    ["ctrl", "c", "\x03"],
    ["ctrl", "[", "\x1b"],
    ["ctrl", " ", "\0"],
    ["ctrl", "1", "1"],
    ["alt", "f", "\x1bf"],
    ["ctrl", "ab", null],
    [null, "a", null],
  ] as const)("sticky %s + %j", (mod, data, out) => {
    expect(withSticky(mod, data)).toBe(out);
  });

  it.each([
    ["one\n", 1],
    ["one\r\ntwo\r\n", 2],
    ["a\rb\nc", 3],
    ["\x1b[200~x\ny\x1b[201~", 2],
    ["\x1b[200~x\n\x1b[201~", 1],
    ["\n\n", 2],
  ])("counts the lines of %j", (data, n) => {
    expect(pastedLines(data).length).toBe(n);
  });

  it("shows five lines cut to width, then how many more", () => {
    const long = "x".repeat(81);
    expect(pastePreview([long, "", "c", "d", "e", "f"])).toEqual(["x".repeat(79) + "…", " ", "c", "d", "e", "and 1 more line"]);
    expect(pastePreview(["a", "b", "c", "d", "e", "f", "g"]).at(-1)).toBe("and 2 more lines");
    expect(pastePreview(["x".repeat(80)])).toEqual(["x".repeat(80)]);
  });
});
