// The Stack harnesses panel's state and actions: openers, the preview and its writes, the
// checks runner, typed setup steps and tools, the suggestion dismissals and the command pack.
import { create } from "zustand";
import { isDesktop } from "../../bridge/bridge";
import { agentRecord } from "../../agents/store/records";
import { openLaunchDialog } from "../../agents/store/launch";
import { isServiceEnabled } from "../../shell/model/services";
import { dialogs } from "../../shell/store/dialogs";
import { sendLine } from "../../terminal/output/channel";
import type { Session } from "../../terminal/model/records";
import { useTerminalStore } from "../../terminal/store";
import { executeSessionCommand, getSessionShell } from "../../terminal/store/commandRunner";
import { isAlternateScreen } from "../../terminal/widget/registry";
import {
  CHECK_LIMIT_MS,
  type CheckResult,
  type CheckRun,
  checkOutcome,
  commandConfirm,
  finishResults,
  startingResults,
  TYPE_INTO_TITLE,
  typeIntoMessage,
} from "../model/checks";
import { targetKey } from "../model/detect";
import { type HarnessPlan, planResult, type PlanOptions, readFailureText, writeFailureText } from "../model/harnessPlan";
import type { HarnessCommand, HarnessKind, HarnessManifest } from "../model/manifest";
import { checkCommandIn, type ShellFamily, typedCommandIn } from "../model/quoting";
import { applyPlan, buildPlan } from "./apply";
import { catalogueManifests, refreshCatalogue } from "./catalogue";
import { detectTarget, detection, opsFolder, projectFolder, setProjectFolder, useHarnessTargets } from "./detection";

export const SERVICE = "stack-harnesses";
const terminal = () => useTerminalStore.getState();
const serviceOn = () => isServiceEnabled(terminal().settings, SERVICE);
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface Preview {
  plan: HarnessPlan;
  folder: string;
  sessionId: string;
  harnessId: string;
  kind: "apply" | "remove";
  options: PlanOptions;
}

export interface HarnessPanelState {
  open: boolean;
  sessionId: string | null;
  selectedId: string | null;
  dismissed: string[];
  checkRuns: Record<string, CheckRun>;
  preview: Preview | null;
  busy: "reading" | "writing" | null;
  result: { text: string; ok: boolean } | null;
}

const initial = (): HarnessPanelState => ({ open: false, sessionId: null, selectedId: null, dismissed: [], checkRuns: {}, preview: null, busy: null, result: null });
export const useHarnessPanel = create<HarnessPanelState>(initial);
const panel = () => useHarnessPanel.getState();
const stops = new Map<string, AbortController>();

// ---- sessions and folders ----

export const sessionById = (id: string | null | undefined): Session | undefined => (id ? terminal().sessions[id] : undefined);
export const isCapable = (s: Session | undefined): s is Session => isDesktop() && detection.isTarget(s);
export const hostNameOf = (s: Session) => s.customName || s.name;
export const shellOf = (s: Session): ShellFamily => (getSessionShell(s) === "powershell" ? "powershell" : "posix");

export const folderFor = (s: Session, kind: HarnessKind): string | null => (kind === "server" ? opsFolder(s) : projectFolder(s));

export function manifestById(id: string | null | undefined): HarnessManifest | undefined {
  return id ? catalogueManifests().find((m) => m.id === id) : undefined;
}

// ---- openers ----

export function openHarnessPanel(o: { sessionId?: string; folder?: string; harnessId?: string } = {}): void {
  if (!serviceOn()) return;
  const sessionId = o.sessionId ?? terminal().activeSessionId ?? null;
  if (sessionId && o.folder) setProjectFolder(sessionId, o.folder);
  // A preview left open belongs to its own session and harness: opening for another one never
  // shows it (its Apply would write to the other host).
  useHarnessPanel.setState((s) => ({
    open: true,
    sessionId,
    selectedId: o.harnessId ?? s.selectedId,
    result: o.harnessId ? null : s.result,
    preview: s.preview && (s.preview.sessionId !== sessionId || (o.harnessId !== undefined && s.preview.harnessId !== o.harnessId)) && !s.busy ? null : s.preview,
  }));
  void refreshCatalogue(false);
}

export function closeHarnessPanel(): void {
  useHarnessPanel.setState({ open: false });
}

export function selectHarness(id: string): void {
  useHarnessPanel.setState({ selectedId: id, result: null });
}

export function dismissSuggestion(sessionId: string, folder: string): void {
  const key = targetKey(sessionId, folder);
  useHarnessPanel.setState((s) => (s.dismissed.includes(key) ? s : { dismissed: [...s.dismissed, key] }));
}

