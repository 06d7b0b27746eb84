// Smart input across the page: a controller per terminal while the service is on (disposed with
// its widget or when the service goes off), the keys it takes before the terminals, the
// plain-English action, and the shell integration line typed into newly connected sessions.
import { sessionEvents } from "../../bridge/sessionEvents";
import { askZuzizModel } from "../../copilot/store/start";
import { sendMessage } from "../../copilot/store/conversation";
import { zuzizPanel } from "../../copilot/store/zuzizStore";
import { useTerminalStore } from "../../terminal/store";
import { describeSession, forgetShellIntegration, injectShellIntegration } from "../../terminal/store/commandRunner";
import { sendToTargets } from "../../terminal/store/inputRouting";
import { terminalHooks } from "../../terminal/widget/registry";
import { isServiceOn } from "../../shell/store/services";
import { SMART_INPUT_SERVICE } from "../model/settings";
import { chipAttachment, chipMessage, type ChipAsk } from "../model/prompts";
import { SmartInputController, type ControllerDeps } from "./controller";
import { pathSuggestions } from "./paths";

const controllers = new Map<string, SmartInputController>();

export const controllerDeps: ControllerDeps = {
  write: async (id, text) => sendToTargets([id], text),
  ask: (system, user, signal) => askZuzizModel(system, user, { signal, usage: { source: "smart-input" } }),
  paths: pathSuggestions,
  now: () => Date.now(),
};

export function smartInputOf(sessionId: string): SmartInputController | undefined {
  return controllers.get(sessionId);
}

let offCreate: (() => void) | null = null;

function follow(): void {
  const on = isServiceOn(SMART_INPUT_SERVICE);
  if (on && !offCreate) {
    offCreate = terminalHooks.onCreate((id, term) => {
      controllers.get(id)?.dispose();
      const c = new SmartInputController(id, term, controllerDeps);
      controllers.set(id, c);
      return () => {
        c.dispose();
        if (controllers.get(id) === c) controllers.delete(id);
      };
    });
  } else if (!on && offCreate) {
    offCreate();
    offCreate = null;
    for (const c of controllers.values()) c.dispose();
    controllers.clear();
  }
}

// The terminal that holds the keyboard focus asks for a command in plain English; false lets
// the key reach the program when none does (or it shows a full-screen program).
export function openPlainEnglishInFocused(): boolean {
  if (!isServiceOn(SMART_INPUT_SERVICE)) return false;
  for (const c of controllers.values()) if (c.hasFocus()) return c.openPlainEnglish();
  return false;
}

// Shows the Viruz panel when it is closed.
function showViruz(): void {
  const panel = zuzizPanel.getState() as { isOpen?: unknown; toggleOpen?: unknown };
  if (panel.isOpen === false && typeof panel.toggleOpen === "function") (panel.toggleOpen as () => void)();
}

export function askViruzAboutFailure(sessionId: string, ask: ChipAsk): void {
  const c = controllers.get(sessionId);
  const chip = c?.current().chip;
  const s = useTerminalStore.getState().sessions[sessionId];
  if (!c || !chip || !s) return;
  c.dismissChip();
  showViruz();
  void sendMessage(chipMessage(ask, describeSession(s), chip.command, chip.exitCode), chipAttachment(chip.command, chip.output));
}

let installed = false;

export function installSmartInput(): void {
  if (installed) return;
  installed = true;
  follow();
  let statuses = new Map(Object.values(useTerminalStore.getState().sessions).map((s) => [s.id, s.status]));
  useTerminalStore.subscribe((state, prev) => {
    if (state.settings !== prev.settings) follow();
    if (state.sessions === prev.sessions) return;
    const next = new Map(Object.values(state.sessions).map((s) => [s.id, s.status]));
    // A session that leaves "connected" types the line again on its next connection.
    for (const [id, was] of statuses) if (was === "connected" && next.get(id) !== "connected") forgetShellIntegration(id);
    statuses = next;
  });
  terminalHooks.addKeyHandler((id, e) => controllers.get(id)?.onKey(e) ?? true);
  if (typeof document !== "undefined") {
    const refocus = () => setTimeout(() => controllers.forEach((c) => c.schedule(0)), 0);
    document.addEventListener("focusin", refocus);
    document.addEventListener("focusout", refocus);
  }
  sessionEvents.connected.add((id) => {
    const s = useTerminalStore.getState().sessions[id];
    if (s && isServiceOn(SMART_INPUT_SERVICE)) void injectShellIntegration(s);
  });
  sessionEvents.closed.add((id) => forgetShellIntegration(id));
}
