// The one way typed and pasted input reaches sessions: the sticky modifier, the broadcast
// targets, and the questions asked before a paste of several lines runs.
import { dialogs } from "../../shell/store/dialogs";
import { sendInput } from "../output/channel";
import { terminalHooks } from "../widget/registry";
import { normaliseTerminalOptions } from "../model/options";
import { PASTE_START, pastePreview, pastedLines, withSticky } from "../model/pasteInput";
import { sessionAddress } from "../model/background";
import { useTerminalStore } from "./index";
import { inputTargets } from "./broadcast";
import { feedTyped, onScreen } from "./tracking";
import type { StoreAccess } from "./types";

const access = (): StoreAccess => ({ get: useTerminalStore.getState, set: useTerminalStore.setState });

export function sendToTargets(targets: readonly string[], data: string): void {
  for (const t of targets) {
    sendInput(t, data).catch(() => {});
    feedTyped(access(), t, data);
  }
}

const plural = (n: number, word: string) => n + " " + word + (n === 1 ? "" : "s");

async function confirmPaste(id: string, data: string, lines: string[]): Promise<void> {
  const n = lines.length;
  const answer = await dialogs.choose({
    title: "Paste " + n + " lines?",
    message: "The program here runs each line as soon as it arrives, as if you had typed it and pressed Enter.",
    type: "warning",
    items: pastePreview(lines),
    choices: [{ value: "paste", label: "Paste " + n + " lines", variant: "primary" }],
    rememberLabel: "Don’t ask again",
    rememberHint: "Turn the warning back on in Settings > Terminal",
  });
  if (!answer) return;
  const store = useTerminalStore.getState();
  if (answer.remember) store.updateSettings({ terminalOptions: { ...normaliseTerminalOptions(store.settings.terminalOptions), pasteWarning: false } });
  if (useTerminalStore.getState().sessions[id]) sendToTargets([id], data);
}

async function confirmBroadcastPaste(id: string, targets: string[], data: string, lines: number): Promise<void> {
  const { sessions } = useTerminalStore.getState();
  const k = targets.length;
  const answer = await dialogs.choose({
    title: "Paste " + plural(lines, "line") + " into " + k + " sessions?",
    message: "Broadcast input is on, so the pasted text goes to every session below.",
    items: targets.map((t) => {
      const s = sessions[t];
      return s ? ((s.customName as string | undefined) || s.name) + " — " + sessionAddress(s) : t;
    }),
    choices: [
      { value: "one", label: "Only this session", variant: "secondary" },
      { value: "all", label: "Paste into " + k + " sessions", variant: "primary" },
    ],
  });
  if (!answer) return;
  const now = useTerminalStore.getState().sessions;
  if (answer.value === "one") {
    if (now[id]) sendToTargets([id], data);
    return;
  }
  sendToTargets(
    targets.filter((t) => now[t] && (t === id || now[t].status === "connected")),
    data,
  );
}

// The widget's input hook.
export function routeInput(id: string, typed: string): void {
  const store = useTerminalStore.getState();
  let data = typed;
  const sticky = withSticky(store.stickyModifier, data);
  if (sticky !== null) {
    data = sticky;
    store.setStickyModifier(null);
  }
  const targets = inputTargets(id);
  const lines = pastedLines(data);
  if (lines.length > 1 && targets.length > 1) {
    void confirmBroadcastPaste(id, targets, data, lines.length);
    return;
  }
  if (lines.length > 1 && !data.startsWith(PASTE_START) && normaliseTerminalOptions(store.settings.terminalOptions).pasteWarning) {
    void confirmPaste(id, data, lines);
    return;
  }
  sendToTargets(targets, data);
}

let installed = false;
export function installInputRouting(): void {
  if (installed) return;
  installed = true;
  terminalHooks.setInputHook(routeInput);
  terminalHooks.setScreenHook((id, screen) => onScreen(access(), id, screen));
}
