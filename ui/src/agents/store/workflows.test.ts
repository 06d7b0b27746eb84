import { beforeEach, describe, expect, it, vi } from "vitest";

let desktop = true;
const calls: Array<{ command: string; args: unknown }> = [];
let answer: unknown = null;

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => desktop,
  invokeCommand: async (command: string, args: unknown) => {
    calls.push({ command, args });
    if (answer instanceof Error) throw answer;
    return answer;
  },
}));

const { runWorkflow, runWorkflowOk, WORKFLOWS_DESKTOP_ONLY } = await import("./workflows");

beforeEach(() => {
  desktop = true;
  calls.length = 0;
  answer = { code: 0, stdout: "out\n", stderr: "", truncated: false };
});

describe("runWorkflow", () => {
  it("runs the script with its arguments and a minute by default", async () => {
    expect(await runWorkflow("s1", "echo \"$1\"", ["a b"])).toEqual(answer);
    await runWorkflow("s1", "true", [], 5);
    expect(calls).toEqual([
      { command: "workflow_exec", args: { sessionId: "s1", script: "echo \"$1\"", args: ["a b"], timeoutSecs: 60 } },
      { command: "workflow_exec", args: { sessionId: "s1", script: "true", args: [], timeoutSecs: 5 } },
    ]);
  });

  it("runs nothing outside the desktop app", async () => {
    desktop = false;
    await expect(runWorkflow("s1", "true", [])).rejects.toThrow(WORKFLOWS_DESKTOP_ONLY);
    await expect(runWorkflowOk("s1", "true", [])).rejects.toThrow(
      "Agent workflows run commands on your hosts from the Quenvel desktop app only.",
    );
    expect(calls).toEqual([]);
  });
});

describe("runWorkflowOk", () => {
  it("answers standard output, or fails with the readable line", async () => {
    expect(await runWorkflowOk("s1", "x", [])).toBe("out\n");
    answer = { code: 128, stdout: "", stderr: "warning: x\nfatal: not a git repository (or any of the parent directories): .git\n", truncated: false };
    await expect(runWorkflowOk("s1", "git status", [])).rejects.toThrow("fatal: not a git repository (or any of the parent directories): .git");
    answer = { code: null, stdout: "", stderr: "", truncated: false };
    await expect(runWorkflowOk("s1", "x", [])).rejects.toThrow("The command failed (exit status unknown)");
  });

  it("passes the core's own failures on", async () => {
    answer = new Error("The remote command timed out");
    await expect(runWorkflowOk("s1", "sleep 99", [], 1)).rejects.toThrow("The remote command timed out");
  });
});