export function launchAgentIn(session: Session, folder: string): void {
  terminal().setActiveSession(session.id);
  closeHarnessPanel();
  openLaunchDialog(folder);
}

// ---- preview and writing ----

async function preparePreview(p: Omit<Preview, "plan">): Promise<void> {
  useHarnessPanel.setState({ busy: "reading", result: null });
  const session = sessionById(p.sessionId);
  const kind = manifestById(p.harnessId)?.kind ?? "project";
  try {
    if (!session) throw new Error("The session is gone");
    const plan = await buildPlan(session, p.folder, p.harnessId, p.kind, p.options);
    useHarnessPanel.setState({ preview: { ...p, plan }, busy: null });
  } catch (e) {
    useHarnessPanel.setState({ busy: null, result: { text: readFailureText(message(e), kind), ok: false } });
  }
}

export const previewHarness = (sessionId: string, folder: string, harnessId: string, kind: "apply" | "remove") =>
  preparePreview({ sessionId, folder, harnessId, kind, options: {} });

// An option change plans again from fresh reads.
export function setPreviewOptions(change: PlanOptions): Promise<void> {
  const p = panel().preview;
  if (!p || panel().busy) return Promise.resolve();
  return preparePreview({ ...p, options: { ...p.options, ...change } });
}

export function closePreview(): void {
  if (!panel().busy) useHarnessPanel.setState({ preview: null });
}

export async function confirmPreview(): Promise<void> {
  const p = panel().preview;
  const session = sessionById(p?.sessionId);
  if (!p || !session || panel().busy || p.plan.noop) return;
  useHarnessPanel.setState({ busy: "writing" });
  try {
    await applyPlan(session, p.folder, p.plan);
    useHarnessPanel.setState({ busy: null, preview: null, result: { text: planResult(p.plan), ok: true } });
  } catch (e) {
    useHarnessPanel.setState({ busy: null, result: { text: writeFailureText(message(e)), ok: false } });
  }
}

// ---- typing into the terminal ----

// An agent or a full-screen program would receive what is typed: ask first.
async function terminalFree(sessionId: string): Promise<boolean> {
  const agent = agentRecord(sessionId);
  const running = agent && agent.status !== "exited" && agent.status !== "done" ? agent.name : null;
  if (!running && !isAlternateScreen(sessionId)) return true;
  return dialogs.confirm({ title: TYPE_INTO_TITLE, message: typeIntoMessage(running), type: "warning", confirmText: "Type anyway" });
}

export async function runHarnessCommand(session: Session, folder: string, command: HarnessCommand, o: { setup?: boolean; confirmed?: boolean } = {}): Promise<boolean> {
  if (!serviceOn()) return false;
  if ((o.setup || command.changesState) && !o.confirmed) {
    if (!(await dialogs.confirm(commandConfirm(command.name, command.description, folder, command.command)))) return false;
  }
  if (!(await terminalFree(session.id))) return false;
  void sendLine(session.id, typedCommandIn(shellOf(session), folder, command.command)).catch(() => undefined);
  return true;
}

// ---- checks ----

export interface CheckItem extends HarnessCommand {
  skipped: string | null;
}

const setRun = (key: string, run: CheckRun) => useHarnessPanel.setState((s) => ({ checkRuns: { ...s.checkRuns, [key]: run } }));

export interface CheckDeps {
  execute: typeof executeSessionCommand;
  limitMs: number;
}
export const checkDeps: CheckDeps = { execute: executeSessionCommand, limitMs: CHECK_LIMIT_MS };

export async function runChecks(session: Session, folder: string, harnessId: string, checks: readonly CheckItem[]): Promise<void> {
  const key = targetKey(session.id, folder);
  if (!serviceOn() || !checks.length || panel().checkRuns[key]?.running) return;
  const first = checks.find((c) => c.skipped === null && c.changesState);
  if (first && !(await dialogs.confirm(commandConfirm(first.name, first.description, folder, first.command)))) return;
  if (!(await terminalFree(session.id))) return;
  if (panel().checkRuns[key]?.running) return;
  const skipped: Record<number, string> = {};
  checks.forEach((c, i) => c.skipped !== null && (skipped[i] = c.skipped));
  let results: CheckResult[] = startingResults(checks, skipped);
  const stop = new AbortController();
  stops.set(key, stop);
  setRun(key, { harnessId, running: true, results });
  const shell = shellOf(session);
  const put = (i: number, r: Partial<CheckResult>) => {
    results = results.map((x, j) => (j === i ? { ...x, ...r } : x));
    if (stops.get(key) === stop) setRun(key, { harnessId, running: true, results });
  };
  try {
    for (let i = 0; i < checks.length && !stop.signal.aborted; i++) {
      if (results[i].status !== "pending") continue;
      put(i, { status: "running" });
      let outcome;
      try {
        const r = await checkDeps.execute(session.id, checkCommandIn(shell, folder, checks[i].command), { timeoutMs: checkDeps.limitMs, signal: stop.signal });
        outcome = checkOutcome(r, stop.signal.aborted);
      } catch {
        outcome = checkOutcome(null, stop.signal.aborted);
      }
      put(i, outcome);
    }
  } finally {
    if (stops.get(key) === stop) {
      stops.delete(key);
      setRun(key, { harnessId, running: false, results: finishResults(results) });
    }
  }
}

