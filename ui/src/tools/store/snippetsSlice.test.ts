import { afterEach, describe, expect, it, vi } from "vitest";
import { persistence } from "../../state/store/persistence";
import { useTerminalStore } from "../../terminal/store";
import { loadSnippets } from "./snippetsSlice";

afterEach(() => vi.restoreAllMocks());

describe("snippets", () => {
  it.each([
    ["nothing stored", undefined],
    ["an empty list", []],
    ["something that is not a list", { a: 1 }],
  ])("%s gives the three agent defaults", (_n, stored) => {
    const list = loadSnippets(stored);
    expect(list.map((s) => [s.id, s.agent, s.launchCommand, s.authType])).toEqual([
      ["snip-claude-agent", "claude", "claude", "oauth"],
      ["snip-gemini-agent", "gemini", "gemini", "env_key"],
      ["snip-aider-codex", "codex", "aider", "env_key"],
    ]);
    expect(list.every((s) => s.directory === "~/project" && s.category === "ai")).toBe(true);
    expect(list[0].preFlightCommands).toEqual(["mkdir -p ~/project && cd ~/project"]);
  });

  it("hydration keeps the defaults for an empty stored list; addSnippet gives a time id and writes the list", () => {
    const writes: Record<string, unknown>[] = [];
    vi.spyOn(persistence, "update").mockImplementation((p) => void writes.push(p));
    useTerminalStore.getState().hydrateFromStorage({ snippets: [] });
    expect(useTerminalStore.getState().snippets).toHaveLength(3);
    vi.spyOn(Date, "now").mockReturnValue(4242);
    const added = useTerminalStore.getState().addSnippet({ title: "List", launchCommand: "ls", category: "custom" });
    expect(added.id).toBe("snip-4242");
    expect(useTerminalStore.getState().snippets.at(-1)).toEqual(added);
    expect(writes.at(-1)).toEqual({ snippets: useTerminalStore.getState().snippets });
  });
});
