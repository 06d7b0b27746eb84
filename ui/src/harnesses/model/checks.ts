// A check run's results, how each status reads, and the line that sums a run up.
import type { HarnessCommand } from "./manifest";

export type CheckStatus = "pending" | "running" | "pass" | "fail" | "unknown" | "stopped" | "skipped";

export interface CheckResult {
  name: string;
  command: string;
  status: CheckStatus;
  exitCode: number | null;
  reason?: string;
}

export interface CheckRun {
  harnessId: string;
  running: boolean;
  results: CheckResult[];
}

export const CHECK_LIMIT_MS = 1_800_000;

export const CHECK_LABELS: Record<CheckStatus, string> = {
  pending: "Waiting",
  running: "Running",
  pass: "Passed",
  fail: "Failed",
  unknown: "Sent, result unknown",
  stopped: "Not waited for",
  skipped: "Skipped",
};

export const checkTone = (s: CheckStatus): "success" | "danger" | "neutral" => (s === "pass" ? "success" : s === "fail" ? "danger" : "neutral");

// What one finished command means. A result that cannot be read is never a failure.
export function checkOutcome(r: { exitCode: number | null; stopped: boolean } | null, runStopped: boolean): Pick<CheckResult, "status" | "exitCode"> {
  if (!r) return { status: runStopped ? "stopped" : "unknown", exitCode: null };
  if (r.stopped) return { status: "stopped", exitCode: null };
  if (r.exitCode === null) return { status: "unknown", exitCode: null };
  return r.exitCode === 0 ? { status: "pass", exitCode: 0 } : { status: "fail", exitCode: r.exitCode };
}

export function startingResults(checks: readonly HarnessCommand[], skipped: Readonly<Record<number, string>>): CheckResult[] {
  return checks.map((c, i) => ({ name: c.name, command: c.command, status: skipped[i] !== undefined ? "skipped" : "pending", exitCode: null, ...(skipped[i] !== undefined ? { reason: skipped[i] } : {}) }));
}

export function finishResults(results: readonly CheckResult[]): CheckResult[] {
  return results.map((r) => (r.status === "pending" || r.status === "running" ? { ...r, status: "stopped" } : r));
}

export function runSummary(results: readonly CheckResult[]): string {
  const counted = results.filter((r) => r.status !== "skipped");
  const passed = counted.filter((r) => r.status === "pass").length;
  const failed = counted.filter((r) => r.status === "fail").length;
  if (failed) return `${failed} failed`;
  if (passed === counted.length) return "All passed";
  if (counted.some((r) => r.status === "stopped")) return `Stopped, ${passed} of ${counted.length} passed`;
  return `${passed} of ${counted.length} passed`;
}

export const resultText = (r: CheckResult) => (r.status === "skipped" ? `Skipped: ${r.reason ?? ""}` : r.status === "fail" && r.exitCode !== null ? `${CHECK_LABELS.fail} (exit ${r.exitCode})` : CHECK_LABELS[r.status]);

export function runChecksTooltip(commands: readonly string[]): string {
  if (!commands.length) return "No check applies to this project yet";
  return `Runs ${commands.join(", then ")} in the terminal, in order`;
}

// The confirmation of a setup step or state-changing tool.
export function commandConfirm(name: string, description: string | undefined, folder: string, command: string) {
  const title = name.replace(/[.?]$/, "") + "?";
  const message = (description ? `${description}\n\n` : "") + `Runs in the terminal, in ${folder}:\n\n${command}`;
  return { title, message, type: "warning" as const, confirmText: "Run" };
}

export const TYPE_INTO_TITLE = "Type into this terminal?";
export const typeIntoMessage = (agentName: string | null) =>
  agentName
    ? `${agentName} is running in this terminal, so the command would be typed into it. Open a new terminal to the host to run checks, or continue anyway.`
    : "A full-screen program is running in this terminal, so the command would be typed into it.";
