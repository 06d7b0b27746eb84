import { afterEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { PromptTracker, type CommandDone } from "./promptTracker";
import { deliverOutput } from "../output/channel";

const made: { term: Terminal; tracker: PromptTracker }[] = [];
afterEach(() =>
  made.splice(0).forEach(({ term, tracker }) => {
    tracker.dispose();
    term.dispose();
  }),
);

function make(id: string) {
  const term = new Terminal({ cols: 40, rows: 10, allowProposedApi: true });
  const tracker = new PromptTracker(id, term);
  made.push({ term, tracker });
  const done: CommandDone[] = [];
  tracker.onCommandDone((d) => done.push(d));
  // Output reaches the tracker as the session's chunks and the widget as written text.
  const output = (text: string) =>
    new Promise<void>((r) => {
      deliverOutput(id, text);
      term.write(text, r);
    });
  return { term, tracker, done, output };
}

describe("the prompt tracker", () => {
  it("follows OSC 133 marks: the prompt, the typed command and its result", async () => {
    const { term, tracker, done, output } = make("pt-marks");
    await output("\x1b]7;file://h/tmp/a%20b\x07qv$ \x1b]133;B\x07ls nope");
    expect([tracker.state, tracker.hasShellIntegration(), tracker.cwd()]).toEqual(["prompt", true, "/tmp/a b"]);
    expect(tracker.readInput()).toEqual({ text: "ls nope", right: "", cursor: 7 });
    term.input("\r");
    await output("\r\n");
    expect(tracker.isRunning()).toBe(true);
    await output("\x1b]133;C\x07ls: cannot access 'nope': No such file or directory\r\n\x1b]133;D;2\x07");
    expect(done).toEqual([{ command: "ls nope", exitCode: 2, output: "ls: cannot access 'nope': No such file or directory", failed: true }]);
    expect(tracker.state).toBe("unknown");
  });

  it("without marks, finds the prompt once the output is quiet and judges by the output", async () => {
    const { term, tracker, done, output } = make("pt-guess");
    await output("user@h:~$ ");
    await vi.waitFor(() => expect(tracker.state).toBe("prompt"));
    expect(tracker.promptText()).toBe("user@h:~$ ");
    await output("foo");
    term.input("\r");
    await output("\r\nsh: 1: foo: not found\r\nuser@h:~$ ");
    await vi.waitFor(() => expect(done).toHaveLength(1));
    // The output runs up to the prompt that ended it.
    expect(done[0]).toEqual({ command: "foo", exitCode: null, output: "sh: 1: foo: not found\nuser@h:~$", failed: true });
    expect(tracker.hasShellIntegration()).toBe(false);
  });

  it("reads the command once the Enter is echoed, when the rest of the line has arrived", async () => {
    const { term, tracker, done, output } = make("pt-late");
    await output("$ \x1b]133;B\x07gi");
    term.input("t status\r");
    await output("t status\r\n");
    await output("fatal: not a git repository\r\n\x1b]133;D;128\x07$ \x1b]133;B\x07");
    expect(done.map((d) => [d.command, d.exitCode])).toEqual([["git status", 128]]);
    expect(tracker.state).toBe("prompt");
  });

  it("starts no command on Enter at an empty prompt, so a kept status ends nothing", async () => {
    const { term, tracker, done, output } = make("pt-empty");
    await output("$ \x1b]133;B\x07");
    term.input("\r");
    await output("\r\n");
    expect(tracker.state).toBe("prompt");
    await output("\x1b]133;D;1\x07$ \x1b]133;B\x07");
    expect(done).toEqual([]);
  });
});
