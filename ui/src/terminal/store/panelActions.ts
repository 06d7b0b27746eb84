// What the pane's side panels do in its terminal: run a command (Enter, then history) or type
// text without running it; either way a failure is said in the terminal.
import { isDesktop } from "../../bridge/bridge";
import { sendInput, sendLine } from "../output/channel";
import { writeNotice } from "../widget/registry";
import { isLocalSession } from "../model/commandRunner";
import { quoteTypedPath } from "../model/tmux";
import { errorText } from "./failure";
import { onWindows } from "./create";
import { useTerminalStore } from "./index";

export async function runFromPanel(sessionId: string, command: string): Promise<boolean> {
  if (!isDesktop()) {
    writeNotice(sessionId, "Running commands needs the Quenvel desktop app.", "error");
    return false;
  }
  try {
    await sendLine(sessionId, command);
  } catch (e) {
    writeNotice(sessionId, "Could not run command: " + errorText(e), "error");
    return false;
  }
  useTerminalStore.getState().addSessionHistory(sessionId, command);
  return true;
}

export async function typeFromPanel(sessionId: string, text: string): Promise<boolean> {
  try {
    await sendInput(sessionId, text);
    return true;
  } catch (e) {
    writeNotice(sessionId, "Could not type into the terminal: " + errorText(e), "error");
    return false;
  }
}

// A path as typed into this session's shell: double quotes for a local Windows shell.
export function typedPathFor(sessionId: string, path: string): string {
  const s = useTerminalStore.getState().sessions[sessionId];
  return quoteTypedPath(path, onWindows() && !!s && isLocalSession(s));
}
