// The host-key and sign-in dialogs: the first prompt of each queue, answered straight to the
// core. The page shell mounts <PromptDialogs center={...} /> once.
import { useEffect, useId, useState, type ChangeEvent, type FormEvent } from "react";
import { KeyRound, OctagonAlert } from "lucide-react";
import { Button, Dialog, Input, SecretInput } from "../../kit/ui";
import {
  authDescription,
  authFooter,
  authTitle,
  fieldLabel,
  hostKeyDialog,
  hostLabel,
  type AuthPromptPayload,
  type HostKeyPromptPayload,
} from "../model/prompts";
import type { PromptCenter, PromptQueues } from "../store/prompts";

function Rows({ rows }: { rows: { label: string; value: string }[] }) {
  return (
    <dl className="space-y-2 rounded-md border border-line bg-canvas p-3">
      {rows.map((r) => (
        <div key={r.label}>
          <dt className="text-xs text-muted">{r.label}</dt>
          <dd className="font-mono break-all select-text">{r.value}</dd>
        </div>
      ))}
    </dl>
  );
}

// A warning that starts with the host shows the host in monospace.
function LeadText({ text, label }: { text: string; label: string }) {
  if (!label || !text.startsWith(label)) return <p>{text}</p>;
  return (
    <p>
      <span className="font-mono">{label}</span>
      {text.slice(label.length)}
    </p>
  );
}

export function HostKeyPrompt({ prompt, onAnswer }: { prompt: HostKeyPromptPayload; onAnswer: (a: boolean | null) => void }) {
  const d = hostKeyDialog(prompt);
  return (
    <Dialog
      open
      onClose={() => onAnswer(false)}
      title={d.title}
      description={d.description}
      icon={d.danger ? <OctagonAlert className="size-5 text-danger" aria-hidden="true" /> : undefined}
      size="md"
      layer="alert"
      role="alertdialog"
      panelAttributes={{ "data-prompt": "host-key" }}
      footer={d.buttons.map((b) => (
        <Button key={b.label} variant={b.tone} data-tone={b.tone} onClick={() => onAnswer(b.answer)}>
          {b.label}
        </Button>
      ))}
    >
      <div className="space-y-3 select-text">
        <LeadText text={d.text} label={d.danger ? hostLabel(prompt.host, prompt.port) : ""} />
        <Rows rows={d.rows} />
        <p className={d.danger ? "text-sm" : "text-xs text-muted"}>{d.footnote}</p>
      </div>
    </Dialog>
  );
}

export function SignInPrompt({ prompt, onAnswer }: { prompt: AuthPromptPayload; onAnswer: (a: string[] | null) => void }) {
  const formId = useId();
  const [values, setValues] = useState<string[]>(() => prompt.fields.map(() => ""));
  useEffect(() => setValues(prompt.fields.map(() => "")), [prompt.requestId, prompt.fields]);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onAnswer(values);
  };
  const change = (i: number, v: string) => setValues((cur) => cur.map((x, k) => (k === i ? v : x)));
  return (
    <Dialog
      open
      onClose={() => onAnswer(null)}
      title={authTitle(prompt)}
      description={<span className="font-mono">{authDescription(prompt)}</span>}
      icon={<KeyRound className="size-5 text-muted" aria-hidden="true" />}
      size="md"
      layer="alert"
      role="alertdialog"
      panelAttributes={{ "data-prompt": "sign-in" }}
      footer={
        <>
          <Button onClick={() => onAnswer(null)}>Cancel</Button>
          <Button type="submit" variant="primary" form={formId}>
            Continue
          </Button>
        </>
      }
    >
      <form id={formId} onSubmit={submit} className="space-y-3">
        {prompt.notes.length > 0 && (
          <div className="space-y-2" data-sign-in-notes="">
            {prompt.notes.map((n) =>
              n.startsWith("Already tried") ? (
                <p key={n} className="text-xs text-muted">
                  {n}
                </p>
              ) : (
                <p key={n} role="note" className="rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-warning">
                  {n}
                </p>
              ),
            )}
          </div>
        )}
        {prompt.instructions && <p className="whitespace-pre-line text-muted">{prompt.instructions}</p>}
        {prompt.fields.map((f, i) => {
          const common = {
            spellCheck: false,
            autoComplete: "one-time-code",
            autoFocus: i === 0,
            value: values[i] ?? "",
            onChange: (e: ChangeEvent<HTMLInputElement>) => change(i, e.target.value),
          };
          return (
            <label key={i} className="block space-y-1">
              <span className="text-xs font-medium text-fg">{fieldLabel(f.text)}</span>
              {f.echo ? <Input mono type="text" {...common} /> : <SecretInput mono revealLabel="answer" {...common} />}
            </label>
          );
        })}
        <p className="text-xs text-muted">{authFooter(prompt)}</p>
      </form>
    </Dialog>
  );
}

export function PromptDialogs({ center }: { center: PromptCenter }) {
  const [q, setQ] = useState<PromptQueues>({ hostKeys: [], signIns: [] });
  useEffect(() => center.subscribe(setQ), [center]);
  const hk = q.hostKeys[0];
  const si = q.signIns[0];
  return (
    <>
      {hk && <HostKeyPrompt key={hk.requestId} prompt={hk} onAnswer={(a) => center.answerHostKey(hk, a === true)} />}
      {si && <SignInPrompt key={si.requestId} prompt={si} onAnswer={(a) => center.answerSignIn(si, a)} />}
    </>
  );
}
