// Running snippets and quick commands in one or several sessions: the open run request the
// dialog shows, the values remembered per snippet, and the run itself.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { getSessionShell } from "../../terminal/store/commandRunner";
import { sendLine } from "../../terminal/output/channel";
import { writeNotice } from "../../terminal/widget/registry";
import {
  REMEMBERED_KEY,
  builtinValues,
  formVariables,
  oneLineForm,
  readRemembered,
  remember,
  renderTemplate,
  validateVariableValue,
  valuesForSession,
  wasGiven,
  type Remembered,
  type RememberedEntry,
  type RunForm,
} from "../model/templates";

export interface RunRequest {
  form: RunForm;
  sessionIds: string[];
  pick: boolean;
}

interface SnippetRunState {
  request: RunRequest | null;
  open: (request: RunRequest) => void;
  close: () => void;
}

export const useSnippetRun = create<SnippetRunState>((set) => ({
  request: null,
  open: (request) => set({ request }),
  close: () => set({ request: null }),
}));

const store = () => useTerminalStore.getState();
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The command and Enter; the session's history keeps it. A failure is the caller's to say.
export async function writeCommand(sessionId: string, command: string): Promise<void> {
  await sendLine(sessionId, command);
  store().addSessionHistory(sessionId, command);
}

// ---- remembered values ----

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function rememberedValues(): Remembered {
  return readRemembered(storage()?.getItem(REMEMBERED_KEY) ?? null);
}

export function rememberedFor(snippetId: string): RememberedEntry | undefined {
  return rememberedValues()[snippetId];
}

function saveRemembered(snippetId: string, values: Record<string, string>, quote: Record<string, boolean>): void {
  const s = storage();
  if (!s) return;
  try {
    s.setItem(REMEMBERED_KEY, JSON.stringify(remember(rememberedValues(), snippetId, values, quote, Date.now())));
  } catch (e) {
    console.warn("Could not remember the snippet's values:", e);
  }
}

// ---- running ----

export function runSnippetOnSessions(form: RunForm, sessionIds: readonly string[]): void {
  useSnippetRun.getState().open({ form, sessionIds: [...sessionIds], pick: true });
}

// Through the dialog when the form has variables, else at once.
export function runSnippet(form: RunForm, sessionId: string): Promise<void> {
  if (formVariables(form).length > 0) {
    useSnippetRun.getState().open({ form, sessionIds: [sessionId], pick: false });
    return Promise.resolve();
  }
  return runOnSessions(form, [sessionId], "run", {}, {});
}

export type RunMode = "run" | "type";

export async function runOnSessions(
  form: RunForm,
  sessionIds: readonly string[],
  mode: RunMode,
  values: Record<string, string>,
  quote: Record<string, boolean>,
): Promise<void> {
  if (wasGiven(values, quote)) saveRemembered(form.id, values, quote);
  const builtins = formVariables(form)
    .filter((v) => v.builtin)
    .map((v) => v.name);
  const failed = (id: string, text: string) => writeNotice(id, 'Could not run "' + form.title + '": ' + text, "error");
  await Promise.all(
    sessionIds.map(async (id) => {
      const session = store().sessions[id];
      if (!session) return;
      const known = builtinValues(session, new Date());
      const used: Record<string, string> = {};
      for (const name of builtins) if (name in known) used[name] = known[name];
      // A value the host gave (its folder, say) is checked like a typed one: it is never typed
      // when it would press Enter.
      for (const v of Object.values(used)) {
        const error = validateVariableValue(v);
        if (error) return failed(id, error);
      }
      const all = valuesForSession(values, used);
      const style = getSessionShell(session);
      const render = (t: string) => renderTemplate(t, all, { quote, style });
      try {
        if (mode === "type") await store().typeAtPrompt(id, oneLineForm(form, render, style));
        else if (form.saved) await store().executeSnippetOnSession(form.id, id, render);
        else await writeCommand(id, render(form.launchCommand));
      } catch (e) {
        failed(id, message(e));
      }
    }),
  );
}
