// Shows one session's widget: moves its container in, keeps it fitted while the pane resizes,
// zooms it with Ctrl and the wheel, and holds its find bar.
import { useEffect, useRef } from "react";
import { attachTerminal, detachTerminal, focusTerminal, refitTerminal } from "../widget/registry";
import { FindBar } from "./FindBar";
import { linkProfilesToStore } from "./profileLink";
import { attachWheelZoom } from "../widget/zoom";

export function TerminalPane({ sessionId }: { sessionId: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    linkProfilesToStore();
    const el = ref.current;
    if (!el) return;
    attachTerminal(sessionId, el);
    focusTerminal(sessionId);
    const stopZoom = attachWheelZoom(sessionId, el);
    let ro: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      ro = new ResizeObserver(() => refitTerminal(sessionId));
      ro.observe(el);
    }
    return () => {
      ro?.disconnect();
      stopZoom();
      detachTerminal(sessionId, el);
    };
  }, [sessionId]);
  return (
    <div className="relative h-full w-full">
      <div ref={ref} className="h-full w-full bg-terminal p-1" data-terminal-pane={sessionId} />
      <FindBar sessionId={sessionId} />
    </div>
  );
}
