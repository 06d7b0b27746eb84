// The composer's prompt history in local storage, redacted as transcripts are.
import { addToHistory, HISTORY_KEY, parseHistory, type PromptHistory } from "../model/composer";
import { redactTranscriptText } from "./transcripts";

function read(): PromptHistory {
  try {
    return parseHistory(localStorage.getItem(HISTORY_KEY));
  } catch {
    return {};
  }
}

export const promptHistory = (kind: string): string[] => read()[kind] ?? [];

export function rememberPrompt(kind: string, prompt: string): void {
  try {
    const next = addToHistory(read(), kind, prompt, redactTranscriptText);
    localStorage.setItem(HISTORY_KEY, JSON.stringify(next));
  } catch {
    // Storage failures are ignored.
  }
}
