// Viruz working across sessions: the list of open sessions a turn is sent with, the system note
// that describes them to the model, and the session a command's fence target names.
import type { SessionShellKind, TurnTarget } from "./reply";

export interface CrossSessionEntry {
  alias: string;
  sessionId: string;
  label: string;
  shell: SessionShellKind;
  name: string;
  active: boolean;
  cwd?: string;
  status?: string;
}

// What the list needs to know of one session.
export interface CrossSessionSource {
  label: string;
  shell: SessionShellKind;
  name: string;
  cwd?: string;
  status?: string;
}

// Sessions of every workspace in workspace order, each once, then those in no workspace. Labels
// that two or more entries share are told apart by the name, or else by the alias.
export function crossSessionList<S>(
  workspaces: readonly { sessionIds: readonly string[] }[],
  sessions: Readonly<Record<string, S>>,
  activeId: string | null,
  describe: (s: S) => CrossSessionSource,
): CrossSessionEntry[] {
  const ids: string[] = [];
  const seen = new Set<string>();
  const add = (id: string) => {
    if (seen.has(id) || !Object.prototype.hasOwnProperty.call(sessions, id)) return;
    seen.add(id);
    ids.push(id);
  };
  for (const w of workspaces) for (const id of w.sessionIds) add(id);
  for (const id of Object.keys(sessions)) add(id);
  const entries = ids.map((id, i): CrossSessionEntry => {
    const d = describe(sessions[id]);
    const e: CrossSessionEntry = { alias: "s" + (i + 1), sessionId: id, label: d.label, shell: d.shell, name: d.name, active: id === activeId };
    if (d.cwd) e.cwd = d.cwd;
    if (d.status) e.status = d.status;
    return e;
  });
  const counts = new Map<string, number>();
  for (const e of entries) counts.set(e.label, (counts.get(e.label) ?? 0) + 1);
  return entries.map((e) =>
    (counts.get(e.label) ?? 0) < 2 ? e : { ...e, label: (e.name && e.name !== e.label ? e.name : e.alias) + " · " + e.label },
  );
}

const NOTE_HEAD = "The user has several terminal sessions open in Quenvel:";
const NOTE_RULES = [
  "A command block runs in the active session unless its opening fence names another session after the language, as in:",
  "```bash target=s2",
  "Write each command for the shell of the session it targets, and say in your text which session each step is for.",
  "Steps for another session always wait for the user's confirmation; read-only steps for the active session may run by themselves in auto-run.",
].join("\n");

function entryLine(e: CrossSessionEntry): string {
  const parts = ["shell " + e.shell];
  if (e.name && e.name !== e.label) parts.push('tab "' + e.name + '"');
  if (e.cwd) parts.push("cwd " + e.cwd);
  if (e.status && e.status !== "connected") parts.push(e.status);
  if (e.active) parts.push("ACTIVE");
  return "- " + e.alias + ": " + e.label + ", " + parts.join(", ");
}

export function crossSessionNote(entries: readonly CrossSessionEntry[]): string {
  return NOTE_HEAD + "\n" + entries.map(entryLine).join("\n") + "\n\n" + NOTE_RULES;
}

// Aliases first, then session ids, labels and names, all without regard to case; no match (or
// no target) falls back to the active session's entry, else to the turn's own target.
export function fenceTarget(raw: string | undefined, entries: readonly CrossSessionEntry[], active: TurnTarget | null): TurnTarget | null {
  const asTarget = (e: CrossSessionEntry): TurnTarget => ({ sessionId: e.sessionId, label: e.label, shell: e.shell });
  const wanted = (raw ?? "").trim().replace(/^["'@]+/, "").replace(/["']+$/, "").toLowerCase();
  if (wanted) {
    for (const key of ["alias", "sessionId", "label", "name"] as const) {
      const hit = entries.find((e) => e[key].toLowerCase() === wanted);
      if (hit) return asTarget(hit);
    }
  }
  const current = entries.find((e) => e.active);
  return current ? asTarget(current) : active;
}
