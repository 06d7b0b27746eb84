// The session's current notice over its terminal; a click dismisses it.
import { dismissSessionNotice, useSessionNotices } from "../store/sessionNotices";

export function SessionNoticeBar({ sessionId }: { sessionId: string }) {
  const notice = useSessionNotices((s) => s.notices[sessionId]);
  if (!notice) return null;
  return (
    <button
      type="button"
      role="status"
      data-session-notice={notice.tone ?? "info"}
      className={
        "absolute bottom-3 left-1/2 z-30 -translate-x-1/2 rounded-md border border-line px-3 py-1.5 text-xs shadow-md " +
        (notice.tone === "error" ? "bg-danger text-canvas" : "bg-surface text-fg")
      }
      onClick={() => dismissSessionNotice(sessionId)}
    >
      {notice.text}
    </button>
  );
}
