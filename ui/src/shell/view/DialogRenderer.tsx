import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertOctagon, AlertTriangle, CheckCircle2, Trash2, XCircle } from "lucide-react";
import { Button, Dialog, Field, Input, Toggle } from "../../kit/ui";
import { useDialogStore, type DialogRecord } from "../store/dialogs";

// How long after a dialog appears its input or primary button takes the focus.
export const DIALOG_FOCUS_DELAY_MS = 50;

function headingIcon(d: DialogRecord): ReactNode {
  if (d.isDestructive) return <Trash2 className="size-5 text-danger" aria-label="Destructive" data-icon="destructive" />;
  switch (d.type) {
    case "danger":
      return <AlertOctagon className="size-5 text-danger" data-icon="danger" />;
    case "error":
      return <XCircle className="size-5 text-danger" data-icon="error" />;
    case "warning":
      return <AlertTriangle className="size-5 text-warning" data-icon="warning" />;
    case "success":
      return <CheckCircle2 className="size-5 text-success" data-icon="success" />;
    default:
      return null;
  }
}

export function DialogRenderer() {
  const current = useDialogStore((s) => s.currentDialog);
  const resolveDialog = useDialogStore((s) => s.resolveDialog);
  const [value, setValue] = useState("");
  const [remember, setRemember] = useState(false);
  const [shownId, setShownId] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const primaryRef = useRef<HTMLButtonElement>(null);

  if (current && current.id !== shownId) {
    setShownId(current.id);
    setValue(current.defaultValue ?? "");
    setRemember(false);
  }

  const valueRef = useRef(value);
  valueRef.current = value;

  const cancel = () => {
    const d = useDialogStore.getState().currentDialog;
    if (!d) return;
    resolveDialog(d.mode === "confirm" ? false : d.mode === "alert" ? undefined : null);
  };
  const confirm = () => {
    const d = useDialogStore.getState().currentDialog;
    if (!d) return;
    resolveDialog(d.mode === "prompt" ? valueRef.current : d.mode === "confirm" ? true : undefined);
  };
  const cancelRef = useRef(cancel);
  const confirmRef = useRef(confirm);
  cancelRef.current = cancel;
  confirmRef.current = confirm;

  const id = current?.id;
  const mode = current?.mode;
  useEffect(() => {
    if (!id) return;
    const timer = setTimeout(() => {
      if (mode === "prompt") {
        inputRef.current?.focus();
        inputRef.current?.select();
      } else {
        primaryRef.current?.focus();
      }
    }, DIALOG_FOCUS_DELAY_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        cancelRef.current();
      } else if (e.key === "Enter" && mode !== "prompt" && mode !== "choice") {
        e.preventDefault();
        e.stopPropagation();
        confirmRef.current();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [id, mode]);

  if (!current) return null;
  const d = current;
  const isChoice = d.mode === "choice";
  const choices = d.choices ?? [];
  const primaryIndex = (() => {
    const i = choices.findIndex((c) => (c.variant ?? "secondary") === "primary");
    return i >= 0 ? i : choices.length - 1;
  })();

  const footer = isChoice ? (
    choices.map((c, i) => (
      <Button
        key={c.value}
        ref={i === primaryIndex ? primaryRef : undefined}
        variant={c.variant ?? "secondary"}
        onClick={() => resolveDialog({ value: c.value, remember })}
      >
        {c.label}
      </Button>
    ))
  ) : (
    <>
      {(d.mode === "confirm" || d.mode === "prompt") && (
        <Button variant="secondary" onClick={cancel}>
          {d.cancelText || "Cancel"}
        </Button>
      )}
      <Button
        ref={primaryRef}
        variant={d.isDestructive ? "danger" : "primary"}
        icon={d.isDestructive ? <Trash2 /> : undefined}
        onClick={confirm}
      >
        {d.confirmText || "OK"}
      </Button>
    </>
  );

  const items = d.items ?? [];
  const hasBody = !!d.message || items.length > 0 || d.mode === "prompt" || (isChoice && !!d.rememberLabel);

  return (
    <Dialog
      open
      onClose={cancel}
      title={d.title}
      icon={headingIcon(d)}
      size={isChoice ? "md" : "sm"}
      layer="alert"
      closeOnEscape={false}
      footer={footer}
      footerStart={
        isChoice ? (
          <Button variant="ghost" onClick={cancel}>
            {d.cancelText || "Cancel"}
          </Button>
        ) : undefined
      }
    >
      {hasBody && (
        <div className="flex flex-col gap-3">
          {d.message && <p className="whitespace-pre-wrap break-words text-muted select-text">{d.message}</p>}
          {items.length > 0 && (
            <ul className="max-h-40 overflow-y-auto rounded-md border border-line bg-canvas px-2.5 py-1.5 text-xs">
              {items.map((item, i) => (
                <li key={i} className="truncate" title={item}>
                  {item}
                </li>
              ))}
            </ul>
          )}
          {d.mode === "prompt" && (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                confirm();
              }}
            >
              <Field label={d.inputLabel} htmlFor="native-dialog-input">
                <Input
                  ref={inputRef}
                  id="native-dialog-input"
                  value={value}
                  placeholder={d.placeholder || "Enter a value"}
                  onChange={(e) => setValue(e.currentTarget.value)}
                />
              </Field>
            </form>
          )}
          {isChoice && d.rememberLabel && (
            <Toggle checked={remember} onChange={setRemember} label={d.rememberLabel} description={d.rememberHint} />
          )}
        </div>
      )}
    </Dialog>
  );
}
