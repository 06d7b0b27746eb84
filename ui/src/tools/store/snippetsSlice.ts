// Command snippets: the defaults offered until the user keeps a list of their own.
import { persistence } from "../../state/store/persistence";
import type { Slice } from "../../terminal/store/types";

export interface Snippet {
  id: string;
  title: string;
  description?: string;
  category?: string;
  launchCommand: string;
  preFlightCommands?: string[];
  directory?: string;
  agent?: string;
  authType?: "oauth" | "env_key";
  hostScope?: string;
  userScope?: string;
  [key: string]: unknown;
}

function agentSnippet(
  id: string,
  title: string,
  agent: string,
  description: string,
  preFlight: string,
  launchCommand: string,
  authType: "oauth" | "env_key",
): Snippet {
  return { id, title, description, category: "ai", agent, directory: "~/project", preFlightCommands: [preFlight], launchCommand, authType };
}

export const DEFAULT_SNIPPETS: readonly Snippet[] = Object.freeze([
  agentSnippet("snip-claude-agent", "Claude Code CLI Agent", "claude", "Launch Claude Code interactive agent in project directory", "mkdir -p ~/project && cd ~/project", "claude", "oauth"),
  agentSnippet("snip-gemini-agent", "Gemini CLI Agent", "gemini", "Start the Google Gemini CLI in the project directory", "cd ~/project", "gemini", "env_key"),
  agentSnippet("snip-aider-codex", "Aider", "codex", "AI pair programming in your terminal with automatic git commits", "cd ~/project", "aider", "env_key"),
]);

export function defaultSnippets(): Snippet[] {
  return DEFAULT_SNIPPETS.map((s) => ({ ...s, preFlightCommands: [...(s.preFlightCommands ?? [])] }));
}

// The stored list, or the defaults when none is stored.
export function loadSnippets(stored: unknown): Snippet[] {
  if (!Array.isArray(stored) || stored.length === 0) return defaultSnippets();
  return stored.filter((s): s is Snippet => typeof s === "object" && s !== null && typeof (s as Snippet).id === "string");
}

export interface SnippetsSlice {
  snippets: Snippet[];
  addSnippet: (snippet: Omit<Snippet, "id"> & { id?: string }) => Snippet;
  replaceSnippets: (list: Snippet[]) => void;
}

export const createSnippetsSlice: Slice<SnippetsSlice> = (set, get) => ({
  snippets: [],
  addSnippet: (snippet) => {
    const added: Snippet = { ...snippet, id: "snip-" + Date.now() } as Snippet;
    const list = [...get().snippets, added];
    set({ snippets: list });
    persistence.update({ snippets: list });
    return added;
  },
  replaceSnippets: (list) => {
    set({ snippets: list });
    persistence.update({ snippets: list });
  },
});
