// Running the proposed command blocks in their terminals: Run, Skip, Stop waiting, the risk gate
// and the auto-run loop, each step with its audit line and the chat saved after it.
import { appendAuditEntry } from "../../logs/store/logging";
import { dialogs } from "../../shell/store/dialogs";
import { useTerminalStore } from "../../terminal/store";
import { executeSessionCommand, getSessionShell, resolveSession } from "../../terminal/store/commandRunner";
import { typedLineOf } from "../../terminal/store/tracking";
import { isAlternateScreen } from "../../terminal/widget/registry";
import {
  NO_TARGET_NOTE,
  RISKY_TITLE,
  autoRunBlocker,
  canRun,
  closedNote,
  finishedFields,
  riskyMessage,
  type TargetState,
} from "../model/blocks";
import type { CommandBlock } from "../model/conversation";
import { commandTimeoutSec } from "../model/providers";
import { saveCurrentChat } from "./conversation";
import { zuzizPanel } from "./zuzizStore";

const get = () => zuzizPanel.getState();
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const controllers = new Map<string, AbortController>();

function findBlock(messageId: string, blockId: string): CommandBlock | undefined {
  return get().messages.find((m) => m.id === messageId)?.commands?.find((b) => b.id === blockId);
}

function patchBlock(messageId: string, blockId: string, patch: Partial<CommandBlock>): CommandBlock | undefined {
  let updated: CommandBlock | undefined;
  zuzizPanel.setState({
    messages: get().messages.map((m) =>
      m.id !== messageId || !m.commands
        ? m
        : {
            ...m,
            commands: m.commands.map((b) => {
              if (b.id !== blockId) return b;
              updated = { ...b, ...patch };
              return updated;
            }),
          },
    ),
  });
  return updated;
}

function finish(messageId: string, blockId: string, patch: Partial<CommandBlock>): boolean {
  controllers.delete(blockId);
  const b = patchBlock(messageId, blockId, patch);
  if (b) void appendAuditEntry("finished", b);
  saveCurrentChat();
  return b?.status === "completed";
}

// Runs one block; true only when it exited with status 0.
export async function runBlock(messageId: string, blockId: string, mode: "auto" | "confirm", turnSignal?: AbortSignal): Promise<boolean> {
  const b = findBlock(messageId, blockId);
  if (!b || !canRun(b)) return false;
  const cleared = { output: undefined, exitCode: undefined, note: undefined, durationMs: undefined };
  if (!b.targetSessionId) return finish(messageId, blockId, { ...cleared, status: "failed", exitCode: null, note: NO_TARGET_NOTE, isOutputExpanded: true });
  if (resolveSession(b.targetSessionId)?.id !== b.targetSessionId)
    return finish(messageId, blockId, { ...cleared, status: "failed", exitCode: null, note: closedNote(b.targetHost), isOutputExpanded: true });

  const controller = new AbortController();
  controllers.set(blockId, controller);
  const onTurnAbort = () => controller.abort();
  turnSignal?.addEventListener("abort", onTurnAbort);
  const running = patchBlock(messageId, blockId, { ...cleared, status: "running" });
  if (running) void appendAuditEntry("run", running, { mode });
  const limit = commandTimeoutSec(get().providerSettings);
  try {
    const r = await executeSessionCommand(b.targetSessionId, b.command, { timeoutMs: limit * 1000, signal: controller.signal });
    return finish(messageId, blockId, finishedFields(r, limit));
  } catch (e) {
    return finish(messageId, blockId, { status: "failed", output: undefined, exitCode: null, note: message(e), isOutputExpanded: true });
  } finally {
    turnSignal?.removeEventListener("abort", onTurnAbort);
  }
}

const lockedByAutoRun = () => get().isGenerating && get().executionMode === "auto";

// Run from the panel: a dangerous block asks first; declining leaves it pending.
export async function executePendingCommand(messageId: string, blockId: string): Promise<void> {
  if (lockedByAutoRun()) return;
  const b = findBlock(messageId, blockId);
  if (!b || !canRun(b)) return;
  if (b.risk?.level === "danger") {
    const ok = await dialogs.confirm({ title: RISKY_TITLE, message: riskyMessage(b), confirmText: "Run", isDestructive: true });
    if (!ok) return;
  }
  await runBlock(messageId, blockId, "confirm");
}

export function skipPendingCommand(messageId: string, blockId: string): void {
  if (lockedByAutoRun()) return;
  const b = findBlock(messageId, blockId);
  if (!b || b.status !== "pending") return;
  const skipped = patchBlock(messageId, blockId, { status: "skipped" });
  if (skipped) void appendAuditEntry("skipped", skipped);
  saveCurrentChat();
}

export function stopWaitingForCommand(blockId: string): void {
  controllers.get(blockId)?.abort();
}

export function toggleCommandOutput(messageId: string, blockId: string): void {
  const b = findBlock(messageId, blockId);
  if (b) patchBlock(messageId, blockId, { isOutputExpanded: !b.isOutputExpanded });
}

export function setExecutionMode(mode: "confirm" | "auto"): void {
  zuzizPanel.setState({ executionMode: mode });
}

function targetState(b: CommandBlock): TargetState {
  const t = useTerminalStore.getState();
  const id = b.targetSessionId ?? "";
  const s = t.sessions[id];
  const active = t.activeSessionId ? t.sessions[t.activeSessionId] : undefined;
  const shellOf = s ?? active;
  return {
    isActive: !!s && t.activeSessionId === id,
    shell: shellOf ? getSessionShell(shellOf) : "posix",
    busy: !!s && (s.isProcessing === true || (s.activeAgent !== undefined && s.activeAgent !== null)),
    alternateScreen: !!s && isAlternateScreen(id),
    typedLine: s ? typedLineOf(id) : null,
  };
}

// After a reply in the auto-run mode: read-only blocks for the active session run in order until
// the first blocker or the first run without exit status 0.
export async function autoRunReply(messageId: string, signal: AbortSignal): Promise<void> {
  const hasAttachment = get().messages.some((m) => m.role === "user" && !!m.attachment);
  const ids = (get().messages.find((m) => m.id === messageId)?.commands ?? []).map((b) => b.id);
  for (const id of ids) {
    if (signal.aborted) return;
    const b = findBlock(messageId, id);
    if (!b) return;
    const reason = autoRunBlocker(b, hasAttachment, targetState(b));
    if (reason) {
      if (!b.risk) {
        patchBlock(messageId, id, { autoRunNote: reason });
        saveCurrentChat();
      }
      return;
    }
    if (!(await runBlock(messageId, id, "auto", signal))) return;
  }
}
