// Short notices shown over a session's terminal: one per session, a new one replacing the old,
// each gone after a while or when clicked.
import { create } from "zustand";
import { NOTICE_MS } from "../model/shellMarks";

export type NoticeTone = "info" | "success" | "error";

export interface SessionNotice {
  text: string;
  serial: number;
  tone?: NoticeTone;
}

interface NoticeState {
  notices: Record<string, SessionNotice>;
}

export const useSessionNotices = create<NoticeState>(() => ({ notices: {} }));

const timers = new Map<string, ReturnType<typeof setTimeout>>();
let serial = 0;

export function dismissSessionNotice(sessionId: string, only?: number): void {
  const now = useSessionNotices.getState().notices[sessionId];
  if (!now || (only !== undefined && now.serial !== only)) return;
  clearTimeout(timers.get(sessionId));
  timers.delete(sessionId);
  const notices = { ...useSessionNotices.getState().notices };
  delete notices[sessionId];
  useSessionNotices.setState({ notices });
}

export function showSessionNotice(sessionId: string, text: string, ms = NOTICE_MS, tone: NoticeTone = "info"): void {
  clearTimeout(timers.get(sessionId));
  const n: SessionNotice = { text, serial: ++serial, tone };
  useSessionNotices.setState({ notices: { ...useSessionNotices.getState().notices, [sessionId]: n } });
  timers.set(sessionId, setTimeout(() => dismissSessionNotice(sessionId, n.serial), ms));
}
