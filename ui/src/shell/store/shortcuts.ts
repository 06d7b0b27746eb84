// The window-wide key dispatcher: a key press becomes a combination text ("Mod+Alt+Shift+Key")
// and runs the first action bound to it whose handler reports it handled. The catalogue holds
// the actions whose handlers exist so far, with their default combinations.
import { runAction } from "./keyboardActions";

export interface ShortcutAction {
  id: string;
  label: string;
  defaultCombo: string | null;
}

export const SHORTCUT_ACTIONS: ShortcutAction[] = [
  { id: "zoom-pane", label: "Zoom pane or zoom out", defaultCombo: "Mod+Shift+Enter" },
  { id: "split-right", label: "Split right (same host)", defaultCombo: "Alt+Shift+=" },
  { id: "split-down", label: "Split down (same host)", defaultCombo: "Alt+Shift+-" },
  { id: "focus-pane-left", label: "Focus pane to the left", defaultCombo: "Alt+Left" },
  { id: "focus-pane-right", label: "Focus pane to the right", defaultCombo: "Alt+Right" },
  { id: "focus-pane-up", label: "Focus pane above", defaultCombo: "Alt+Up" },
  { id: "focus-pane-down", label: "Focus pane below", defaultCombo: "Alt+Down" },
  { id: "resize-pane-left", label: "Move divider left", defaultCombo: "Alt+Shift+Left" },
  { id: "resize-pane-right", label: "Move divider right", defaultCombo: "Alt+Shift+Right" },
  { id: "resize-pane-up", label: "Move divider up", defaultCombo: "Alt+Shift+Up" },
  { id: "resize-pane-down", label: "Move divider down", defaultCombo: "Alt+Shift+Down" },
  { id: "even-panes", label: "Even out pane sizes", defaultCombo: null },
];

const CODE_NAMES: Record<string, string> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Minus: "-",
  Equal: "=",
  Backquote: "`",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Escape: "Escape",
};
const PLAIN_CODES = new Set(["Space", "Enter", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown"]);
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "OS", "AltGraph", "CapsLock", "Fn"]);

export function keyName(e: Pick<KeyboardEvent, "code" | "key">): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const code = e.code ?? "";
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  if (code in CODE_NAMES) return CODE_NAMES[code];
  if (PLAIN_CODES.has(code)) return code;
  if (e.key === "Escape") return "Escape";
  return e.key && Array.from(e.key).length === 1 ? e.key.toUpperCase() : null;
}

export function comboOf(e: Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): string | null {
  const key = keyName(e);
  if (!key) return null;
  return [e.ctrlKey || e.metaKey ? "Mod" : "", e.altKey ? "Alt" : "", e.shiftKey ? "Shift" : "", key].filter(Boolean).join("+");
}

export function shortcutLabel(id: string): string | null {
  return SHORTCUT_ACTIONS.find((a) => a.id === id)?.defaultCombo ?? null;
}

let installed = false;
export function installShortcutDispatcher(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener(
    "keydown",
    (e) => {
      const combo = comboOf(e);
      if (!combo) return;
      for (const a of SHORTCUT_ACTIONS) {
        if (a.defaultCombo !== combo) continue;
        if (runAction(a.id, e)) {
          e.preventDefault();
          e.stopPropagation();
          return;
        }
      }
    },
    true,
  );
}
