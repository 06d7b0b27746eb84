// Shell integration for every terminal of the page: a tracker per widget, the session-level
// questions other parts ask (folder, marks, the record under a row), the jumps and the copying
// of a command's output with its notice, and the store of the "Shell integration" dialog.
import { create } from "zustand";
import { getTerminal, terminalHooks } from "../widget/registry";
import { ShellIntegration } from "../widget/shellIntegration";
import { CLIPBOARD_REFUSED, copiedText, NO_OUTPUT_HERE, PRINTED_NOTHING } from "../model/shellMarks";
import { showSessionNotice } from "./sessionNotices";
import { registerShortcutHandler } from "../../shell/store/shortcuts";

export const OVERVIEW_RULER_WIDTH = 8;
// Room left of the text for the command marks.
export const MARK_GUTTER_PX = 8;

const trackers = new Map<string, ShellIntegration>();
let installed = false;

export function shellIntegrationOf(sessionId: string): ShellIntegration | undefined {
  return trackers.get(sessionId);
}

export function installShellIntegration(activeSession: () => string | null): void {
  if (installed) return;
  installed = true;
  terminalHooks.onCreate((id, term) => {
    if (!term.options.overviewRuler?.width) term.options.overviewRuler = { ...term.options.overviewRuler, width: OVERVIEW_RULER_WIDTH };
    const tracker = new ShellIntegration(term);
    trackers.set(id, tracker);
    return () => {
      tracker.dispose();
      if (trackers.get(id) === tracker) trackers.delete(id);
    };
  });
  terminalHooks.onOpen((_id, term) => {
    if (term.element && !term.element.style.paddingLeft) term.element.style.paddingLeft = MARK_GUTTER_PX + "px";
  });
  const onActive = (fn: (id: string) => boolean | void) => () => {
    const id = activeSession();
    return id ? fn(id) : false;
  };
  registerShortcutHandler("previous-command", onActive((id) => jumpToCommand(id, -1)));
  registerShortcutHandler("next-command", onActive((id) => jumpToCommand(id, 1)));
  registerShortcutHandler("copy-command-output", onActive((id) => void copyCommandOutput(id)));
}

export function terminalCwd(sessionId: string): string | null {
  return trackers.get(sessionId)?.cwd ?? null;
}

export function hasCommandMarks(sessionId: string): boolean {
  return trackers.get(sessionId)?.integrated ?? false;
}

export function jumpToCommand(sessionId: string, direction: -1 | 1): boolean {
  const tracker = trackers.get(sessionId);
  if (!getTerminal(sessionId) || !tracker) return false;
  return tracker.jump(direction);
}

export function rowAtClientY(sessionId: string, y: number): number | null {
  return trackers.get(sessionId)?.rowAtClientY(y) ?? null;
}

export function hasCommandAt(sessionId: string, row: number): boolean {
  return !!trackers.get(sessionId)?.recordAt(row);
}

// Copies the output of the command at a buffer row, or of the last command with output; the
// notice over the terminal says how it went.
export async function copyCommandOutput(sessionId: string, row?: number): Promise<void> {
  const tracker = trackers.get(sessionId);
  const record = !tracker ? null : row === undefined ? tracker.lastWithOutput() : tracker.recordAt(row);
  const text = record && tracker ? tracker.outputOf(record) : null;
  if (text === null) return showSessionNotice(sessionId, NO_OUTPUT_HERE);
  if (text === "") return showSessionNotice(sessionId, PRINTED_NOTHING);
  try {
    if (!navigator.clipboard?.writeText) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
  } catch {
    return showSessionNotice(sessionId, CLIPBOARD_REFUSED);
  }
  showSessionNotice(sessionId, copiedText(text.split("\n").length));
}

interface DialogState {
  sessionId: string | null;
  show: (sessionId: string) => void;
  hide: () => void;
}

export const shellIntegrationDialog = create<DialogState>((set) => ({
  sessionId: null,
  show: (sessionId) => set({ sessionId }),
  hide: () => set({ sessionId: null }),
}));
