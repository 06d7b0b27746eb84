// The conversation of the Viruz store: one turn at a time, each reply's proposed commands as
// pending blocks with their audit lines, and the saved chats.
import { invokeCommand } from "../../bridge/bridge";
import { appendAuditEntry } from "../../logs/store/logging";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { describeSession, getSessionShell } from "../../terminal/store/commandRunner";
import { saveTextFile } from "../../hosts/import/store/files";
import {
  GREETING,
  ONLY_ATTACHMENT_TEXT,
  blockId,
  buildHistory,
  cleanMessages,
  loadTasks,
  newTaskId,
  taskTitle,
  transcriptFileName,
  withSavedTask,
  type CommandBlock,
  type ZuzizAttachment,
  type ZuzizMessage,
} from "../model/conversation";
import { isProviderLimit } from "../model/limits";
import { providerRow } from "../model/providers";
import type { ProposedCommand, TurnTarget } from "../model/reply";
import { generateReply, modelNameOf } from "./engine";
import { reportLimit } from "./usageLimits";
import { autoRunReply } from "./blocks";
import { currentCrossSessionList, isAcrossSessionsOn } from "./crossSession";
import { crossSessionNote, fenceTarget, type CrossSessionEntry } from "../model/crossSession";
import { guardCommandRisk, guardRedact } from "./guard";
import { zuzizPanel, type ZuzizState } from "./zuzizStore";

const IMAGE_FAMILIES = new Set(["anthropic", "openai", "gemini", "xai"]);
export const NO_SESSION_TARGET = "no open session";

const get = () => zuzizPanel.getState();
const set = (patch: Partial<ZuzizState>) => zuzizPanel.setState(patch);
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function turnTarget(): TurnTarget | null {
  const t = useTerminalStore.getState();
  const s = t.activeSessionId ? t.sessions[t.activeSessionId] : undefined;
  if (!s) return null;
  return { sessionId: s.id, label: describeSession(s), shell: getSessionShell(s) };
}

function updateMessage(id: string, patch: Partial<ZuzizMessage>): void {
  set({ messages: get().messages.map((m) => (m.id === id ? { ...m, ...patch } : m)) });
}

// `across`: the turn's cross-session list, when it was sent with one; each command then runs
// where its fence target points.
export function makeBlocks(
  commands: readonly ProposedCommand[],
  replyMs: number,
  active: TurnTarget | null,
  across: readonly CrossSessionEntry[] | null = null,
): CommandBlock[] {
  return commands.map((c, i) => {
    const target = across ? fenceTarget(c.target, across, active) : active;
    const b: CommandBlock = {
      id: blockId(replyMs, i),
      command: c.command,
      language: c.language,
      targetHost: target?.label ?? NO_SESSION_TARGET,
      status: "pending",
    };
    if (target) b.targetSessionId = target.sessionId;
    if (across) b.crossSession = true;
    const risk = guardCommandRisk(c.command);
    if (risk) b.risk = risk;
    return b;
  });
}

async function readImage(path: string): Promise<string | null> {
  try {
    return await invokeCommand<string>("web_preview_read_image", { path });
  } catch (e) {
    console.warn("Could not read the attached image:", e);
    return null;
  }
}

