// Copy and paste for terminals: the selection to the clipboard, the clipboard through the
// widget's paste (so bracketed paste and the paste question apply), and the keys for both.
import { focusTerminal, getTerminal, terminalHooks } from "../widget/registry";

export async function copySelection(id: string, clear = true): Promise<void> {
  const term = getTerminal(id);
  const text = term?.getSelection() ?? "";
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
    if (clear) term?.clearSelection();
  } catch {
    /* no clipboard access: nothing to do */
  }
}

export async function pasteClipboard(id: string): Promise<void> {
  let text = "";
  try {
    text = await navigator.clipboard.readText();
  } catch {
    return;
  }
  const term = getTerminal(id);
  if (!text || !term) return;
  term.paste(text);
  focusTerminal(id);
}

export const hasSelection = (id: string): boolean => getTerminal(id)?.hasSelection() ?? false;
export const selectAll = (id: string): void => getTerminal(id)?.selectAll();
export const mouseTracking = (id: string): boolean => (getTerminal(id)?.modes.mouseTrackingMode ?? "none") !== "none";

type KeyAction = "copy" | "paste" | null;

export function clipboardKey(e: Pick<KeyboardEvent, "type" | "key" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">, selected: boolean): KeyAction {
  if (e.type !== "keydown" || e.altKey || e.metaKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.ctrlKey && e.shiftKey && key === "c") return "copy";
  if (e.ctrlKey && e.shiftKey && key === "v") return "paste";
  if (e.ctrlKey && !e.shiftKey && key === "Insert") return "copy";
  if (e.shiftKey && !e.ctrlKey && key === "Insert") return "paste";
  if (e.ctrlKey && !e.shiftKey && key === "c" && selected) return "copy";
  return null;
}

let installed = false;

export function installClipboardKeys(): void {
  if (installed) return;
  installed = true;
  terminalHooks.addKeyHandler((id, e) => {
    const action = clipboardKey(e, hasSelection(id));
    if (!action) return true;
    e.preventDefault();
    if (action === "copy") void copySelection(id, true);
    else void pasteClipboard(id);
    return false;
  });
}
