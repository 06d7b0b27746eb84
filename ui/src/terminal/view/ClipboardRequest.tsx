// The question over a terminal whose program asked to copy text to the clipboard.
import { Button } from "../../kit/ui";
import { decideClipboardRequest, useClipboardRequests } from "../store/clipboardRequests";
import { ALWAYS_ALLOW_TIP, requestPreview, requestQuestion } from "../model/osc52";
import { focusTerminal } from "../widget/registry";

export function ClipboardRequest({ sessionId }: { sessionId: string }) {
  const text = useClipboardRequests((s) => s.pending[sessionId]);
  if (text === undefined) return null;
  // The button that had the keyboard goes with the question: the terminal takes it back.
  const decide = (allow: boolean, always = false) => {
    decideClipboardRequest(sessionId, allow, always);
    focusTerminal(sessionId);
  };
  return (
    <div
      role="alertdialog"
      aria-label="Clipboard request"
      data-clipboard-request={sessionId}
      className="absolute left-1/2 top-3 z-40 flex w-[min(32rem,calc(100%-1.5rem))] -translate-x-1/2 flex-col gap-2 rounded-md border border-line bg-surface p-3 text-sm text-fg shadow-lg"
    >
      <span>{requestQuestion(text.length)}</span>
      <code className="block max-h-16 overflow-hidden break-all rounded bg-canvas px-2 py-1 text-xs text-muted">{requestPreview(text)}</code>
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={() => decide(false)}>
          Ignore
        </Button>
        <Button size="sm" title={ALWAYS_ALLOW_TIP} onClick={() => decide(true, true)}>
          Always allow
        </Button>
        <Button size="sm" variant="primary" onClick={() => decide(true)}>
          Copy
        </Button>
      </div>
    </div>
  );
}
