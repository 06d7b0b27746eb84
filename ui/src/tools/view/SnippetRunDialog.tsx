// The run dialog of a snippet: its variables' fields, the built-ins each session fills in,
// the session picker, the one-line preview, and Run or Type only.
import { useMemo, useState, type FormEvent } from "react";
import { Button, Dialog, Field, Input, Select } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { sessionLabel } from "../../shell/model/layout/sessionInfo";
import { backgroundState } from "../../terminal/model/background";
import { useTerminalStore } from "../../terminal/store";
import { getSessionShell } from "../../terminal/store/commandRunner";
import type { Session } from "../../terminal/model/records";
import {
  builtinDescription,
  builtinValues,
  formVariables,
  oneLineForm,
  renderTemplate,
  startingValue,
  validateVariableValue,
  valuesForSession,
  type Variable,
} from "../model/templates";
import { rememberedFor, runOnSessions, useSnippetRun, type RunMode, type RunRequest } from "../store/snippetRun";

const QUOTE_TIP = "Quote the value so the shell sees it as one word";
const WARNING =
  "Values are typed into the shell exactly as written, so characters such as ; | $ and spaces mean what they mean to the shell. Tick Quote to pass a value as one word.";

export function SnippetRunDialog() {
  const request = useSnippetRun((s) => s.request);
  if (!request) return null;
  // A new request starts a fresh dialog.
  return <RunDialog key={request.form.id + ":" + request.sessionIds.join(",") + ":" + request.pick} request={request} />;
}

