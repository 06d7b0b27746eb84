// Spoken commands: the phrases heard, read as a small fixed grammar of whole-word key phrases.
import { cleanTerminalText } from "./dictation";

export type VoiceAction = "RUN_COMMAND" | "SWITCH_WORKSPACE" | "SPLIT_WINDOW" | "LAUNCH_AGENT" | "RECONNECT" | "UNKNOWN";

export interface VoiceIntent {
  rawText: string;
  confidence: number;
  action: VoiceAction;
  targetPayload?: string;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const matches = (text: string, phrase: string) => new RegExp("\\b" + escape(phrase) + "\\b").test(text);
const any = (text: string, phrases: string[]) => phrases.some((p) => matches(text, p));

export function parseVoiceCommand(rawText: string, workspaces: readonly { id: string; name: string }[]): VoiceIntent {
  const text = rawText.trim().toLowerCase();
  const intent = (action: VoiceAction, targetPayload?: string): VoiceIntent =>
    targetPayload === undefined ? { rawText, confidence: 0.9, action } : { rawText, confidence: 0.9, action, targetPayload };
  const run = /^(run|execute|type)\s+([\s\S]+)$/.exec(text);
  if (run) return intent("RUN_COMMAND", run[2]);
  if (any(text, ["split vertical", "split vertically"])) return intent("SPLIT_WINDOW", "split-v");
  if (any(text, ["split horizontal", "split horizontally"])) return intent("SPLIT_WINDOW", "split-h");
  if (any(text, ["grid", "quad"])) return intent("SPLIT_WINDOW", "grid-2x2");
  if (any(text, ["cascade", "floating"])) return intent("SPLIT_WINDOW", "cascade");
  if (matches(text, "reconnect")) return intent("RECONNECT");
  if (matches(text, "claude")) return intent("LAUNCH_AGENT", "claude");
  if (matches(text, "gemini")) return intent("LAUNCH_AGENT", "gemini");
  if (any(text, ["switch to", "workspace"])) {
    const w = workspaces.find((w) => w.name && text.includes(w.name.toLowerCase()));
    if (w) return intent("SWITCH_WORKSPACE", w.id);
  }
  return intent("UNKNOWN");
}

export function speechErrorMessage(code: string | undefined | null): string {
  switch (code) {
    case "not-allowed":
    case "service-not-allowed":
      return "Microphone access was denied";
    case "network":
      return "Speech recognition service is unavailable in this environment";
    case "no-speech":
      return "No speech was heard";
    case "audio-capture":
      return "No microphone was found";
    default:
      return "Speech recognition error" + (code ? ": " + code : "");
  }
}

// What a spoken "run" types: heard text never carries a control character to the prompt.
export const voiceCommandText = (payload: string): string => cleanTerminalText(payload);

export const NOT_SUPPORTED = "Speech recognition is not supported here";
