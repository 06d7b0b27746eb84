// The prompt composer: a roomy text area for a task with the agent kind's history on the arrow
// keys, the terminal's selection as a fenced block and "@" file paths.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button, Dialog, Field, Input, Select, Textarea } from "../../../kit/ui";
import { getTerminal, focusTerminalWhenShown } from "../../../terminal/widget/registry";
import { useAgentStore, controllerFor } from "../../store/records";
import { fencedBlock, insertAt, pathInsertion, recallNewer, recallOlder, recentLabel } from "../model/composer";
import { closeComposer, showsFocusView, useHub } from "../store/dashboard";
import { promptHistory, rememberPrompt } from "../store/history";
import { errorText } from "./common";

export const CANNOT_PROMPT = "This agent cannot receive prompts from here.";

export function ComposerDialog() {
  const composer = useHub((s) => s.composer);
  if (!composer) return null;
  return <Composer key={composer.sessionId} sessionId={composer.sessionId} initial={composer.initial} />;
}

function Composer({ sessionId, initial }: { sessionId: string; initial: string }) {
  const record = useAgentStore((s) => s.records[sessionId]);
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [path, setPath] = useState("");
  const area = useRef<HTMLTextAreaElement>(null);
  const recall = useRef(-1);
  const cursor = useRef<number | null>(null);
  const [openingSelection] = useState(() => getTerminal(sessionId)?.getSelection() ?? "");
  const kind = record?.kind ?? "other";
  const history = promptHistory(kind);

  useEffect(() => {
    const el = area.current;
    if (el && cursor.current !== null) {
      el.setSelectionRange(cursor.current, cursor.current);
      cursor.current = null;
    }
  }, [text]);

  const close = () => {
    closeComposer();
    if (!showsFocusView(sessionId)) focusTerminalWhenShown(sessionId);
  };

  const insert = (piece: string, fenced: boolean) => {
    const el = area.current;
    const at = el ? el.selectionStart : text.length;
    const r = insertAt(text, at, piece, fenced);
    cursor.current = r.cursor;
    setText(r.text);
    el?.focus();
  };

  const send = async () => {
    if (!text.trim()) return;
    const c = controllerFor(sessionId);
    if (!c) {
      setError(CANNOT_PROMPT);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await c.sendMessage(sessionId, text);
      rememberPrompt(kind, text);
      close();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const el = e.currentTarget;
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void send();
      return;
    }
    if (e.key === "ArrowUp" && el.selectionStart === 0 && el.selectionEnd === 0) {
      const r = recallOlder(history, recall.current);
      if (!r) return;
      e.preventDefault();
      recall.current = r.index;
      cursor.current = 0;
      setText(r.text);
    } else if (e.key === "ArrowDown" && el.selectionStart === el.value.length && el.selectionEnd === el.value.length) {
      const r = recallNewer(history, recall.current);
      if (!r) return;
      e.preventDefault();
      recall.current = r.index;
      cursor.current = r.text.length;
      setText(r.text);
    }
  };

  const selection = () => getTerminal(sessionId)?.getSelection() || openingSelection;
  const hasSelection = selection() !== "";
  const name = record?.name ?? "the agent";
  return (
    <>
      <Dialog
        open
        onClose={close}
        size="lg"
        title={"Prompt for " + name}
        description={record?.hostLabel || undefined}
        panelAttributes={{ "data-agent-composer": sessionId }}
        footerStart={
          <div className="flex items-center gap-2">
            <Button
              size="sm"
              title={hasSelection ? "Insert the text selected in the terminal" : "Select text in the terminal first"}
              disabled={!hasSelection}
              onClick={() => {
                const s = selection();
                if (s) insert(fencedBlock(s), true);
              }}
            >
              Selection
            </Button>
            <Button size="sm" onClick={() => setAsking(true)}>
              File path
            </Button>
            {history.length > 0 && (
              <Select
                aria-label="Recent prompts"
                value=""
                onChange={(e) => {
                  const i = Number(e.target.value);
                  if (!Number.isNaN(i) && history[i] !== undefined) {
                    recall.current = i;
                    setText(history[i]);
                  }
                }}
              >
                <option value="">Recent prompts</option>
                {history.slice(0, 20).map((h, i) => (
                  <option key={i} value={i}>
                    {recentLabel(h)}
                  </option>
                ))}
              </Select>
            )}
          </div>
        }
        footer={
          <>
            <Button variant="ghost" onClick={close}>
              Cancel
            </Button>
            <Button variant="primary" disabled={busy || !text.trim()} onClick={() => void send()}>
              Send
            </Button>
          </>
        }
      >
        <Textarea
          ref={area}
          autoFocus
          rows={10}
          aria-label="Prompt"
          placeholder="Describe the task. Paste logs, list steps, mention files."
          value={text}
          onChange={(e) => {
            recall.current = -1;
            setText(e.target.value);
          }}
          onKeyDown={onKey}
        />
        {error && <div className="mt-2 text-sm text-danger">{error}</div>}
      </Dialog>
      <Dialog
        open={asking}
        onClose={() => setAsking(false)}
        size="sm"
        title="Attach a file path"
        footer={
          <Button
            variant="primary"
            disabled={!path.trim()}
            onClick={() => {
              setAsking(false);
              insert(pathInsertion(kind, path.trim()), false);
              setPath("");
            }}
          >
            Attach
          </Button>
        }
      >
        <Field label="Path on the host" htmlFor="composer-path">
          <Input id="composer-path" autoFocus placeholder="src/server.ts" value={path} onChange={(e) => setPath(e.target.value)} />
        </Field>
      </Dialog>
    </>
  );
}
