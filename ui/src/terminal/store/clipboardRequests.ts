// Programs in a terminal asking for the clipboard (OSC 52): writes follow the user's setting,
// reads are refused (and said so once per session), and with "ask" the latest request of each
// session waits for the user's answer in the dialog over its terminal.
import { create } from "zustand";
import { terminalHooks } from "../widget/registry";
import { useTerminalStore } from "./index";
import { showSessionNotice } from "./sessionNotices";
import { NOTICE_MS } from "../model/shellMarks";
import { COPY_FAILED, READ_REFUSED, TOO_MUCH, copiedNotice, osc52Setting, readOsc52 } from "../model/osc52";

interface PendingState {
  pending: Record<string, string>;
}

export const useClipboardRequests = create<PendingState>(() => ({ pending: {} }));

const toldReadRefused = new Set<string>();

function setPending(sessionId: string, text: string | null): void {
  const pending = { ...useClipboardRequests.getState().pending };
  if (text === null) delete pending[sessionId];
  else pending[sessionId] = text;
  useClipboardRequests.setState({ pending });
}

async function copyForProgram(sessionId: string, text: string): Promise<void> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
  } catch {
    showSessionNotice(sessionId, COPY_FAILED, NOTICE_MS, "error");
    return;
  }
  showSessionNotice(sessionId, copiedNotice(text.length), NOTICE_MS, "success");
}

export function handleOsc52(sessionId: string, data: string): void {
  const request = readOsc52(data);
  if (request.kind === "ignored" || request.kind === "malformed") return;
  if (request.kind === "read") {
    if (toldReadRefused.has(sessionId)) return;
    toldReadRefused.add(sessionId);
    showSessionNotice(sessionId, READ_REFUSED);
    return;
  }
  const store = useTerminalStore.getState();
  const setting = osc52Setting(store.settings.terminalIo);
  if (setting === "off") return;
  if (request.kind === "tooLarge") return showSessionNotice(sessionId, TOO_MUCH, NOTICE_MS, "error");
  if (setting === "allow") void copyForProgram(sessionId, request.text);
  else setPending(sessionId, request.text);
}

// The user's answer to the session's pending request.
export function decideClipboardRequest(sessionId: string, copy: boolean, always = false): void {
  const text = useClipboardRequests.getState().pending[sessionId];
  if (text === undefined) return;
  setPending(sessionId, null);
  if (always) {
    const store = useTerminalStore.getState();
    const current = store.settings.terminalIo;
    const stored = typeof current === "object" && current !== null ? current : {};
    store.updateSettings({ terminalIo: { ...stored, osc52: "allow" } });
  }
  if (copy || always) void copyForProgram(sessionId, text);
}

let installed = false;

export function installClipboardRequests(): void {
  if (installed) return;
  installed = true;
  terminalHooks.onCreate((id, term) => {
    const handler = term.parser.registerOscHandler(52, (data) => {
      handleOsc52(id, data);
      return true;
    });
    return () => {
      handler.dispose();
      setPending(id, null);
    };
  });
}
