// The answer panel's rules: the text area's placeholder, and which option a digit key answers.
import type { AgentPrompt, AgentRecord } from "../../model/records";

export function answerPlaceholder(r: Pick<AgentRecord, "status" | "prompt">): string {
  if (r.prompt) return r.prompt.kind === "approval" ? "Or tell it what to do instead" : "Type an answer";
  return r.status === "working" ? "Queue a message" : "Send a message";
}

export function showsTextArea(r: Pick<AgentRecord, "status" | "prompt">): boolean {
  if (r.prompt) return r.prompt.allowText || r.prompt.options.length === 0;
  return r.status !== "exited";
}

export function primaryOption(p: AgentPrompt): number {
  return p.options.findIndex((o) => o.kind === "allow");
}

export interface DigitKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

// The option id a key press answers: digits 1 to 9 without Ctrl, Meta or Alt, outside text
// fields and terminals.
export function digitOption(e: DigitKey, prompt: AgentPrompt | undefined, inTextOrTerminal: boolean): string | null {
  if (!prompt || e.ctrlKey || e.metaKey || e.altKey || inTextOrTerminal) return null;
  if (!/^[1-9]$/.test(e.key)) return null;
  return prompt.options[Number(e.key) - 1]?.id ?? null;
}
