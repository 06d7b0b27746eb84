// What dictation puts over a terminal pane and at the bottom of the window: the status pill
// (recording, transcribing or a notice) and the microphone button.
import { Mic, Square, X } from "lucide-react";
import { Button, Kbd, Spinner, cn } from "../../kit/ui";
import { useTerminalStore } from "../../terminal/store";
import { shortcutKeys } from "../../shell/store/shortcuts";
import { openSettingsSection } from "../../shell/store/settingsNav";
import { zuzizPanel } from "../../copilot/store/zuzizStore";
import { LEVEL_STEPS, NOTICE_ACTION_LABELS, formatElapsed, sameTarget, type DictationNotice, type DictationTarget } from "../model/dictation";
import { dispatchDictation, pressMic, showNotice, useDictationStore } from "../store/dictation";

const keepFocus = (e: { preventDefault: () => void }) => e.preventDefault();

export function runNoticeAction(notice: DictationNotice): void {
  showNotice(null);
  if (notice.action === "open-keys") zuzizPanel.getState().setSettingsModalOpen(true);
  else if (notice.action === "open-settings") openSettingsSection("voice-dictation-settings");
  else if (notice.action === "download-model" && notice.target) useDictationStore.setState({ setup: { target: notice.target } });
}

function NoticeBody({ notice }: { notice: DictationNotice }) {
  return (
    <>
      <span role="alert" className="min-w-0 flex-1 text-danger">
        {notice.message}
      </span>
      {notice.action && (
        <Button size="sm" variant="secondary" onClick={() => runNoticeAction(notice)}>
          {NOTICE_ACTION_LABELS[notice.action]}
        </Button>
      )}
      <Button size="sm" variant="ghost" onClick={() => showNotice(null)}>
        Dismiss
      </Button>
    </>
  );
}

export function DictationPill({ target }: { target: DictationTarget }) {
  const phase = useDictationStore((s) => s.phase);
  const busy = useDictationStore((s) => sameTarget(s.target, target));
  const level = useDictationStore((s) => s.level);
  const elapsed = useDictationStore((s) => s.elapsedMs);
  const notice = useDictationStore((s) => (s.notice && sameTarget(s.notice.target, target) ? s.notice : null));
  const recording = busy && phase === "recording";
  const transcribing = busy && phase === "transcribing";
  if (!recording && !transcribing && !notice) return null;
  return (
    <div
      data-dictation-pill=""
      onMouseDown={keepFocus}
      className="flex max-w-[min(36rem,90%)] items-center gap-2 rounded-full border border-line bg-elevated px-3 py-1 text-xs text-fg shadow-md"
    >
      {recording ? (
        <>
          <span className="size-2 animate-pulse rounded-full bg-danger" aria-hidden="true" />
          <span>Recording</span>
          <span className="flex h-3 items-end gap-0.5" aria-hidden="true" data-level={level.toFixed(2)}>
            {LEVEL_STEPS.map((step, i) => (
              <span
                key={step}
                data-lit={level >= step ? "" : undefined}
                className={cn("w-0.5 rounded-sm", level >= step ? "bg-danger" : "bg-line-strong")}
                style={{ height: 40 + i * 15 + "%" }}
              />
            ))}
          </span>
          <span className="font-mono tabular-nums">{formatElapsed(elapsed)}</span>
          <span className="hidden text-muted sm:inline">
            <Kbd>Enter</Kbd>
            {" to insert · "}
            <Kbd>Esc</Kbd>
            {" to cancel"}
          </span>
          <button type="button" aria-label="Cancel dictation (Esc)" title="Cancel dictation (Esc)" onClick={() => dispatchDictation({ type: "escape" }, target)}>
            <X className="size-3.5" />
          </button>
        </>
      ) : transcribing ? (
        <>
          <Spinner className="size-3.5" />
          <span>Transcribing…</span>
          <button type="button" aria-label="Cancel (Esc)" title="Cancel (Esc)" onClick={() => dispatchDictation({ type: "escape" }, target)}>
            <X className="size-3.5" />
          </button>
        </>
      ) : (
        notice && <NoticeBody notice={notice} />
      )}
    </div>
  );
}

export function MicButton({ target, className }: { target: DictationTarget; className?: string }) {
  const phase = useDictationStore((s) => s.phase);
  const mine = useDictationStore((s) => sameTarget(s.target, target));
  const settings = useTerminalStore((s) => s.settings);
  const recording = mine && phase === "recording";
  const otherBusy = phase !== "idle" && !mine;
  const keys = shortcutKeys("dictation", settings);
  const label = recording ? "Stop and insert (Enter)" : "Dictate" + (keys ? " (" + keys.join("+") + ")" : "");
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={recording}
      disabled={otherBusy}
      onMouseDown={keepFocus}
      onClick={() => pressMic(target)}
      className={cn(
        "flex size-7 items-center justify-center rounded-full border border-line bg-elevated text-fg shadow-sm disabled:cursor-not-allowed disabled:opacity-40",
        recording && "border-danger bg-danger text-white",
        className,
      )}
    >
      {recording ? <Square className="size-3" /> : <Mic className="size-3.5" />}
    </button>
  );
}

export function TerminalDictation({ sessionId }: { sessionId: string }) {
  const target: DictationTarget = { kind: "terminal", sessionId };
  const lively = useDictationStore(
    (s) => (s.phase !== "idle" && sameTarget(s.target, target)) || (s.notice !== null && sameTarget(s.notice.target, target)),
  );
  return (
    <div data-dictation-overlay={sessionId} className="pointer-events-none absolute right-3 bottom-3 z-20 flex items-center gap-2">
      <div className="pointer-events-auto">
        <DictationPill target={target} />
      </div>
      <MicButton
        target={target}
        className={cn("pointer-events-auto transition-opacity", !lively && "opacity-50 hover:opacity-100 focus-visible:opacity-100")}
      />
    </div>
  );
}

export function DictationToast() {
  const notice = useDictationStore((s) => (s.notice && !s.notice.target ? s.notice : null));
  if (!notice) return null;
  return (
    <div
      data-dictation-toast=""
      onMouseDown={keepFocus}
      className="fixed bottom-6 left-1/2 z-50 flex -translate-x-1/2 items-center gap-2 rounded-full border border-line bg-elevated px-3 py-1.5 text-xs shadow-lg"
    >
      <Mic className="size-3.5 text-muted" aria-hidden="true" />
      <NoticeBody notice={notice} />
    </div>
  );
}