function RunDialog({ request }: { request: RunRequest }) {
  const { form, pick } = request;
  const sessions = useTerminalStore((s) => s.sessions);
  const savedHosts = useTerminalStore((s) => s.savedHosts);
  const workspaces = useTerminalStore((s) => s.workspaces);
  const variables = useMemo(() => formVariables(form), [form]);
  const [initial] = useState(() => {
    const r = rememberedFor(form.id);
    return {
      values: Object.fromEntries(variables.map((v) => [v.name, startingValue(v, r?.values[v.name])])),
      quote: Object.fromEntries(variables.map((v) => [v.name, r?.quote[v.name] === true])),
    };
  });
  const [values, setValues] = useState<Record<string, string>>(initial.values);
  const [quote, setQuote] = useState<Record<string, boolean>>(initial.quote);
  const [picked, setPicked] = useState<string[]>(() => request.sessionIds.filter((id) => !pick || sessions[id]?.status === "connected"));
  const [attempted, setAttempted] = useState(false);
  const close = () => useSnippetRun.getState().close();

  const open = Object.values(sessions);
  const connected = open.filter((s) => s.status === "connected").map((s) => s.id);
  const chosen = (pick ? picked : request.sessionIds).map((id) => sessions[id]).filter((s): s is Session => !!s);
  const now = new Date();
  const known = chosen.map((s) => builtinValues(s, now));
  // A built-in gets a field only where some chosen session cannot fill it in.
  const asField = (v: Variable) => !v.builtin || chosen.length === 0 || known.some((k) => !(v.name in k));
  const fields = variables.filter(asField);
  const fromSessions = variables.filter((v) => !asField(v));
  const valueOf = (v: Variable) => values[v.name] || v.defaultValue || "";
  const fieldError = (v: Variable): string | undefined =>
    validateVariableValue(values[v.name] ?? "") ?? (attempted && valueOf(v) === "" ? "Enter a value" : undefined);
  const dialogValues = Object.fromEntries(fields.map((v) => [v.name, valueOf(v)]));

  const nameOf = (s: Session) => sessionLabel(s, savedHosts.find((h) => h.id === s.hostId)?.name);
  const first = chosen[0];
  const style = first ? getSessionShell(first) : "posix";
  const previewValues = first ? valuesForSession(dialogValues, known[0]) : dialogValues;
  const preview = oneLineForm(form, (t) => renderTemplate(t, previewValues, { quote, style }), style);
  const n = chosen.length;

  const submit = async (mode: RunMode) => {
    setAttempted(true);
    if (fields.some((v) => validateVariableValue(values[v.name] ?? "") || valueOf(v) === "") || n === 0) return;
    if (n > 1) {
      const run = mode === "run";
      const ok = await dialogs.confirm({
        type: "warning",
        title: (run ? "Run" : "Type") + ' "' + form.title + '" in ' + n + " sessions?",
        message: run
          ? "The command runs in each of these sessions straight away."
          : "The command is typed at the prompt of each of these sessions, without pressing Enter.",
        confirmText: run ? "Run in " + n + " sessions" : "Type into " + n + " sessions",
        items: chosen.map(nameOf),
      });
      if (!ok) return;
    }
    const ids = chosen.map((s) => s.id);
    close();
    await runOnSessions(form, ids, mode, dialogValues, quote);
  };
  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void submit("run");
  };

  const formId = "snippet-run-form";
  return (
    <Dialog
      open
      onClose={close}
      title={"Run " + form.title}
      description={pick ? "Choose the sessions to send it to" : undefined}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button title="Type the command at the prompt without pressing Enter" onClick={() => void submit("type")}>
            Type only
          </Button>
          <Button type="submit" form={formId} variant="primary">
            {n > 1 ? "Run in " + n : "Run"}
          </Button>
        </>
      }
    >
      <form id={formId} className="flex flex-col gap-4" onSubmit={onSubmit}>
        {fields.map((v, i) => {
          const id = "snippet-var-" + v.name;
          const error = fieldError(v);
          return (
            <Field
              key={v.name}
              label={v.name}
              htmlFor={id}
              hint={v.builtin ? builtinDescription(v.name) + "; used where a session doesn't know it" : undefined}
              error={error}
              aside={
                <label className="flex items-center gap-1 text-xs text-muted" title={QUOTE_TIP}>
                  <input type="checkbox" checked={quote[v.name] === true} onChange={(e) => setQuote({ ...quote, [v.name]: e.target.checked })} />
                  Quote
                </label>
              }
            >
              {v.choices ? (
                <Select id={id} autoFocus={i === 0} value={values[v.name]} onChange={(e) => setValues({ ...values, [v.name]: e.target.value })}>
                  {v.choices.map((c) => (
                    <option key={c} value={c}>
                      {c}
                    </option>
                  ))}
                </Select>
              ) : (
                <Input
                  id={id}
                  mono
                  autoFocus={i === 0}
                  invalid={!!error}
                  placeholder={v.defaultValue ?? ""}
                  value={values[v.name] ?? ""}
                  onChange={(e) => setValues({ ...values, [v.name]: e.target.value })}
                />
              )}
            </Field>
          );
        })}
        {fromSessions.length > 0 && (
          <div className="flex flex-col gap-1">
            <p className="text-xs text-muted">From each session:</p>
            <ul className="flex flex-wrap gap-3">
              {fromSessions.map((v) => (
                <li key={v.name} className="flex items-center gap-2 text-xs" title={builtinDescription(v.name)}>
                  <code className="font-mono">{"{{" + v.name + "}}"}</code>
                  <label className="flex items-center gap-1 text-muted" title={QUOTE_TIP}>
                    <input
                      type="checkbox"
                      aria-label={"Quote " + v.name}
                      checked={quote[v.name] === true}
                      onChange={(e) => setQuote({ ...quote, [v.name]: e.target.checked })}
                    />
                    Quote
                  </label>
                </li>
              ))}
            </ul>
          </div>
        )}
        {variables.length > 0 && <p className="text-xs text-warning">{WARNING}</p>}
        {pick && (
          <fieldset className="flex flex-col gap-1">
            <div className="flex items-center gap-2">
              <legend className="flex-1 text-sm font-medium">Sessions</legend>
              {connected.length > 1 &&
                (connected.every((id) => picked.includes(id)) ? (
                  <Button size="sm" variant="ghost" onClick={() => setPicked([])}>
                    Clear
                  </Button>
                ) : (
                  <Button size="sm" variant="ghost" onClick={() => setPicked(connected)}>
                    Select all connected
                  </Button>
                ))}
            </div>
            {open.length === 0 ? (
              <p className="text-xs text-muted">No open sessions</p>
            ) : (
              <ul className="flex max-h-48 flex-col gap-0.5 overflow-y-auto">
                {open.map((s) => {
                  const ws = workspaces.find((w) => w.sessionIds.includes(s.id));
                  const on = picked.includes(s.id);
                  return (
                    <li key={s.id}>
                      <label className="flex items-center gap-2 rounded px-1 py-0.5 text-sm hover:bg-hover">
                        <input
                          type="checkbox"
                          aria-label={nameOf(s)}
                          checked={on}
                          disabled={s.status !== "connected"}
                          onChange={(e) => setPicked(e.target.checked ? [...picked, s.id] : picked.filter((x) => x !== s.id))}
                        />
                        <span className="min-w-0 flex-1 truncate">{nameOf(s)}</span>
                        {ws && <span className="truncate text-xs text-muted">{ws.name}</span>}
                        <span className="text-xs text-muted">{ws ? backgroundState(s).status : "In the background"}</span>
                      </label>
                    </li>
                  );
                })}
              </ul>
            )}
            {attempted && n === 0 && <p className="text-xs text-danger">Choose at least one connected session.</p>}
          </fieldset>
        )}
        <div className="flex flex-col gap-1">
          <p className="text-xs text-muted">{n > 1 && first ? "Command (for " + nameOf(first) + ")" : "Command"}</p>
          <pre className="overflow-x-auto rounded bg-canvas p-2 font-mono text-xs whitespace-pre-wrap break-all">{preview}</pre>
        </div>
      </form>
    </Dialog>
  );
}
