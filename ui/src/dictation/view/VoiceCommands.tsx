// Voice commands in the root view: the recogniser made once, the toggle every entry point
// calls, and the panel while listening or opened.
import { useCallback, useEffect } from "react";
import { useTerminalStore } from "../../terminal/store";
import { VoiceCommandPanel } from "../../shell/view/palette/VoiceCommandPanel";
import { NOT_SUPPORTED, parseVoiceCommand, speechErrorMessage } from "../model/voiceCommands";
import { setUpRecogniser, startListening, stopListening, useVoiceStore } from "../store/voiceCommands";

export function toggleVoiceCommands(): void {
  if (useVoiceStore.getState().isListening) stopListening();
  else {
    startListening(NOT_SUPPORTED);
    useTerminalStore.getState().setVoiceHUDOpen(true);
  }
}

export function useVoiceCommands() {
  const state = useVoiceStore();
  useEffect(() => setUpRecogniser((text) => parseVoiceCommand(text, useTerminalStore.getState().workspaces), speechErrorMessage), []);
  const start = useCallback(() => startListening(NOT_SUPPORTED), []);
  return { ...state, startListening: start, stopListening, toggleListening: toggleVoiceCommands };
}

export function VoiceCommandsHost() {
  const voice = useVoiceCommands();
  const open = useTerminalStore((s) => s.isVoiceHUDOpen);
  if (!voice.isListening && !open) return null;
  return (
    <VoiceCommandPanel
      listening={voice.isListening}
      transcript={voice.transcript}
      lastIntent={voice.lastIntent}
      statusText={voice.status ?? undefined}
      onToggle={voice.toggleListening}
      onClose={() => {
        stopListening();
        useTerminalStore.getState().setVoiceHUDOpen(false);
      }}
    />
  );
}
