// @vitest-environment jsdom
// The checks runner over a scripted command runner: order, stopping, limits and summaries.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { runSummary, type CheckResult } from "../model/checks";
import { setServiceEnabled } from "../../shell/store/services";
import { useDialogStore } from "../../shell/store/dialogs";
import type { Session } from "../../terminal/model/records";
import type { CommandResult } from "../../terminal/store/commandRunner";
import { useAgentStore } from "../../agents/store/records";
import { checkDeps, runChecks, stopWaiting, useHarnessPanel, type CheckItem } from "./panel";

const session = { id: "s1", hostId: "h", name: "web", status: "connected", protocol: "ssh" } as unknown as Session;
const r = (status: CheckResult["status"]): CheckResult => ({ name: "c", command: "c", status, exitCode: null });
const item = (name: string, command: string, extra: Partial<CheckItem> = {}): CheckItem => ({ name, command, skipped: null, ...extra });
const done = (exitCode: number | null, how: Partial<CommandResult> = {}): CommandResult => ({ sessionId: "s1", host: "web", command: "", output: "", exitCode, timedOut: false, stopped: false, durationMs: 1, ...how });

describe("summaries", () => {
  it.each([
    [["pass", "pass", "skipped"], "All passed"],
    [["pass", "fail", "fail"], "2 failed"],
    [["pass", "stopped", "stopped", "stopped"], "Stopped, 1 of 4 passed"],
    [["pass", "unknown"], "1 of 2 passed"],
    [["fail", "stopped"], "1 failed"],
  ] as const)("%j reads %s", (statuses, text) => {
    expect(runSummary(statuses.map(r))).toBe(text);
  });
});

describe("running checks", () => {
  const sent: string[] = [];
  let script: ((command: string, signal: AbortSignal) => Promise<CommandResult>)[] = [];
  const original = { ...checkDeps };
  beforeEach(() => {
    setServiceEnabled("stack-harnesses", true);
    sent.length = 0;
    checkDeps.execute = (_id, command, o = {}) => {
      sent.push(command);
      const next = script.shift();
      return next ? next(command, o.signal as AbortSignal) : Promise.resolve(done(0));
    };
  });
  afterEach(() => Object.assign(checkDeps, original));
  const results = () => useHarnessPanel.getState().checkRuns[`s1\n~/my app`];

  it("runs every check in order in the folder, also after a failure, and reads exit codes", async () => {
    script = [async () => done(2), async () => done(null, { timedOut: true }), async () => done(0)];
    await runChecks(session, "~/my app", "web", [item("Lint", "npm run lint"), item("Types", "tsc"), item("Skip", "x", { skipped: "needs x" }), item("Tests", "npm test")]);
    expect(sent).toEqual(["(cd ~/'my app' && npm run lint)", "(cd ~/'my app' && tsc)", "(cd ~/'my app' && npm test)"]);
    expect(results().results.map((x) => [x.status, x.exitCode])).toEqual([["fail", 2], ["unknown", null], ["skipped", null], ["pass", 0]]);
    expect(results().running).toBe(false);
  });

  it("stops waiting while the second of four runs", async () => {
    script = [
      async () => done(0),
      (_c, signal) => new Promise((ok) => signal.addEventListener("abort", () => ok(done(null, { stopped: true })))),
    ];
    const run = runChecks(session, "~/my app", "web", [item("A", "a"), item("B", "b"), item("C", "c"), item("D", "d")]);
    await expect.poll(() => results()?.results[1].status).toBe("running");
    stopWaiting("s1", "~/my app");
    await run;
    expect(results().results.map((x) => x.status)).toEqual(["pass", "stopped", "stopped", "stopped"]);
    expect(runSummary(results().results)).toBe("Stopped, 1 of 4 passed");
    expect(sent).toHaveLength(2);
  });

  it("asks once before a run that changes state, and runs nothing when declined", async () => {
    const checks = [item("Fix", "npm run fix", { changesState: true, description: "Formats the code." }), item("Again", "npm run fix", { changesState: true })];
    const run = runChecks(session, "~/app", "web", checks);
    await expect.poll(() => useDialogStore.getState().currentDialog?.title).toBe("Fix?");
    expect(useDialogStore.getState().currentDialog).toMatchObject({ message: "Formats the code.\n\nRuns in the terminal, in ~/app:\n\nnpm run fix", confirmText: "Run" });
    useDialogStore.getState().resolveDialog(false);
    await run;
    expect(sent).toEqual([]);
  });

  it.each([
    [false, []],
    [true, ["(cd ~/agent && a)"]],
  ])("asks before typing where an agent runs; answered %s", async (answer, typed) => {
    useAgentStore.setState({ records: { s1: { sessionId: "s1", kind: "claude", name: "Claude Code", status: "idle" } as never } });
    try {
      const run = runChecks(session, "~/agent", "web", [item("A", "a")]);
      await expect.poll(() => useDialogStore.getState().currentDialog?.title).toBe("Type into this terminal?");
      expect(useDialogStore.getState().currentDialog).toMatchObject({
        message: "Claude Code is running in this terminal, so the command would be typed into it. Open a new terminal to the host to run checks, or continue anyway.",
        confirmText: "Type anyway",
      });
      useDialogStore.getState().resolveDialog(answer);
      await run;
      expect(sent).toEqual(typed);
    } finally {
      useAgentStore.setState({ records: {} });
    }
  });

  it("does nothing while the service is off", async () => {
    setServiceEnabled("stack-harnesses", false);
    await runChecks(session, "~/off", "web", [item("A", "a")]);
    expect(sent).toEqual([]);
  });
});
