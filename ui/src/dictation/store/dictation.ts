// The dictation controller: the store the pill and buttons read, the machine that the shortcut,
// buttons and keys drive, and the calls to the core that record and transcribe.
import { create } from "zustand";
import { isDesktop, shellInvoke, subscribeEvent } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { focusTerminal, getTerminal } from "../../terminal/widget/registry";
import { getApiKey, isLocked } from "../../vault/store/vault";
import {
  DEFAULT_LOCAL_MODEL,
  IDLE_MACHINE,
  baseLanguage,
  buildDictationPrompt,
  cleanComposerText,
  cleanTerminalText,
  dictationReducer,
  engineOf,
  modelOf,
  noticeFromError,
  noticeLifetimeMs,
  normaliseError,
  type DictationError,
  type DictationNotice,
  type DictationTarget,
  type Effect,
  type MachineEvent,
  type MachineState,
  type VoiceDictationSettings,
} from "../model/dictation";

export interface DictationStore {
  phase: "idle" | "recording" | "transcribing";
  target: DictationTarget | null;
  level: number;
  elapsedMs: number;
  notice: DictationNotice | null;
  setup: { target: DictationTarget } | null;
}

export const useDictationStore = create<DictationStore>()(() => ({
  phase: "idle",
  target: null,
  level: 0,
  elapsedMs: 0,
  notice: null,
  setup: null,
}));

export const DESKTOP_ONLY: DictationError = { code: "desktop", message: "Voice dictation needs the Quenvel desktop app" };

export async function invokeDictation<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!isDesktop()) throw DESKTOP_ONLY;
  try {
    return (await shellInvoke(command, args)) as T;
  } catch (e) {
    throw normaliseError(e);
  }
}

export function dictationSettings(): VoiceDictationSettings {
  const v = useTerminalStore.getState().settings.voiceDictation;
  return typeof v === "object" && v !== null ? (v as VoiceDictationSettings) : {};
}

export function updateDictationSettings(patch: Partial<Record<keyof VoiceDictationSettings, unknown>>): void {
  const next: Record<string, unknown> = { ...dictationSettings() };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  useTerminalStore.getState().updateSettings({ voiceDictation: next });
}

// ---- controller state outside the store ----

let machine: MachineState = IDLE_MACHINE;
let counter = 0;
let lastStart = 0;
let startPromise: Promise<boolean> = Promise.resolve(false);
let levelSubscribed = false;
let noticeTimer: ReturnType<typeof setTimeout> | null = null;

// Raised by a start step with the notice to show (null: none).
class StartFailure {
  constructor(readonly notice: DictationNotice | null) {}
}

export function showNotice(notice: DictationNotice | null): void {
  if (noticeTimer) clearTimeout(noticeTimer);
  noticeTimer = null;
  useDictationStore.setState({ notice });
  if (!notice) return;
  noticeTimer = setTimeout(() => {
    noticeTimer = null;
    if (useDictationStore.getState().notice === notice) useDictationStore.setState({ notice: null });
  }, noticeLifetimeMs(notice));
}

function reset(): void {
  machine = IDLE_MACHINE;
  useDictationStore.setState({ phase: "idle", target: null, level: 0, elapsedMs: 0 });
}

function subscribeLevel(): void {
  if (levelSubscribed) return;
  levelSubscribed = true;
  subscribeEvent<{ level?: number; elapsedMs?: number; limitReached?: boolean }>("dictation-level", (e) => {
    if (machine.phase !== "recording") return;
    useDictationStore.setState({ level: Number(e?.level) || 0, elapsedMs: Number(e?.elapsedMs) || 0 });
    if (e?.limitReached === true) {
      const target = useDictationStore.getState().target;
      dispatchDictation({ type: "limit" }, target);
    }
  });
}

async function modelInstalled(id: string): Promise<boolean> {
  const rows = await invokeDictation<{ id: string; installed?: boolean }[]>("dictation_models");
  return Array.isArray(rows) && rows.some((r) => r.id === id && r.installed === true);
}