export function stopWaiting(sessionId: string, folder: string): void {
  stops.get(targetKey(sessionId, folder))?.abort();
}

// ---- the command pack ----

export interface HarnessPackCommand {
  id: string;
  name: string;
  command: string;
  description: string;
  category: "Checks" | "Tools" | "Setup";
  tags: string[];
  changesState: boolean;
}

export interface HarnessCommandPack {
  id: "harness";
  name: string;
  description: string;
  commands: HarnessPackCommand[];
  dir: string;
  harnessId: string;
  checks: CheckItem[];
  run: (command: string) => Promise<boolean>;
  typed: (command: string) => string;
}

export function harnessCommandPack(session: Session | undefined): HarnessCommandPack | null {
  if (!serviceOn() || !isCapable(session)) return null;
  const targets = useHarnessTargets.getState().targets;
  for (const kind of ["project", "server"] as const) {
    const folder = folderFor(session, kind);
    if (!folder) continue;
    const t = targets[targetKey(session.id, folder)];
    if (t?.status !== "ready") continue;
    const m = t.record?.harnesses.map((h) => manifestById(h.id)).find((x): x is HarnessManifest => !!x);
    if (!m) continue;
    const flags = t.flags[m.id];
    const commands: HarnessPackCommand[] = [];
    const byCommand = new Map<string, { cmd: HarnessCommand; setup: boolean }>();
    const add = (list: HarnessCommand[], reasons: (string | null)[] | undefined, prefix: string, category: HarnessPackCommand["category"]) =>
      list.forEach((c, i) => {
        if ((reasons?.[i] ?? null) !== null) return;
        const setup = category === "Setup";
        commands.push({
          id: `harness-${prefix}-${i}`,
          name: c.name,
          command: c.command,
          description: c.description ?? `Runs in ${folder}`,
          category,
          tags: [m.id, category.toLowerCase()],
          changesState: setup || c.changesState === true,
        });
        if (!byCommand.has(c.command)) byCommand.set(c.command, { cmd: c, setup });
      });
    add(m.checks, flags?.checks, "check", "Checks");
    add(m.toolPack, flags?.toolPack, "tool", "Tools");
    add(m.setup, flags?.setup, "setup", "Setup");
    const shell = shellOf(session);
    return {
      id: "harness",
      name: m.name,
      description: `${m.name} harness: checks, tools and setup for ${folder}`,
      commands,
      dir: folder,
      harnessId: m.id,
      checks: m.checks.map((c, i) => ({ ...c, skipped: flags?.checks[i] ?? null })),
      // The session tools confirm a state-changing command before handing it here.
      run: (command) => {
        const found = byCommand.get(command);
        return runHarnessCommand(session, folder, found?.cmd ?? { name: command, command }, { setup: found?.setup, confirmed: true });
      },
      typed: (command) => typedCommandIn(shell, folder, command),
    };
  }
  return null;
}

// ---- the palette's "Run harness checks" ----

export async function runHarnessChecksFromPalette(): Promise<void> {
  if (!serviceOn()) return;
  const session = sessionById(terminal().activeSessionId);
  const folder = session ? projectFolder(session) : null;
  if (!isCapable(session) || !folder) return openHarnessPanel({ sessionId: session?.id });
  await detectTarget(session, folder, false, "project");
  const t = useHarnessTargets.getState().targets[targetKey(session.id, folder)];
  const m = t?.status === "ready" ? t.record?.harnesses.map((h) => manifestById(h.id)).find((x) => x && x.checks.length) : undefined;
  if (!t || !m) return openHarnessPanel({ sessionId: session.id });
  await runChecks(session, folder, m.id, m.checks.map((c, i) => ({ ...c, skipped: t.flags[m.id]?.checks[i] ?? null })));
}

// ---- the service switch ----

export function resetHarnessPanel(): void {
  for (const s of stops.values()) s.abort();
  stops.clear();
  useHarnessPanel.setState(initial());
}

let wasOn = serviceOn();
useTerminalStore.subscribe((s) => {
  const on = isServiceEnabled(s.settings, SERVICE);
  if (wasOn && !on) resetHarnessPanel();
  wasOn = on;
});
