// The session's current notice over its terminal; a click dismisses it.
import { dismissSessionNotice, useSessionNotices } from "../store/sessionNotices";

export function SessionNoticeBar({ sessionId }: { sessionId: string }) {
  const notice = useSessionNotices((s) => s.notices[sessionId]);
  if (!notice) return null;
  return (
    <button
      type="button"
      role="status"
      data-session-notice=""
      className="absolute top-2 left-1/2 z-30 -translate-x-1/2 rounded-md border border-line bg-surface px-3 py-1.5 text-xs text-fg shadow-md"
      onClick={() => dismissSessionNotice(sessionId)}
    >
      {notice.text}
    </button>
  );
}