function engineKey(settings: VoiceDictationSettings): string | null {
  const engine = engineOf(settings);
  return engine.vaultKey ? (getApiKey(engine.vaultKey) ?? null) : null;
}

async function runStart(target: DictationTarget, mine: number): Promise<boolean> {
  const settings = dictationSettings();
  const engine = engineOf(settings);
  try {
    if (engine.id === "local") {
      let installed: boolean;
      try {
        installed = await modelInstalled(settings.localModel || DEFAULT_LOCAL_MODEL);
      } catch (e) {
        throw new StartFailure(noticeFromError(target, normaliseError(e)));
      }
      if (!installed) {
        if (counter === mine) useDictationStore.setState({ setup: { target } });
        throw new StartFailure(null);
      }
    } else if (!engineKey(settings)) {
      const message = isLocked()
        ? "Unlock the vault to use your " + engine.label + " key for dictation"
        : "Add your " + engine.label + " API key to dictate with " + engine.label;
      throw new StartFailure({ target, message, action: "open-keys" });
    }
    subscribeLevel();
    try {
      await invokeDictation("dictation_start", { deviceId: settings.deviceId ?? null, maxSeconds: 300 });
    } catch (e) {
      throw new StartFailure(noticeFromError(target, normaliseError(e)));
    }
    if (counter !== mine) {
      if (lastStart === mine) void invokeDictation("dictation_cancel").catch(() => {});
      return false;
    }
    return true;
  } catch (e) {
    const notice = e instanceof StartFailure ? e.notice : noticeFromError(target, normaliseError(e));
    if (counter === mine) {
      dispatchDictation({ type: "start-failed" }, target);
      const setup = useDictationStore.getState().setup;
      reset();
      useDictationStore.setState({ setup });
      if (notice) showNotice(notice);
    }
    return false;
  }
}

function start(target: DictationTarget): void {
  counter++;
  lastStart = counter;
  const mine = counter;
  if (noticeTimer) clearTimeout(noticeTimer);
  useDictationStore.setState({ phase: "recording", target, level: 0, elapsedMs: 0, notice: null, setup: null });
  startPromise = runStart(target, mine);
}

function promptSources(target: DictationTarget) {
  const st = useTerminalStore.getState();
  const id = target.kind === "terminal" ? target.sessionId : st.activeSessionId;
  const session = id ? st.sessions[id] : undefined;
  return buildDictationPrompt({
    session: session ?? null,
    openHosts: Object.values(st.sessions).map((s) => s.host),
    savedHostNames: (st.savedHosts ?? []).map((h: { name?: string }) => h.name ?? ""),
  });
}

async function transcribe(): Promise<void> {
  const mine = counter;
  const target = useDictationStore.getState().target;
  useDictationStore.setState({ phase: "transcribing", level: 0 });
  const began = await startPromise;
  if (!began || counter !== mine || !target) return;
  const settings = dictationSettings();
  const engine = engineOf(settings);
  const { prompt, terms } = promptSources(target);
  let notice: DictationNotice | null = null;
  try {
    const result = await invokeDictation<{ text?: unknown }>("dictation_transcribe", {
      request: {
        engine: engine.id,
        model: modelOf(settings),
        language: baseLanguage(settings.language),
        prompt,
        terms,
        apiKey: engineKey(settings),
      },
    });
    if (counter !== mine) return;
    if (!(await insertInto(target, typeof result?.text === "string" ? result.text : ""))) notice = { target, message: "No speech was recognised" };
  } catch (e) {
    if (counter !== mine) return;
    notice = noticeFromError(target, normaliseError(e));
  }
  dispatchDictation({ type: "finished" }, target);
  reset();
  if (notice) showNotice(notice);
}

