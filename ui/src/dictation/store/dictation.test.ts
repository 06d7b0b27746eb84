// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: { command: string; args?: unknown }[] = [];
let transcribeAnswer: () => Promise<unknown> = () => Promise.resolve("");
vi.mock("../../bridge/bridge", async (original) => ({
  ...(await original<object>()),
  isDesktop: () => true,
  subscribeEvent: () => () => {},
  shellInvoke: (command: string, args?: unknown) => {
    calls.push({ command, args });
    if (command === "dictation_transcribe") return transcribeAnswer();
    return Promise.resolve(null);
  },
}));
vi.mock("../../vault/store/vault", async (original) => ({ ...(await original<object>()), getApiKey: (n: string) => (n === "openai" ? "sk-1" : undefined), isLocked: () => false }));
vi.mock("../../terminal/widget/registry", async (original) => ({ ...(await original<object>()), getTerminal: () => ({}), focusTerminal: () => {} }));

import { useTerminalStore } from "../../terminal/store";
import { NO_TARGET, onDictationKeyDown, onDictationShortcut, pressMic, releaseDictation, useDictationStore } from "./dictation";

const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { cancelable: true, ...init });
const typed: string[] = [];

beforeEach(() => {
  calls.length = 0;
  typed.length = 0;
  useTerminalStore.setState({
    settings: { voiceDictation: { engine: "openai", language: "pt-BR" } },
    activeSessionId: null,
    sessions: { s1: { id: "s1", name: "web", host: "web.example", history: [] } as never },
    typeAtPrompt: async (_id: string, text: string) => void typed.push(text),
  });
});
afterEach(() => {
  releaseDictation();
  vi.useRealTimers();
});

describe("the controller", () => {
  it("swallows Enter while recording and again while transcribing, not Ctrl+Enter, and types the cleaned text", async () => {
    let answer!: (v: { text: string; durationMs: number }) => void;
    transcribeAnswer = () => new Promise((r) => (answer = r));
    pressMic({ kind: "terminal", sessionId: "s1" });
    await vi.waitFor(() => expect(calls.map((c) => c.command)).toContain("dictation_start"));
    const ctrl = key({ key: "Enter", ctrlKey: true });
    onDictationKeyDown(ctrl);
    expect(ctrl.defaultPrevented).toBe(false);
    const first = key({ key: "Enter" });
    onDictationKeyDown(first);
    expect(first.defaultPrevented).toBe(true);
    expect(useDictationStore.getState().phase).toBe("transcribing");
    const second = key({ key: "Enter" });
    onDictationKeyDown(second);
    expect(second.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(calls.map((c) => c.command)).toContain("dictation_transcribe"));
    const request = (calls.find((c) => c.command === "dictation_transcribe")!.args as { request: Record<string, unknown> }).request;
    expect(request).toMatchObject({ engine: "openai", model: "gpt-4o-transcribe", language: "pt", apiKey: "sk-1" });
    expect(request.prompt).toMatch(/^web, web\.example, sudo, /);
    answer({ text: "List the\u001b[201~ files.\r\n", durationMs: 3000 });
    await vi.waitFor(() => expect(typed).toEqual(["List the[201~ files"]));
    expect(useDictationStore.getState().phase).toBe("idle");
  });

  it("drops a result that comes after Esc", async () => {
    let answer!: (v: { text: string; durationMs: number }) => void;
    transcribeAnswer = () => new Promise((r) => (answer = r));
    pressMic({ kind: "terminal", sessionId: "s1" });
    pressMic({ kind: "terminal", sessionId: "s1" });
    await vi.waitFor(() => expect(calls.map((c) => c.command)).toContain("dictation_transcribe"));
    onDictationKeyDown(key({ key: "Escape" }));
    expect(useDictationStore.getState().phase).toBe("idle");
    answer({ text: "late", durationMs: 3000 });
    await vi.waitFor(() => expect(calls.map((c) => c.command)).toContain("dictation_cancel"));
    await Promise.resolve();
    expect(typed).toEqual([]);
    expect(useDictationStore.getState().notice).toBeNull();
  });

  it("shows the no-target notice for 6 seconds; an action notice stays 12", async () => {
    vi.useFakeTimers();
    expect(onDictationShortcut()).toBe(true);
    expect(useDictationStore.getState().notice).toEqual({ target: null, message: NO_TARGET });
    vi.advanceTimersByTime(5_999);
    expect(useDictationStore.getState().notice).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(useDictationStore.getState().notice).toBeNull();

    useTerminalStore.setState({ settings: { voiceDictation: { engine: "gemini" } } });
    pressMic({ kind: "terminal", sessionId: "s1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(useDictationStore.getState().notice?.action).toBe("open-keys");
    expect(useDictationStore.getState().notice?.message).toBe("Add your Gemini API key to dictate with Gemini");
    vi.advanceTimersByTime(11_999);
    expect(useDictationStore.getState().notice).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(useDictationStore.getState().notice).toBeNull();
  });
});
