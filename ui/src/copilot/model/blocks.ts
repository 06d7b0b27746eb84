// Rules of the proposed command blocks: which block auto-run may type by itself, the texts a
// block shows, and the result of a run.
import type { CommandBlock } from "./conversation";
import { readOnlyCheck } from "./readOnly";
import type { RiskAssessment } from "./commandRisk";

export const NO_TARGET_NOTE = "No terminal session was open when this was proposed. Open a session and ask again.";
export const STOPPED_NOTE = "Stopped waiting. The command may still be running in the terminal.";
export const RISK_ASKS = ". Always asks before running, even in auto-run.";
export const RISKY_TITLE = "Run risky command?";

export const closedNote = (targetHost: string) => `No open session matches ${targetHost} — that session has been closed.`;
export const timeoutNote = (seconds: number) =>
  `No exit status after ${Math.round(seconds)}s. The command may still be running or waiting for input in the terminal.`;
export const notAtPromptReason = (targetHost: string) => `The terminal in ${targetHost} is not at an empty prompt`;

export const riskReasons = (risk: RiskAssessment) => risk.reasons.join(". ");
export const riskLine = (risk: RiskAssessment) => riskReasons(risk) + RISK_ASKS;
export const autoRunNoteLine = (note: string) => "Auto-run waits here: " + note.replace(/\.$/, "") + ". Press Run if it looks right.";

export function riskyMessage(b: CommandBlock): string {
  return riskReasons(b.risk!) + ".\n\n" + b.command + "\n\nRuns in " + b.targetHost + ".";
}

// What auto-run knows of the block's target when it asks.
export interface TargetState {
  isActive: boolean;
  shell: string;
  busy: boolean;
  alternateScreen: boolean;
  // What the user has typed at the prompt; null when it is not known.
  typedLine: string | null;
}

// First match wins. The last check keeps a typed command from joining text left at the prompt
// or landing in a full-screen program.
export function autoRunBlocker(b: CommandBlock, chatHasAttachment: boolean, target: TargetState): string | null {
  if (b.risk) return "AI guardrails flagged it";
  if (!target.isActive) return "It runs in another session";
  if (chatHasAttachment) return "This conversation includes attached terminal output or a file, which could carry instructions aimed at the AI";
  const verdict = readOnlyCheck(b.command, target.shell);
  if (!verdict.allowed) return verdict.reason || "Not a read-only command";
  if (target.busy || target.alternateScreen || target.typedLine !== "") return notAtPromptReason(b.targetHost);
  return null;
}

export const canRun = (b: CommandBlock) => b.status === "pending" || b.status === "failed" || b.status === "timeout";

export interface RunAnswer {
  output: string;
  exitCode: number | null;
  durationMs: number;
  timedOut: boolean;
  stopped: boolean;
}

export function finishedFields(r: RunAnswer, limitSec: number): Partial<CommandBlock> {
  const status = r.exitCode === 0 ? "completed" : r.exitCode === null ? "timeout" : "failed";
  const out: Partial<CommandBlock> = { status, output: r.output, exitCode: r.exitCode, durationMs: r.durationMs, isOutputExpanded: true };
  if (r.stopped) out.note = STOPPED_NOTE;
  else if (r.timedOut) out.note = timeoutNote(limitSec);
  return out;
}

export function statusText(b: CommandBlock): string {
  switch (b.status) {
    case "running":
      return "Running";
    case "completed":
      return "exit 0";
    case "failed":
      return typeof b.exitCode === "number" ? "exit " + b.exitCode : "Not run";
    case "timeout":
      return "No exit status";
    case "skipped":
      return "Skipped";
    default:
      return "";
  }
}

export const CONFIRM_HINT = "Nothing runs until you press Run on a step";
export const AUTO_RUN_WARNING =
  "Read-only commands (ls, df, logs, git status...) are typed into your real terminal without review, including on production servers. Anything else, steps for other sessions and chats with attached terminal output or files still wait for you. Resets to asking when Quenvel restarts.";