function cancel(): void {
  counter++;
  reset();
  const mine = lastStart;
  void startPromise.finally(() => {
    if (lastStart === mine) void invokeDictation("dictation_cancel").catch(() => {});
  });
}

export function dispatchDictation(event: MachineEvent, target: DictationTarget | null): Effect[] {
  const holdToTalk = dictationSettings().holdToTalk !== false;
  const { state, effects } = dictationReducer(machine, event, { holdToTalk });
  machine = state;
  for (const effect of effects) {
    if (effect === "start" && target) start(target);
    else if (effect === "transcribe") void transcribe();
    else if (effect === "cancel") cancel();
  }
  return effects;
}

export function machinePhase(): MachineState {
  return machine;
}

// ---- insertion ----

type ComposerInsert = (text: string) => void;
let composerInsert: ComposerInsert | null = null;
let waiting = "";

export function registerComposerInsert(fn: ComposerInsert | null): void {
  composerInsert = fn;
  if (fn && waiting) {
    const text = waiting;
    waiting = "";
    fn(text);
  }
}

export function hasComposerInsert(): boolean {
  return composerInsert !== null;
}

async function insertInto(target: DictationTarget, raw: string): Promise<boolean> {
  if (target.kind === "composer") {
    const text = cleanComposerText(raw);
    if (!text) return false;
    if (composerInsert) composerInsert(text);
    else waiting = waiting ? waiting + " " + text : text;
    return true;
  }
  const text = cleanTerminalText(raw);
  const id = target.sessionId;
  const st = useTerminalStore.getState();
  if (!text || !id || !st.sessions[id]) return false;
  await st.typeAtPrompt(id, text);
  focusTerminal(id);
  return true;
}

// ---- keys ----

export const NO_TARGET = "Click into a terminal or the Viruz composer first";

export function shortcutTarget(focused: Element | null): DictationTarget | null {
  if (focused?.closest("[data-dictation-composer]")) return { kind: "composer" };
  const id = useTerminalStore.getState().activeSessionId;
  if (id && getTerminal(id)) return { kind: "terminal", sessionId: id };
  return composerInsert ? { kind: "composer" } : null;
}

export function onDictationShortcut(now: number = Date.now()): boolean {
  if (machine.phase === "idle") {
    const target = shortcutTarget(typeof document === "undefined" ? null : document.activeElement);
    if (target) dispatchDictation({ type: "shortcut-down", time: now }, target);
    else showNotice({ target: null, message: NO_TARGET });
  } else dispatchDictation({ type: "shortcut-down", time: now }, useDictationStore.getState().target);
  return true;
}

export function onDictationKeyDown(e: KeyboardEvent): void {
  if (machine.phase === "idle" || e.isComposing) return;
  let effects: Effect[] = [];
  const target = useDictationStore.getState().target;
  if (e.key === "Enter" && !e.ctrlKey && !e.altKey && !e.metaKey) effects = dispatchDictation({ type: "enter" }, target);
  else if (e.key === "Escape") effects = dispatchDictation({ type: "escape" }, target);
  if (effects.includes("swallow")) {
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
  }
}

export function onDictationKeyUp(): void {
  if (machine.phase === "recording" && machine.pressedAt !== null)
    dispatchDictation({ type: "shortcut-up", time: Date.now() }, useDictationStore.getState().target);
}

export function pressMic(target: DictationTarget): void {
  const st = useDictationStore.getState();
  if (machine.phase === "idle") dispatchDictation({ type: "mic" }, target);
  else if (machine.phase === "recording" && st.target && st.target.kind === target.kind && (target.kind === "composer" || st.target.sessionId === target.sessionId))
    dispatchDictation({ type: "mic" }, target);
}

// The controller going away: nothing recorded survives it, and the core lets go.
export function releaseDictation(): void {
  counter++;
  reset();
  showNotice(null);
  useDictationStore.setState({ setup: null });
  if (isDesktop()) void invokeDictation("dictation_release").catch(() => {});
}
