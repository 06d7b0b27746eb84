// Shows one session's widget: moves its container in, keeps it fitted while the pane resizes
// (once per frame), and holds what lies over it: find bar, notices, the link menu, the
// right-click menu, the drop target for uploads and the extra keys of touch screens.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { attachTerminal, detachTerminal, focusTerminal, refitTerminal } from "../widget/registry";
import { FindBar } from "./FindBar";
import { SessionNoticeBar } from "./SessionNoticeBar";
import { linkProfilesToStore } from "./profileLink";
import { LinkMenu } from "../links/view/LinkMenu";
import { TerminalContextMenu, type TerminalMenuState } from "./TerminalContextMenu";
import { hasSelection, mouseTracking } from "./clipboard";
import { hasCommandAt, rowAtClientY } from "../store/shellIntegration";
import { clipboardImageName, fileItem, uploadDropped, uploadItems } from "./uploads";
import { ExtraKeys } from "./ExtraKeys";
import { ClipboardRequest } from "./ClipboardRequest";
import { TransferPanel } from "../transfers/view/TransferPanel";
import { SmartInputOverlay } from "../../smartinput/view/SmartInputOverlay";
import { useTerminalStore } from "../store";
import { isModalOpen } from "../../shell/store/shortcuts";
import { useServiceEnabled } from "../../shell/store/services";
import { TerminalDictation } from "../../dictation/view/DictationOverlay";
import { toggleVoiceCommands } from "../../dictation/view/VoiceCommands";
import { useVoiceStore } from "../../dictation/store/voiceCommands";
import { StructuredModeOverlay } from "../../agents/acp/view/StructuredModeOverlay";
import { TerminalLimitWatch } from "../../copilot/view/LimitBanner";

// Runs `fn` in a task of its own after the next frame, or after 100 ms where no frame comes (a
// hidden window draws none); returns what cancels it.
function laterThanNextFrame(fn: () => void): () => void {
  let done = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  const frame = typeof requestAnimationFrame !== "undefined" ? requestAnimationFrame(() => (timer = setTimeout(run, 0))) : 0;
  const fallback = setTimeout(run, 100);
  return () => {
    done = true;
    if (frame) cancelAnimationFrame(frame);
    if (timer) clearTimeout(timer);
    clearTimeout(fallback);
  };
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

export function TerminalPane({ sessionId }: { sessionId: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<TerminalMenuState | null>(null);
  const [dragging, setDragging] = useState(false);
  const active = useTerminalStore((s) => s.activeSessionId === sessionId);
  const dictationOn = useServiceEnabled("voice-dictation");
  const voiceListening = useVoiceStore((s) => s.isListening);
  useEffect(() => {
    linkProfilesToStore();
    const el = ref.current;
    if (!el) return;
    // A pane that opens behind a dialog leaves the keyboard in the dialog, and opens its terminal
    // once the dialog has drawn: opening one measures text with many forced layouts, each over a
    // page that the dialog's first frame has left to lay out, and the dialog would wait for them.
    const attach = () => attachTerminal(sessionId, el);
    const afterFrame = isModalOpen() ? laterThanNextFrame(attach) : null;
    if (!afterFrame) {
      attach();
      focusTerminal(sessionId);
    }
    let ro: ResizeObserver | null = null;
    let frame = 0;
    if (typeof ResizeObserver !== "undefined") {
      ro = new ResizeObserver(() => {
        if (frame) return;
        frame = requestAnimationFrame(() => {
          frame = 0;
          refitTerminal(sessionId);
        });
      });
      ro.observe(el);
    }
    return () => {
      ro?.disconnect();
      if (frame) cancelAnimationFrame(frame);
      afterFrame?.();
      detachTerminal(sessionId, el);
    };
  }, [sessionId]);
  return (
    <div className="flex h-full w-full flex-col">
      <div
        className="relative min-h-0 flex-1"
        onContextMenu={(e) => {
          e.preventDefault();
          // A program that tracks the mouse gets the right click; Shift asks for the menu.
          if (mouseTracking(sessionId) && !e.shiftKey) return;
          const row = rowAtClientY(sessionId, e.clientY);
          setMenu({ x: e.clientX, y: e.clientY, selected: hasSelection(sessionId), commandRow: row !== null && hasCommandAt(sessionId, row) ? row : null });
        }}
        onDragOver={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          setDragging(true);
        }}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
        }}
        onDrop={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          setDragging(false);
          void uploadDropped(sessionId, e.dataTransfer);
        }}
        onPasteCapture={(e) => {
          const image = Array.from(e.clipboardData?.items ?? []).find((i) => i.kind === "file" && i.type.startsWith("image/"));
          const file = image?.getAsFile();
          if (!file) return;
          e.preventDefault();
          e.stopPropagation();
          void uploadItems(sessionId, [fileItem(file, clipboardImageName(new Date(), file.type))]);
        }}
      >
        <div ref={ref} className="h-full w-full bg-terminal p-1" data-terminal-pane={sessionId} />
        <FindBar sessionId={sessionId} />
        <SessionNoticeBar sessionId={sessionId} />
        <LinkMenu sessionId={sessionId} />
        <ClipboardRequest sessionId={sessionId} />
        <TransferPanel sessionId={sessionId} />
        <SmartInputOverlay sessionId={sessionId} />
        <TerminalLimitWatch sessionId={sessionId} />
        {dictationOn && <TerminalDictation sessionId={sessionId} />}
        {dragging && (
          <div data-drop-target="" className="pointer-events-none absolute inset-2 z-30 flex flex-col items-center justify-center gap-1 rounded-md border-2 border-dashed border-line-strong bg-overlay/80 text-fg">
            <span className="text-sm font-medium">Drop to upload</span>
            <span className="text-xs text-muted">You'll choose the destination folder next</span>
          </div>
        )}
        {menu && <TerminalContextMenu sessionId={sessionId} menu={menu} onClose={() => setMenu(null)} />}
        <StructuredModeOverlay sessionId={sessionId} />
      </div>
      {active && <ExtraKeys voice={{ listening: voiceListening, toggle: toggleVoiceCommands }} />}
    </div>
  );
}
