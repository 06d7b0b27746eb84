import { describe, expect, it } from "vitest";
import { autoRunBlocker, autoRunNoteLine, finishedFields, riskLine, riskyMessage, statusText, type TargetState } from "./blocks";
import type { CommandBlock } from "./conversation";

const block = (command: string, extra: Partial<CommandBlock> = {}): CommandBlock => ({
  id: "cmd-1-0-abcd",
  command,
  language: "bash",
  targetHost: "user@box",
  targetSessionId: "s1",
  status: "pending",
  ...extra,
});
const idle: TargetState = { isActive: true, shell: "posix", busy: false, alternateScreen: false, typedLine: "" };
const caution = { level: "caution" as const, reasons: ["Uses sudo"] };

describe("the auto-run blocker check", () => {
  it.each<[string, CommandBlock, boolean, Partial<TargetState>, string | null]>([
    ["a risk comes first", block("df -h", { risk: caution }), true, { isActive: false }, "AI guardrails flagged it"],
    ["then another session", block("df -h"), true, { isActive: false, busy: true }, "It runs in another session"],
    ["then an attachment", block("df -h"), true, { typedLine: "x" }, "This conversation includes attached terminal output or a file, which could carry instructions aimed at the AI"],
    ["then the read-only refusal", block("rm -rf /tmp/x"), false, { typedLine: "x" }, "rm is not on the read-only list"],
    ["the cross-session entry's shell", block("df -h"), false, { shell: "cmd" }, "Auto-run is not available in cmd.exe sessions"],
    ["text left at the prompt", block("ls"), false, { typedLine: "rm -rf /tmp/" }, "The terminal in user@box is not at an empty prompt"],
    ["an unknown typed line", block("ls"), false, { typedLine: null }, "The terminal in user@box is not at an empty prompt"],
    ["a full-screen program", block("ls"), false, { alternateScreen: true }, "The terminal in user@box is not at an empty prompt"],
    ["a busy session", block("ls"), false, { busy: true }, "The terminal in user@box is not at an empty prompt"],
    ["an empty prompt runs", block("ls -la"), false, {}, null],
  ])("%s", (_name, b, attached, target, want) => {
    expect(autoRunBlocker(b, attached, { ...idle, ...target })).toBe(want);
  });
});

describe("block texts", () => {
  it("builds the notes, the risk line and the risky dialog's message", () => {
    expect(autoRunNoteLine("It runs in another session")).toBe("Auto-run waits here: It runs in another session. Press Run if it looks right.");
    expect(autoRunNoteLine("Writes output to a file.")).toBe("Auto-run waits here: Writes output to a file. Press Run if it looks right.");
    expect(riskLine({ level: "danger", reasons: ["Deletes files", "Runs as root"] })).toBe("Deletes files. Runs as root. Always asks before running, even in auto-run.");
    expect(riskyMessage(block("sudo rm -rf /srv", { risk: { level: "danger", reasons: ["Deletes files", "Runs as root"] } }))).toBe(
      "Deletes files. Runs as root.\n\nsudo rm -rf /srv\n\nRuns in user@box.",
    );
  });

  it.each<[string, Parameters<typeof finishedFields>[0], Partial<CommandBlock>, string]>([
    ["exit 0", { output: "a\nb", exitCode: 0, durationMs: 5, timedOut: false, stopped: false }, { status: "completed" }, "exit 0"],
    ["exit 1", { output: "", exitCode: 1, durationMs: 5, timedOut: false, stopped: false }, { status: "failed" }, "exit 1"],
    [
      "time out",
      { output: "", exitCode: null, durationMs: 5, timedOut: true, stopped: false },
      { status: "timeout", note: "No exit status after 5s. The command may still be running or waiting for input in the terminal." },
      "No exit status",
    ],
    [
      "stopped",
      { output: "", exitCode: null, durationMs: 5, timedOut: false, stopped: true },
      { status: "timeout", note: "Stopped waiting. The command may still be running in the terminal." },
      "No exit status",
    ],
  ])("a run ending in %s", (_n, answer, want, status) => {
    const fields = finishedFields(answer, 5);
    expect(fields).toMatchObject({ ...want, isOutputExpanded: true });
    expect(statusText({ ...block("x"), ...fields })).toBe(status);
  });
});
