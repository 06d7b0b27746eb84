// Dictation's tables and rules: the engines, models and languages, the recording machine, the
// prompt built from what the user works on, and the cleaning of text before it is typed.

export interface DictationTarget {
  kind: "terminal" | "composer";
  sessionId?: string;
}

export type NoticeAction = "open-keys" | "open-settings" | "download-model";

export interface DictationNotice {
  target: DictationTarget | null;
  message: string;
  action?: NoticeAction;
}

export interface DictationError {
  code: string;
  message: string;
}

export interface VoiceDictationSettings {
  engine?: string;
  localModel?: string;
  language?: string;
  deviceId?: string;
  holdToTalk?: boolean;
  openaiModel?: string;
  geminiModel?: string;
  xaiModel?: string;
}

export interface DictationEngine {
  id: "local" | "openai" | "gemini" | "xai";
  label: string;
  vaultKey: string | null;
  models: readonly { id: string; label: string }[];
}

export const DICTATION_ENGINES: readonly DictationEngine[] = Object.freeze([
  { id: "local", label: "On this computer", vaultKey: null, models: [] },
  {
    id: "openai",
    label: "OpenAI",
    vaultKey: "openai",
    models: [
      { id: "gpt-4o-transcribe", label: "GPT-4o Transcribe" },
      { id: "gpt-4o-mini-transcribe", label: "GPT-4o mini Transcribe" },
      { id: "whisper-1", label: "Whisper" },
    ],
  },
  {
    id: "gemini",
    label: "Gemini",
    vaultKey: "gemini",
    models: [
      { id: "gemini-3.8-flash", label: "Gemini 3.8 Flash" },
      { id: "gemini-3.5-flash-lite", label: "Gemini 3.5 Flash-Lite" },
    ],
  },
  {
    id: "xai",
    label: "Grok",
    vaultKey: "xai",
    models: [
      { id: "grok-voice-transcribe-2.0", label: "Grok Voice Transcribe 2.0" },
      { id: "grok-voice-transcribe-1.0", label: "Grok Voice Transcribe 1.0" },
    ],
  },
]);

export const SPEECH_MODEL_LABELS: Readonly<Record<string, string>> = Object.freeze({
  "tiny.en": "Tiny (English)",
  "base.en": "Base (English)",
  "small.en": "Small (English)",
  base: "Base (multilingual)",
  small: "Small (multilingual)",
});

export const speechModelLabel = (id: string): string => SPEECH_MODEL_LABELS[id] ?? id;

export const DICTATION_LANGUAGES: readonly { code: string; label: string }[] = Object.freeze([
  { code: "auto", label: "Detect automatically" },
  { code: "en", label: "English" },
  { code: "de", label: "German" },
  { code: "fr", label: "French" },
  { code: "es", label: "Spanish" },
  { code: "it", label: "Italian" },
  { code: "pt", label: "Portuguese" },
  { code: "nl", label: "Dutch" },
  { code: "pl", label: "Polish" },
  { code: "sv", label: "Swedish" },
  { code: "tr", label: "Turkish" },
  { code: "ru", label: "Russian" },
  { code: "uk", label: "Ukrainian" },
  { code: "ar", label: "Arabic" },
  { code: "hi", label: "Hindi" },
  { code: "ja", label: "Japanese" },
  { code: "ko", label: "Korean" },
  { code: "zh", label: "Chinese" },
]);

export const DEFAULT_LOCAL_MODEL = "base.en";

export function engineOf(s: VoiceDictationSettings | undefined): DictationEngine {
  return DICTATION_ENGINES.find((e) => e.id === s?.engine) ?? DICTATION_ENGINES[0];
}

export const MODEL_FIELDS = { openai: "openaiModel", gemini: "geminiModel", xai: "xaiModel" } as const;

export function modelOf(s: VoiceDictationSettings | undefined): string {
  const engine = engineOf(s);
  if (engine.id === "local") return s?.localModel || DEFAULT_LOCAL_MODEL;
  const stored = s?.[MODEL_FIELDS[engine.id]];
  return typeof stored === "string" && stored ? stored : engine.models[0].id;
}

// "pt-BR" → "pt"; empty and "auto" mean automatic.
export function baseLanguage(setting: string | undefined | null): string | null {
  const v = (setting ?? "").toLowerCase().replace(/\s+/g, "");
  if (!v || v === "auto") return null;
  return v.split(/[-_]/)[0] || null;
}

export function sameTarget(a: DictationTarget | null, b: DictationTarget | null): boolean {
  if (!a || !b || a.kind !== b.kind) return false;
  return a.kind === "composer" || a.sessionId === b.sessionId;
}

// ---- the machine ----

export type MachinePhase = "idle" | "recording" | "transcribing";
export interface MachineState {
  phase: MachinePhase;
  pressedAt: number | null;
}
export type MachineEvent =
  | { type: "shortcut-down"; time: number }
  | { type: "shortcut-up"; time: number }
  | { type: "mic" | "limit" | "enter" | "escape" | "start-failed" | "finished" };
export type Effect = "start" | "transcribe" | "cancel" | "swallow";

export const HOLD_MS = 400;
export const IDLE_MACHINE: MachineState = Object.freeze({ phase: "idle", pressedAt: null }) as MachineState;

