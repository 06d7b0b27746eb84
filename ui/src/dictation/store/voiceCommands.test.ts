// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

const sent: [string, string][] = [];
vi.mock("../../terminal/output/channel", async (original) => ({
  ...(await original<object>()),
  sendInput: async (id: string, text: string) => void sent.push([id, text]),
}));

import { useTerminalStore } from "../../terminal/store";
import { parseVoiceCommand, speechErrorMessage, NOT_SUPPORTED } from "../model/voiceCommands";
import { runVoiceCommand, setUpRecogniser, startListening, useVoiceStore } from "./voiceCommands";

class FakeRecogniser {
  static last: FakeRecogniser;
  continuous = false;
  interimResults = false;
  lang = "";
  started = 0;
  onresult: ((e: unknown) => void) | null = null;
  onerror: ((e: { error?: string }) => void) | null = null;
  onend: (() => void) | null = null;
  constructor() {
    FakeRecogniser.last = this;
  }
  start() {
    this.started++;
  }
  stop() {}
  abort() {}
}

const result = (text: string, isFinal: boolean) => ({ resultIndex: 0, results: [Object.assign([{ transcript: text }], { isFinal })] });
let teardown = () => {};
afterEach(() => {
  teardown();
  delete (window as unknown as Record<string, unknown>).SpeechRecognition;
  sent.length = 0;
});

describe("voice commands", () => {
  it("without a recogniser says it is not supported", () => {
    teardown = setUpRecogniser((t) => parseVoiceCommand(t, []), speechErrorMessage);
    startListening(NOT_SUPPORTED);
    expect(useVoiceStore.getState()).toMatchObject({ isSupported: false, isListening: false, status: NOT_SUPPORTED });
  });

  it("runs only final results: “Run Docker PS” types docker ps without Enter; no-speech stops listening", () => {
    (window as unknown as Record<string, unknown>).SpeechRecognition = FakeRecogniser;
    useTerminalStore.setState({ activeSessionId: "s1", sessions: { s1: { id: "s1" } as never } });
    teardown = setUpRecogniser((t) => parseVoiceCommand(t, []), speechErrorMessage);
    const r = FakeRecogniser.last;
    expect([r.continuous, r.interimResults, r.lang]).toEqual([true, true, "en-US"]);
    startListening(NOT_SUPPORTED);
    expect(useVoiceStore.getState().isListening).toBe(true);
    r.onresult?.(result("Run Docker", false));
    expect(useVoiceStore.getState().transcript).toBe("Run Docker");
    expect(sent).toEqual([]);
    r.onresult?.(result("Run Docker PS", true));
    expect(sent).toEqual([["s1", "docker ps"]]);
    expect(useVoiceStore.getState().status).toBe("Typed into the terminal — review it and press Enter to run");
    expect(useVoiceStore.getState().lastIntent?.action).toBe("RUN_COMMAND");
    r.onerror?.({ error: "no-speech" });
    expect(useVoiceStore.getState()).toMatchObject({ isListening: false, status: "No speech was heard" });
  });

  it.each([
    [{ action: "LAUNCH_AGENT", targetPayload: "gemini" }, "No gemini snippet configured"],
    [{ action: "UNKNOWN" }, "Command not recognized"],
    [{ action: "RECONNECT" }, "No active session"],
  ] as const)("%j → %s", (intent, text) => {
    useTerminalStore.setState({ activeSessionId: intent.action === "RECONNECT" ? null : "s1", sessions: { s1: { id: "s1" } as never }, snippets: [] });
    expect(runVoiceCommand({ rawText: "", confidence: 0.9, ...intent })).toBe(text);
  });

  it("a split sets the workspace's tiling layout", () => {
    const st = useTerminalStore.getState();
    runVoiceCommand({ rawText: "split vertical", confidence: 0.9, action: "SPLIT_WINDOW", targetPayload: "split-v" });
    const w = useTerminalStore.getState().workspaces.find((w) => w.id === st.activeWorkspaceId);
    expect([w?.layoutMode, w?.tilingLayout]).toEqual(["tiling", "split-v"]);
  });
});
