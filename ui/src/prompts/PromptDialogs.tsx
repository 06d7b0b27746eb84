// The host-key and sign-in dialogs: the first prompt of each queue, answered straight to the
// core. The page shell mounts <PromptDialogs center={...} /> once.
import { useEffect, useState, type FormEvent } from "react";
import {
  authDescription,
  authFooter,
  authTitle,
  fieldLabel,
  hostKeyDialog,
  type AuthPromptPayload,
  type HostKeyPromptPayload,
} from "./model";
import type { PromptCenter, PromptQueues } from "./prompts";

function Rows({ rows }: { rows: { label: string; value: string }[] }) {
  return (
    <dl className="space-y-2">
      {rows.map((r) => (
        <div key={r.label}>
          <dt className="text-xs text-muted">{r.label}</dt>
          <dd className="font-mono break-all select-text">{r.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function HostKeyPrompt({ prompt, onAnswer }: { prompt: HostKeyPromptPayload; onAnswer: (a: boolean | null) => void }) {
  const d = hostKeyDialog(prompt);
  return (
    <div role="alertdialog" aria-label={d.title} data-prompt="host-key" className="max-w-lg space-y-3">
      <h2 className={d.danger ? "text-danger font-semibold" : "font-semibold"}>{d.title}</h2>
      {d.description && <p className="text-muted">{d.description}</p>}
      <p>{d.text}</p>
      <Rows rows={d.rows} />
      <p className="text-sm">{d.footnote}</p>
      <div className="flex justify-end gap-2">
        {d.buttons.map((b) => (
          <button key={b.label} type="button" data-tone={b.tone} onClick={() => onAnswer(b.answer)}>
            {b.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function SignInPrompt({ prompt, onAnswer }: { prompt: AuthPromptPayload; onAnswer: (a: string[] | null) => void }) {
  const [values, setValues] = useState<string[]>(() => prompt.fields.map(() => ""));
  useEffect(() => setValues(prompt.fields.map(() => "")), [prompt.requestId, prompt.fields]);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onAnswer(values);
  };
  return (
    <form role="alertdialog" aria-label={authTitle(prompt)} data-prompt="sign-in" onSubmit={submit} className="max-w-lg space-y-3">
      <h2 className="font-semibold">{authTitle(prompt)}</h2>
      <p className="font-mono text-muted">{authDescription(prompt)}</p>
      {prompt.notes.length > 0 && (
        <div>
          {prompt.notes.map((n) => (
            <p key={n} className={n.startsWith("Already tried") ? "text-sm text-muted" : "text-warning"}>
              {n}
            </p>
          ))}
        </div>
      )}
      {prompt.instructions && <p className="whitespace-pre-line text-muted">{prompt.instructions}</p>}
      {prompt.fields.map((f, i) => (
        <label key={i} className="block">
          <span>{fieldLabel(f.text)}</span>
          <input
            className="font-mono"
            type={f.echo ? "text" : "password"}
            spellCheck={false}
            autoComplete="one-time-code"
            autoFocus={i === 0}
            value={values[i] ?? ""}
            onChange={(e) => setValues((v) => v.map((x, k) => (k === i ? e.target.value : x)))}
          />
        </label>
      ))}
      <p className="text-xs text-muted">{authFooter(prompt)}</p>
      <div className="flex justify-end gap-2">
        <button type="button" onClick={() => onAnswer(null)}>
          Cancel
        </button>
        <button type="submit">Continue</button>
      </div>
    </form>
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