export function dictationReducer(
  state: MachineState,
  event: MachineEvent,
  options: { holdToTalk: boolean; holdMs?: number },
): { state: MachineState; effects: Effect[] } {
  const hold = options.holdMs ?? HOLD_MS;
  const to = (phase: MachinePhase, effects: Effect[], pressedAt: number | null = null) => ({ state: { phase, pressedAt }, effects });
  const same = { state, effects: [] as Effect[] };
  switch (state.phase) {
    case "idle":
      if (event.type === "shortcut-down") return to("recording", ["start"], event.time);
      if (event.type === "mic") return to("recording", ["start"]);
      return same;
    case "recording":
      switch (event.type) {
        case "shortcut-down":
          return to("transcribing", ["transcribe"]);
        case "shortcut-up":
          if (state.pressedAt === null) return same;
          if (options.holdToTalk && event.time - state.pressedAt >= hold) return to("transcribing", ["transcribe"]);
          return to("recording", []);
        case "mic":
        case "limit":
          return to("transcribing", ["transcribe"]);
        case "enter":
          return to("transcribing", ["transcribe", "swallow"]);
        case "escape":
          return to("idle", ["cancel", "swallow"]);
        case "start-failed":
          return to("idle", []);
        default:
          return same;
      }
    case "transcribing":
      if (event.type === "enter") return { state, effects: ["swallow"] };
      if (event.type === "escape") return to("idle", ["cancel", "swallow"]);
      if (event.type === "finished") return to("idle", []);
      return same;
  }
}

// ---- errors and notices ----

export function normaliseError(e: unknown): DictationError {
  if (typeof e === "object" && e !== null && "message" in e) {
    const { code, message } = e as { code?: unknown; message?: unknown };
    return { code: typeof code === "string" ? code : "error", message: String(message) };
  }
  if (typeof e === "string" && e) return { code: "error", message: e };
  return { code: "error", message: "Something went wrong" };
}

export function noticeFromError(target: DictationTarget | null, e: DictationError): DictationNotice {
  const action: NoticeAction | undefined =
    e.code === "missing_key" || e.code === "unauthorized"
      ? "open-keys"
      : e.code === "no_model"
        ? "download-model"
        : e.code === "no_microphone" || e.code === "silent" || e.code === "cpu"
          ? "open-settings"
          : undefined;
  return action ? { target, message: e.message, action } : { target, message: e.message };
}

export const NOTICE_ACTION_LABELS: Readonly<Record<NoticeAction, string>> = Object.freeze({
  "open-keys": "Open API keys",
  "open-settings": "Settings",
  "download-model": "Download model",
});

export const noticeLifetimeMs = (n: DictationNotice): number => (n.action ? 12_000 : 6_000);

// ---- text ----

// C0 and C1 controls and DEL: typed at a prompt they would act (ESC ends bracketed paste,
// Ctrl+O runs the line), so none survives.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

export function cleanTerminalText(text: string): string {
  let t = text.replace(/[\r\n\t]+/g, " ").replace(CONTROLS, "").replace(/ {2,}/g, " ").trim();
  if (/[\p{L}\p{N}]\.$/u.test(t)) t = t.slice(0, -1);
  return t;
}

export function cleanComposerText(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g, "")
    .trim();
}

export function insertAtSelection(value: string, start: number, end: number, text: string): { value: string; caret: number } {
  const s = Math.max(0, Math.min(start, value.length));
  const e = Math.max(s, Math.min(end, value.length));
  const before = value.slice(0, s);
  const after = value.slice(e);
  const lead = before !== "" && !/\s$/.test(before) ? " " : "";
  const trail = after !== "" && !/^\s/.test(after) ? " " : "";
  const inserted = before + lead + text;
  return { value: inserted + trail + after, caret: inserted.length };
}

export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(total / 60) + ":" + String(total % 60).padStart(2, "0");
}

export const LEVEL_STEPS: readonly number[] = [0.15, 0.3, 0.5, 0.7, 0.85];

// ---- the prompt ----

export interface PromptSources {
  session: { name?: string; customName?: string; host?: string; history?: string[] } | null;
  openHosts: string[];
  savedHostNames: string[];
}

const FIXED_WORDS = ["sudo", "ssh", "git", "docker", "kubectl", "systemctl", "journalctl", "nginx", "npm", "grep", "tail -f", "chmod", "apt"];
const WORD = /^[A-Za-z0-9_.:/-]{1,24}$/;
const PROMPT_LIMIT = 400;

export function buildDictationPrompt(src: PromptSources): { prompt: string; terms: string[] } {
  const skipHost = (v: string | undefined) => !v || v === "localhost" || v === "127.0.0.1";
  const candidates: string[] = [];
  const add = (v: string | undefined) => {
    if (!skipHost(v)) candidates.push(v as string);
  };
  if (src.session) {
    add(src.session.customName || src.session.name);
    add(src.session.host);
  }
  src.openHosts.forEach(add);
  src.savedHostNames.slice(0, 10).forEach(add);
  for (const command of (src.session?.history ?? []).slice(-12).reverse()) {
    const words = command.trim().split(/\s+/).slice(0, 2).filter((w) => WORD.test(w) && !w.startsWith("-"));
    if (words.length) candidates.push(words.join(" "));
  }
  candidates.push(...FIXED_WORDS);
  const terms: string[] = [];
  const seen = new Set<string>();
  let length = 0;
  for (const raw of candidates) {
    const c = raw.trim();
    if (!c || c.length > 50 || seen.has(c.toLowerCase())) continue;
    const next = length + (terms.length ? 2 : 0) + c.length;
    if (next > PROMPT_LIMIT) break;
    seen.add(c.toLowerCase());
    terms.push(c);
    length = next;
  }
  return { prompt: terms.length ? terms.join(", ") + "." : "", terms };
}
