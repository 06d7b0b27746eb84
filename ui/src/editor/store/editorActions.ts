// The editor's Run and AI review: what they check, ask and send.
import { isDesktop } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { sendLine as sendTerminalLine } from "../../terminal/output/channel";
import { dialogs } from "../../shell/store/dialogs";
import { REVIEW_INSTRUCTION, reviewRequest, runCommand } from "../model/editorText";
import { askAiProvider } from "./aiProvider";
import { failureText, useFileEditorStore, type OpenFile } from "./editorStore";

// Resolves the run error, or null when the command was typed (or the user declined to save).
export async function runInTerminal(file: OpenFile): Promise<string | null> {
  if (!useTerminalStore.getState().sessions[file.sessionId]) return `The terminal session for ${file.host} is closed.`;
  if (!isDesktop()) return "Running files is available in the desktop app.";
  if (file.isDirty) {
    const ok = await dialogs.confirm({
      title: "Save before running?",
      message: `${file.name} has unsaved changes. The terminal runs the copy saved on ${file.host}, so it needs to be saved first.`,
      confirmText: "Save and run",
    });
    if (!ok || !(await useFileEditorStore.getState().saveFile(file.id))) return null;
  }
  try {
    await sendTerminalLine(file.sessionId, runCommand(file.path, file.extension));
    return null;
  } catch (e) {
    return failureText(e, "Could not type into the terminal");
  }
}

export interface Review {
  fileId: string;
  fileName: string;
  state: "loading" | "done" | "error";
  text: string;
  truncated: boolean;
}

// Each review takes a number; an answer for an older number is dropped.
let latest = 0;

export function startReview(file: OpenFile, show: (r: Review | null | ((prev: Review | null) => Review | null)) => void): void {
  const mine = ++latest;
  const { text, truncated } = reviewRequest(file.path, file.extension, file.content);
  const base = { fileId: file.id, fileName: file.name, truncated };
  show({ ...base, state: "loading", text: "" });
  askAiProvider(REVIEW_INSTRUCTION, text).then(
    (answer) => mine === latest && show((r) => r && { ...base, state: "done", text: answer ?? "" }),
    (e) => mine === latest && show((r) => r && { ...base, state: "error", text: failureText(e, "The AI request failed") }),
  );
}
