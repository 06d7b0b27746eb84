// Shows one session's widget: moves its container in, keeps it fitted while the pane resizes,
// and holds its find bar and its notices.
import { useEffect, useRef } from "react";
import { attachTerminal, detachTerminal, focusTerminal, refitTerminal } from "../widget/registry";
import { FindBar } from "./FindBar";
import { SessionNoticeBar } from "./SessionNoticeBar";
import { linkProfilesToStore } from "./profileLink";

export function TerminalPane({ sessionId }: { sessionId: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    linkProfilesToStore();
    const el = ref.current;
    if (!el) return;
    attachTerminal(sessionId, el);
    focusTerminal(sessionId);
    let ro: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      ro = new ResizeObserver(() => refitTerminal(sessionId));
      ro.observe(el);
    }
    return () => {
      ro?.disconnect();
      detachTerminal(sessionId, el);
    };
  }, [sessionId]);
  return (
    <div className="relative h-full w-full">
      <div ref={ref} className="h-full w-full bg-terminal p-1" data-terminal-pane={sessionId} />
      <FindBar sessionId={sessionId} />
      <SessionNoticeBar sessionId={sessionId} />
    </div>
  );
}
