// The copilot's one-shot request as the editor's review uses it. Until the copilot registers
// its provider, every request fails with the copilot's own not-set-up error.
export type AiProvider = (instruction: string, userText: string) => Promise<string>;

export const COPILOT_NOT_READY = "The AI copilot is not initialised yet.";

let provider: AiProvider | null = null;

export function setAiProvider(next: AiProvider | null): void {
  provider = next;
}

export function askAiProvider(instruction: string, userText: string): Promise<string> {
  if (!provider) return Promise.reject(new Error(COPILOT_NOT_READY));
  return provider(instruction, userText);
}
