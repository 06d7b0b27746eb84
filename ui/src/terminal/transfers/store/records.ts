// The transfer running or ended in each session (one per session), the user's pending pick of
// files or a folder, and each running transfer's cancel action.
import { create } from "zustand";
import { showSessionNotice } from "../../store/sessionNotices";
import { DONE_NOTICE_MS, DONE_REMOVE_MS, doneText, type Stage, type TerminalTransfer } from "../model/transfer";

// Files to send (with their paths inside a chosen folder, when one was chosen), or the folder
// that receives files: a local path, or the browser's downloads outside the application.
export type Pick = { files: File[] } | { folder: string };

interface TransferState {
  transfers: Record<string, TerminalTransfer>;
  picking: Record<string, true>;
}

export const useTransfers = create<TransferState>(() => ({ transfers: {}, picking: {} }));

let nextId = 0;
const cancels = new Map<string, () => void>();
const picks = new Map<string, (pick: Pick | null) => void>();

export function transferOf(sessionId: string): TerminalTransfer | undefined {
  return useTransfers.getState().transfers[sessionId];
}

export function startRecord(fields: Omit<TerminalTransfer, "id" | "filesDone" | "bytes">, cancel: () => void): TerminalTransfer {
  const record: TerminalTransfer = { ...fields, id: ++nextId, filesDone: 0, bytes: 0 };
  useTransfers.setState((s) => ({ transfers: { ...s.transfers, [record.sessionId]: record } }));
  cancels.set(record.sessionId, cancel);
  return record;
}

// Changes the session's record only while it is still the given transfer.
export function updateRecord(t: TerminalTransfer, patch: Partial<TerminalTransfer> | ((now: TerminalTransfer) => Partial<TerminalTransfer>)): void {
  const now = transferOf(t.sessionId);
  if (!now || now.id !== t.id) return;
  const next = { ...now, ...(typeof patch === "function" ? patch(now) : patch) };
  useTransfers.setState((s) => ({ transfers: { ...s.transfers, [t.sessionId]: next } }));
}

export function removeRecord(sessionId: string, onlyId?: number): void {
  const now = transferOf(sessionId);
  if (!now || (onlyId !== undefined && now.id !== onlyId)) return;
  const transfers = { ...useTransfers.getState().transfers };
  delete transfers[sessionId];
  useTransfers.setState({ transfers });
  cancels.delete(sessionId);
}

export function finishRecord(t: TerminalTransfer, stage: Stage, error?: string): void {
  const now = transferOf(t.sessionId);
  if (!now || now.id !== t.id) return;
  cancels.delete(t.sessionId);
  updateRecord(t, error === undefined ? { stage } : { stage, error });
  if (stage !== "done") return;
  showSessionNotice(t.sessionId, doneText(transferOf(t.sessionId)!), DONE_NOTICE_MS, "success");
  setTimeout(() => removeRecord(t.sessionId, t.id), DONE_REMOVE_MS);
}

// Asks the panel for files or a folder; asking again answers the earlier question with nothing.
export function askPick(sessionId: string): Promise<Pick | null> {
  picks.get(sessionId)?.(null);
  return new Promise((resolve) => {
    const done = (pick: Pick | null) => {
      if (picks.get(sessionId) !== done) return;
      picks.delete(sessionId);
      const picking = { ...useTransfers.getState().picking };
      delete picking[sessionId];
      useTransfers.setState({ picking });
      resolve(pick);
    };
    picks.set(sessionId, done);
    useTransfers.setState((s) => ({ picking: { ...s.picking, [sessionId]: true } }));
  });
}

export function answerPick(sessionId: string, pick: Pick | null): void {
  picks.get(sessionId)?.(pick);
}

export const pickWaiting = (sessionId: string): boolean => picks.has(sessionId);

export function cancelTransfer(sessionId: string): void {
  if (picks.has(sessionId)) return answerPick(sessionId, null);
  cancels.get(sessionId)?.();
}
