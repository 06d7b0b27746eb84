// Running a spoken command on the workspace or the active session, and the recogniser's state.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { sendInput } from "../../terminal/output/channel";
import { runSnippet } from "../../tools/store/snippetRun";
import { formOfSnippet } from "../../tools/model/templates";
import { voiceCommandText, type VoiceIntent } from "../model/voiceCommands";

export interface VoiceCommandsState {
  isSupported: boolean;
  isListening: boolean;
  transcript: string;
  lastIntent: VoiceIntent | null;
  status: string | null;
}

export const useVoiceStore = create<VoiceCommandsState>()(() => ({
  isSupported: false,
  isListening: false,
  transcript: "",
  lastIntent: null,
  status: null,
}));

export function runVoiceCommand(intent: VoiceIntent): string {
  const st = useTerminalStore.getState();
  const active = st.activeSessionId && st.sessions[st.activeSessionId] ? st.activeSessionId : null;
  const payload = intent.targetPayload ?? "";
  switch (intent.action) {
    case "SPLIT_WINDOW":
      if (payload === "cascade") {
        st.updateWorkspaceLayout(st.activeWorkspaceId, "cascading");
        st.autoCascadeWindows(st.activeWorkspaceId);
      } else {
        st.updateWorkspaceLayout(st.activeWorkspaceId, "tiling");
        st.updateTilingLayout(st.activeWorkspaceId, payload as never);
      }
      return "Layout changed";
    case "RECONNECT":
      if (!active) return "No active session";
      st.reconnectSession(active);
      return "Reconnecting";
    case "LAUNCH_AGENT": {
      if (!active) return "No active session";
      const snippet = st.snippets.find((s) => s.agent === payload);
      if (!snippet) return "No " + payload + " snippet configured";
      void runSnippet(formOfSnippet(snippet), active).catch(() => {});
      return "Launching " + snippet.title;
    }
    case "SWITCH_WORKSPACE":
      st.setActiveWorkspace(payload);
      return "Workspace switched";
    case "RUN_COMMAND": {
      if (!active) return "No active session";
      const text = voiceCommandText(payload);
      if (text) void sendInput(active, text).catch(() => {});
      return "Typed into the terminal — review it and press Enter to run";
    }
    default:
      return "Command not recognized";
  }
}

// ---- the recogniser ----

interface Recogniser {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  start(): void;
  stop(): void;
  abort(): void;
  onresult: ((e: { resultIndex: number; results: ArrayLike<ArrayLike<{ transcript: string }> & { isFinal: boolean }> }) => void) | null;
  onerror: ((e: { error?: string }) => void) | null;
  onend: (() => void) | null;
}

let recogniser: Recogniser | null = null;

export function setUpRecogniser(
  parse: (text: string) => VoiceIntent,
  errorText: (code: string | undefined) => string,
): () => void {
  const w = typeof window === "undefined" ? undefined : (window as unknown as Record<string, unknown>);
  const Ctor = (w?.SpeechRecognition ?? w?.webkitSpeechRecognition) as (new () => Recogniser) | undefined;
  if (typeof Ctor !== "function") {
    useVoiceStore.setState({ isSupported: false });
    return () => {};
  }
  let r: Recogniser;
  try {
    r = new Ctor();
  } catch {
    useVoiceStore.setState({ isSupported: false });
    return () => {};
  }
  r.continuous = true;
  r.interimResults = true;
  r.lang = "en-US";
  r.onresult = (e) => {
    let transcript = "";
    for (let i = e.resultIndex; i < e.results.length; i++) transcript += e.results[i][0]?.transcript ?? "";
    useVoiceStore.setState({ transcript });
    const last = e.results[e.results.length - 1];
    if (last?.isFinal) {
      const intent = parse(last[0]?.transcript ?? "");
      useVoiceStore.setState({ lastIntent: intent });
      useVoiceStore.setState({ status: runVoiceCommand(intent) });
    }
  };
  r.onerror = (e) => {
    console.warn("[Voice Recognition Error]", e?.error);
    useVoiceStore.setState({ status: errorText(e?.error), isListening: false });
  };
  r.onend = () => useVoiceStore.setState({ isListening: false });
  recogniser = r;
  useVoiceStore.setState({ isSupported: true });
  return () => {
    if (recogniser === r) recogniser = null;
    try {
      r.abort();
    } catch {
      // already ended
    }
  };
}

export function startListening(notSupported: string): void {
  if (!recogniser) {
    useVoiceStore.setState({ status: notSupported });
    return;
  }
  useVoiceStore.setState({ transcript: "", status: null });
  try {
    recogniser.start();
    useVoiceStore.setState({ isListening: true });
  } catch (e) {
    console.warn("Speech recognition start failed", e);
  }
}

export function stopListening(): void {
  try {
    recogniser?.stop();
  } catch (e) {
    console.warn("Speech recognition stop failed", e);
  }
  useVoiceStore.setState({ isListening: false });
}
