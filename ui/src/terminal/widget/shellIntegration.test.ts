import { afterEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { MAX_RECORDS, ShellIntegration } from "./shellIntegration";

const terms: Terminal[] = [];
afterEach(() => terms.splice(0).forEach((t) => t.dispose()));

function make(rows = 10, scrollback = 1_000) {
  const term = new Terminal({ cols: 40, rows, scrollback, allowProposedApi: true });
  terms.push(term);
  const si = new ShellIntegration(term);
  const write = (text: string) => new Promise<void>((r) => term.write(text, r));
  return { term, si, write };
}

const osc = (body: string) => "\x1b]" + body + "\x07";
// One command as a shell with marks prints it: prompt, typed input, output, end.
const command = (input: string, output: string, status: number | null) =>
  osc("133;A") + "$ " + osc("133;B") + input + "\r\n" + osc("133;C") + output + osc(status === null ? "133;D" : "133;D;" + status);

describe("shell integration", () => {
  it("reads commands, their status and output from the marks", async () => {
    const { si, write } = make();
    await write(command("printf 'a\\nb\\nc\\n'", "a\r\nb\r\nc\r\n", 0) + command("true", "", 0) + command("(exit 3)", "", 3) + osc("133;A") + "$ ");
    const [three, nothing, failed, prompt] = si.records;
    expect(si.records).toHaveLength(4);
    expect([three.command, three.exitCode, three.finished]).toEqual(["printf 'a\\nb\\nc\\n'", 0, true]);
    expect(si.outputOf(three)).toBe("a\nb\nc");
    expect(si.outputOf(nothing)).toBe("");
    expect([failed.command, failed.exitCode]).toEqual(["(exit 3)", 3]);
    expect(prompt.finished).toBe(false);
    expect(si.lastWithOutput()).toBe(failed);
    expect(si.integrated).toBe(true);
  });

  it("takes a command line from OSC 633 E and output that ends mid-row", async () => {
    const { si, write } = make();
    await write(osc("633;A") + "> " + osc("633;B") + "x\r\n" + osc("633;E;ls\\x20-la") + osc("633;C") + "abc" + osc("633;D;1"));
    expect(si.records[0].command).toBe("ls -la");
    expect(si.outputOf(si.records[0])).toBe("abc");
  });

  it("ignores marks on the alternate screen but keeps the folder", async () => {
    const { si, write } = make();
    await write("\x1b[?1049h" + command("ls", "x\r\n", 0) + osc("7;file://h/srv/www") + "\x1b[?1049l");
    expect(si.records).toHaveLength(0);
    expect(si.integrated).toBe(false);
    expect(si.cwd).toBe("/srv/www");
  });

  it("drops a prompt that never ran and a record with neither output nor command", async () => {
    const { si, write } = make();
    await write(osc("133;A") + "$ " + osc("133;A") + "$ " + osc("133;D;0"));
    expect(si.records).toHaveLength(0);
  });

  it("keeps 2,000 records, the oldest going with its mark", async () => {
    const { si, write } = make(10, 10_000);
    await write(command("first", "", 0));
    const first = si.records[0];
    expect(first.decoration?.isDisposed).toBe(false);
    await write(Array.from({ length: MAX_RECORDS }, (_, i) => command("c" + i, "", 0)).join(""));
    expect(si.records).toHaveLength(MAX_RECORDS);
    expect(si.records[0].command).toBe("c0");
    expect(first.decoration).toBeUndefined();
    expect(first.start.isDisposed).toBe(true);
  });

  it("forgets a record whose prompt left the scroll-back", async () => {
    const { si, write } = make(5, 10);
    await write(command("old", "", 0));
    await write("\r\n".repeat(40));
    expect(si.records).toHaveLength(0);
  });

  it("guesses commands from prompts while the shell sends no marks", async () => {
    const { term, si, write } = make();
    await write("user@h:~$ ls");
    term.input("\r");
    await write("\r\na\r\nb\r\nuser@h:~$ ");
    expect(si.records).toHaveLength(1);
    const [r] = si.records;
    expect([r.guessed, r.command, r.inputCol]).toEqual([true, "ls", 10]);
    expect(si.lastWithOutput()).toBe(r);
    expect(si.outputOf(r)).toBe("a\nb");
  });

  it("jumps between command starts and says when it took the key", async () => {
    const { term, si, write } = make(5);
    await write(Array.from({ length: 6 }, (_, i) => command("c" + i, "1\r\n2\r\n", 0)).join("") + osc("133;A") + "$ ");
    const starts = si.records.map((r) => r.start.line);
    const b = () => term.buffer.active;
    // A row near the end cannot come to the top: the view stops at the bottom.
    const top = (row: number) => Math.min(row, b().baseY);
    expect(si.jump(-1)).toBe(true);
    expect(b().viewportY).toBe(top(starts[5]));
    expect(si.jump(-1)).toBe(true);
    expect(b().viewportY).toBe(top(starts[4]));
    expect(si.jump(1)).toBe(true);
    expect(b().viewportY).toBe(top(starts[5]));
    term.scrollToTop();
    expect(si.jump(-1)).toBe(true);
    expect(b().viewportY).toBe(0);
    expect(si.jump(1)).toBe(true);
    expect(b().viewportY).toBe(starts[1]);
    await write("\x1b[?1049h");
    expect(si.jump(1)).toBe(false);
  });
});
