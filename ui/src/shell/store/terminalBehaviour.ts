// The terminal behaviour hooks of the page, installed once: the terminals follow the current
// terminal options of the settings, every terminal reads its shell's command marks, and the
// zoom and command keys act on the active session.
import { useTerminalStore } from "../../terminal/store";
import { normaliseTerminalOptions } from "../../terminal/model/options";
import { installTerminalBehaviour } from "../../terminal/widget/behaviour";
import { resetTerminalZoom, zoomTerminal } from "../../terminal/widget/zoom";
import { isApplePlatform } from "../model/shortcuts";
import { registerShortcutHandler } from "./shortcuts";
import { activeSession, withActive } from "./storeAccess";
import { installShellIntegration } from "../../terminal/store/shellIntegration";

let installed = false;

export function installTerminalBehaviourHooks(): void {
  if (installed) return;
  installed = true;
  const reapply = installTerminalBehaviour(
    () => normaliseTerminalOptions(useTerminalStore.getState().settings.terminalOptions),
    isApplePlatform(),
  );
  registerShortcutHandler("zoom-in", withActive((id) => zoomTerminal(id, 1)));
  registerShortcutHandler("zoom-out", withActive((id) => zoomTerminal(id, -1)));
  registerShortcutHandler("zoom-reset", withActive((id) => resetTerminalZoom(id)));
  installShellIntegration(activeSession);
  useTerminalStore.subscribe((state, prev) => {
    if (state.settings.terminalOptions !== prev.settings.terminalOptions) reapply(normaliseTerminalOptions(state.settings.terminalOptions));
  });
}
