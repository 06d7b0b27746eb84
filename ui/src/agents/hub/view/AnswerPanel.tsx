// The answer panel: the question an agent waits on with numbered buttons, a text area for an
// answer or a message, and Stop; everything goes through the record's controller.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Button, Kbd, Textarea, cn } from "../../../kit/ui";
import type { AgentRecord } from "../../model/records";
import { controllerFor } from "../../store/records";
import { answerPlaceholder, digitOption, primaryOption, showsTextArea } from "../model/answer";
import { errorText, isTextOrTerminal } from "./common";

export const CANNOT_ANSWER = "This agent cannot be answered from here. Use its terminal.";

export interface AnswerPanelHandle {
  focus(): void;
}

interface Props {
  record: AgentRecord;
  size?: "normal" | "large";
  // Number keys answer from anywhere on the page while this is shown (the dashboard).
  globalKeys?: boolean;
}

export const AnswerPanel = forwardRef<AnswerPanelHandle, Props>(function AnswerPanel({ record, size = "normal", globalKeys }, ref) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  const prompt = record.prompt;

  useImperativeHandle(ref, () => ({ focus: () => (first.current ?? area.current)?.focus() }), []);

  const act = async (fn: (c: NonNullable<ReturnType<typeof controllerFor>>) => Promise<void>, clear = false) => {
    const c = controllerFor(record.sessionId);
    if (!c) {
      setError(CANNOT_ANSWER);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await fn(c);
      if (clear) setText("");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const choose = (optionId: string) => prompt && void act((c) => c.respond(record.sessionId, prompt.id, { optionId }));
  const send = () => {
    const t = text;
    if (!t.trim()) return;
    void act((c) => (prompt ? c.respond(record.sessionId, prompt.id, { text: t }) : c.sendMessage(record.sessionId, t)), true);
  };

  const latest = useRef({ choose, prompt, busy });
  latest.current = { choose, prompt, busy };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { prompt, busy, choose } = latest.current;
      if (busy || e.defaultPrevented) return;
      if (!globalKeys && !(e.target instanceof Node && root.current?.contains(e.target))) return;
      const id = digitOption(e, prompt, isTextOrTerminal(e.target));
      if (!id) return;
      e.preventDefault();
      choose(id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [globalKeys]);

  const onAreaKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  const primary = prompt ? primaryOption(prompt) : -1;
  const large = size === "large";
  return (
    <div ref={root} data-answer-panel={record.sessionId} className={cn("flex flex-col gap-2", large && "gap-3")}>
      {prompt && (
        <>
          <div className={cn("text-fg", large ? "text-base font-medium" : "text-sm")}>{prompt.text}</div>
          {prompt.detail && <pre className="max-h-40 overflow-auto whitespace-pre-wrap rounded bg-canvas p-2 font-mono text-xs text-muted">{prompt.detail}</pre>}
          <div className="flex flex-wrap gap-2">
            {prompt.options.slice(0, 9).map((o, i) => (
              <Button
                key={o.id}
                ref={i === 0 ? first : undefined}
                size={large ? "md" : "sm"}
                variant={i === primary ? "primary" : "secondary"}
                title={"Press " + (i + 1)}
                disabled={busy}
                onClick={() => choose(o.id)}
              >
                <Kbd>{i + 1}</Kbd> {o.label}
              </Button>
            ))}
          </div>
        </>
      )}
      {showsTextArea(record) && (
        <div className="flex flex-col gap-1">
          <div className="flex items-end gap-2">
            <Textarea
              ref={area}
              rows={large ? 3 : 2}
              className="flex-1"
              placeholder={answerPlaceholder(record)}
              value={text}
              disabled={busy}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={onAreaKey}
            />
            <Button size="sm" variant="primary" disabled={busy || !text.trim()} onClick={send}>
              Send
            </Button>
            {!prompt && record.status === "working" && (
              <Button size="sm" title="Stop the current task (Esc in the agent)" disabled={busy} onClick={() => void act((c) => (c.interrupt ? c.interrupt(record.sessionId) : Promise.resolve()))}>
                Stop
              </Button>
            )}
          </div>
          <div className="text-[11px] text-subtle">
            <Kbd>Enter</Kbd> sends · <Kbd>Shift</Kbd> <Kbd>Enter</Kbd> new line
          </div>
        </div>
      )}
      {error && <div className="text-xs text-danger">{error}</div>}
    </div>
  );
});