// `resent`: the turn is the automatic resend after a limit reset. A limit it meets again starts
// with its resend off, so a provider that keeps refusing gets one resend per message, not one a
// second.
async function runTurn(messages: ZuzizMessage[], resent = false): Promise<void> {
  const state = get();
  const row = providerRow(state.selectedModel);
  const target = turnTarget();
  const across = isAcrossSessionsOn() ? currentCrossSessionList() : null;
  const now = Date.now();

  const history = buildHistory(messages);
  let lastCount = 0;
  const redacted = history.map((h, i) => {
    const r = guardRedact(h.content);
    if (i === history.length - 1) lastCount = r.count;
    return { ...h, content: r.text };
  });
  const lastUser = [...messages].reverse().find((m) => m.role === "user");
  const withCount = messages.map((m) => {
    if (m !== lastUser) return m;
    const { redactedCount: _old, ...rest } = m;
    return lastCount > 0 ? { ...rest, redactedCount: lastCount } : rest;
  });

  const replyId = "msg-agent-" + now;
  const reply: ZuzizMessage = { id: replyId, role: "assistant", content: "", timestamp: now, commands: [], isStreaming: true, modelName: modelNameOf(row, state.providerKeys) };
  const controller = new AbortController();
  set({ messages: [...withCount, reply], isGenerating: true, activeAbortController: controller });

  try {
    const image = lastUser?.attachment?.image;
    if (image && IMAGE_FAMILIES.has(row.provider) && redacted.length > 0) {
      const data = await readImage(image.path);
      if (data) redacted[redacted.length - 1] = { ...redacted[redacted.length - 1], images: [{ mimeType: image.mimeType, data }] };
    }
    if (controller.signal.aborted) throw new DOMException("Stopped", "AbortError");
    const answer = await generateReply(row, get().providerKeys, redacted, target, controller.signal, get().isVaultLocked, {
      source: "zuziz",
      host: target?.label,
      chatId: get().currentTaskId,
    }, across && across.length > 0 ? crossSessionNote(across) : undefined);
    if (controller.signal.aborted) throw new DOMException("Stopped", "AbortError");
    const blocks = makeBlocks(answer.commands, now, target, across);
    updateMessage(replyId, { content: answer.content, commands: blocks, tokens: answer.tokens, isStreaming: false });
    for (const b of blocks) void appendAuditEntry("proposed", b);
    saveCurrentChat();
    if (blocks.length > 0 && get().executionMode === "auto" && target) await autoRunReply(replyId, controller.signal);
  } catch (e) {
    const aborted = controller.signal.aborted;
    const limited = !aborted && isProviderLimit(e);
    if (limited) reportLimit({ source: "zuziz", label: e.provider, resetAt: e.resetAt, message: e.message }, { retryOff: resent });
    updateMessage(replyId, {
      content: aborted ? "*Stopped.*" : "**Error:** " + message(e),
      ...(aborted ? {} : { isError: true }),
      ...(limited ? { rateLimited: true } : {}),
    });
  } finally {
    updateMessage(replyId, { isStreaming: false });
    if (get().activeAbortController === controller) set({ isGenerating: false, activeAbortController: null });
  }
}

export function sendMessage(text: string, attachment?: ZuzizAttachment): Promise<void> {
  const trimmed = text.trim();
  if (get().isGenerating || (!trimmed && !attachment)) return Promise.resolve();
  const now = Date.now();
  const user: ZuzizMessage = { id: "msg-user-" + now, role: "user", content: trimmed || ONLY_ATTACHMENT_TEXT, timestamp: now };
  if (attachment) user.attachment = attachment;
  return runTurn([...get().messages, user]);
}

export function retryLastMessage(resent = false): Promise<void> {
  if (get().isGenerating) return Promise.resolve();
  const messages = get().messages;
  let last = -1;
  messages.forEach((m, i) => {
    if (m.role === "user") last = i;
  });
  if (last < 0) return Promise.resolve();
  return runTurn(messages.slice(0, last + 1), resent);
}

// The limit store's resend at a reset.
export function resendAfterLimit(): void {
  void retryLastMessage(true);
}

export function stopGeneration(): void {
  get().activeAbortController?.abort();
  set({ isGenerating: false, activeAbortController: null });
}

// ---- saved chats ----

export function saveCurrentChat(): void {
  const { messages, currentTaskId, taskHistory } = get();
  if (!messages.some((m) => m.role === "user")) return;
  const existing = taskHistory.find((t) => t.id === currentTaskId)?.title;
  const task = { id: currentTaskId, title: taskTitle(existing, messages), timestamp: Date.now(), messages: cleanMessages(messages) };
  const list = withSavedTask(taskHistory, task);
  set({ taskHistory: list });
  persistence.update({ copilotHistory: list });
}

export function clearConversation(): void {
  stopGeneration();
  saveCurrentChat();
  set({ messages: [GREETING], currentTaskId: newTaskId() });
}

export function loadHistoryTask(id: string): void {
  if (get().isGenerating) return;
  const task = get().taskHistory.find((t) => t.id === id);
  if (!task) return;
  saveCurrentChat();
  set({ messages: [GREETING, ...task.messages], currentTaskId: task.id });
}

export function exportConversation(now = new Date()): Promise<string | null> {
  const text = JSON.stringify(cleanMessages(get().messages), null, 2);
  return saveTextFile("Export chat", transcriptFileName(now), text, "application/json");
}

export function loadSavedChats(stored: unknown): void {
  set({ taskHistory: loadTasks(stored) });
}
