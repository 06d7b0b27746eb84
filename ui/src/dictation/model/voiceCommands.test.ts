import { describe, expect, it } from "vitest";
import { parseVoiceCommand, speechErrorMessage, voiceCommandText } from "./voiceCommands";

const workspaces = [
  { id: "w1", name: "Main" },
  { id: "w2", name: "Build" },
];

describe("parseVoiceCommand", () => {
  it.each([
    ["Run Docker PS", "RUN_COMMAND", "docker ps"],
    ["type  ls -la", "RUN_COMMAND", "ls -la"],
    ["please split vertically now", "SPLIT_WINDOW", "split-v"],
    ["split horizontal", "SPLIT_WINDOW", "split-h"],
    ["make a grid", "SPLIT_WINDOW", "grid-2x2"],
    ["floating windows", "SPLIT_WINDOW", "cascade"],
    ["splitvertical", "UNKNOWN", undefined],
    ["reconnect please", "RECONNECT", undefined],
    ["launch gemini", "LAUNCH_AGENT", "gemini"],
    ["start Claude", "LAUNCH_AGENT", "claude"],
    ["switch to workspace build", "SWITCH_WORKSPACE", "w2"],
    ["switch to staging", "UNKNOWN", undefined],
    ["running late", "UNKNOWN", undefined],
  ])("%j → %s %s", (text, action, payload) => {
    const intent = parseVoiceCommand(text, workspaces);
    expect(intent.action).toBe(action);
    expect(intent.targetPayload).toBe(payload);
    expect(intent.rawText).toBe(text);
    expect(intent.confidence).toBe(0.9);
  });

  it("finds no workspace without one of that name", () => {
    expect(parseVoiceCommand("switch to workspace build", [{ id: "w1", name: "Main" }]).action).toBe("UNKNOWN");
  });
});

describe("speechErrorMessage", () => {
  it.each([
    ["not-allowed", "Microphone access was denied"],
    ["service-not-allowed", "Microphone access was denied"],
    ["network", "Speech recognition service is unavailable in this environment"],
    ["no-speech", "No speech was heard"],
    ["audio-capture", "No microphone was found"],
    ["aborted", "Speech recognition error: aborted"],
    ["", "Speech recognition error"],
  ])("%j", (code, text) => expect(speechErrorMessage(code)).toBe(text));
});

it("a spoken command carries no control character to the prompt", () => {
  expect(voiceCommandText("echo hi\u001b[201~\u000f")).toBe("echo hi[201~");
});
