import { describe, expect, it } from "vitest";
import { decodeHistoryFile, historyFileName, historyFileText, parseHistoryText, unmetafy } from "./historyImport";

describe("parseHistoryText", () => {
  it.each([
    ["a JSON list of strings and objects", '[" ls -la ", {"command": "git status"}, {"cmd": "x"}, 3, ""]', "", "json", ["ls -la", "git status"]],
    ["JSON that does not parse reads as lines", "[not json]", "", "plain", ["[not json]"]],
    ["fish with escapes", "- cmd: echo a\\nb\n  when: 1\n- cmd:  ls \\\\x\n", "", "fish", ["echo a\nb", "ls \\x"]],
    ["zsh extended with a continued command", ": 1700000000:0;ls\n: 1700000001:2;for x in 1; do\\\necho $x; done\n", "", "zsh", ["ls", "for x in 1; do\necho $x; done"]],
    ["zsh lines without stamps", ": 1:0;ls\npwd\n", "", "zsh", ["ls", "pwd"]],
    ["bash with timestamps", "#1700000000\nls\n#1700000001\n  cd /tmp  \n", "", "bash", ["ls", "cd /tmp"]],
    ["PowerShell by its file name, a backtick continuing", "dir\nGet-Thing `\n  -Name x\n", "ConsoleHost_history.txt", "powershell", ["dir", "Get-Thing \n  -Name x"]],
    ["PowerShell by verb-noun lines", "Get-ChildItem\ncd x\nSet-Location y\n", "", "powershell", ["Get-ChildItem", "cd x", "Set-Location y"]],
    ["verb-noun lines under 30% are plain", "Get-ChildItem\nSet-Location y\na\nb\nc\nd\ne\n", "", "plain", ["Get-ChildItem", "Set-Location y", "a", "b", "c", "d", "e"]],
    ["content before the file name", ": 1:0;ls\n", ".bash_history", "zsh", ["ls"]],
    ["the file name when content says nothing", "ls\n", "my.zsh_history", "zsh", ["ls"]],
    ["fish by name", "ls\n", "fish_history", "fish", []],
    ["plain with CR LF", "ls\r\n\r\n  pwd \r\n", "", "plain", ["ls", "pwd"]],
    ["control characters drop the command", "ok\nrm x\rls\necho \x1b[201~x\nbell\x07\nc1\x9b\ntab\tkept\n", "", "plain", ["ok", "tab\tkept"]],
  ])("%s", (_what, text, name, format, commands) => {
    const r = parseHistoryText(text, true, name);
    expect(r.detectedFormat).toBe(format);
    expect(r.commands).toEqual(commands);
  });

  it("treats a blank text as no commands in the plain format", () => {
    expect(parseHistoryText("  \n\n", true)).toEqual({ commands: [], totalCommands: 0, uniqueCommands: 0, detectedFormat: "plain" });
  });

  it.each([
    [true, ["ls", "cd"], 4, 2],
    [false, ["ls", "cd", "ls"], 4, 3],
  ])("with Remove duplicates %s, ls ls cd ls gives %j", (dedupe, commands, total, unique) => {
    expect(parseHistoryText("ls\nls\ncd\nls\n", dedupe)).toEqual({ commands, totalCommands: total, uniqueCommands: unique, detectedFormat: "plain" });
  });
});

describe("decodeHistoryFile", () => {
  const bytes = (...parts: (string | number[])[]) => new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...new TextEncoder().encode(p)] : p)));

  it("undoes zsh's metafied bytes: → is E2 86 92, written E2 83 A6 83 B2", () => {
    const file = bytes(": 1:0;echo ", [0xe2, 0x83, 0xa6, 0x83, 0xb2], "\n");
    expect(decodeHistoryFile(file, "x")).toBe(": 1:0;echo →\n");
  });

  it("keeps a lone 0x83 at the end", () => {
    expect([...unmetafy(new Uint8Array([0x41, 0x83]))]).toEqual([0x41, 0x83]);
  });

  it("leaves other text alone, 0x83 pairs included", () => {
    const text = "echo \u00c3\u00a3 →\n";
    expect(decodeHistoryFile(new TextEncoder().encode(text), ".bash_history")).toBe(text);
  });

  it("reads a file named like zsh's by its name", () => {
    expect(decodeHistoryFile(bytes("echo ", [0xe2, 0x83, 0xa6, 0x83, 0xb2], "\n"), ".zsh_history")).toBe("echo →\n");
  });
});

describe("the exported file", () => {
  it.each([
    ["web-1", "web-1_history.txt"],
    ["deploy@db 2", "deploy_db_2_history.txt"],
    ["naïve_prod", "naïve_prod_history.txt"],
  ])("of %s is named %s", (name, file) => expect(historyFileName(name)).toBe(file));

  it("has a line per command and a final line break", () => {
    expect(historyFileText(["ls", "cd /"])).toBe("ls\ncd /\n");
  });
});
