// The agent hub in the running page: the status engine over the page's terminals while the
// "agent-hub" service is on (read at start and on every change of the services), and the
// "terminal" controller.
import { useTerminalStore } from "../../terminal/store";
import { addOutputListener, sendInput } from "../../terminal/output/channel";
import { terminalHooks } from "../../terminal/widget/registry";
import { isServiceOn } from "../../shell/store/services";
import { AgentEngine, type EngineHost, type EngineTerminal, type FocusViewChoice } from "./engine";
import { registerController } from "./records";

export const AGENT_HUB_SERVICE = "agent-hub";

const host: EngineHost = {
  onTerminal: (fn) => terminalHooks.onCreate((id, term) => fn(id, term as unknown as EngineTerminal)),
  onOutput: (id, fn) => addOutputListener(id, fn),
  session: (id) => useTerminalStore.getState().sessions[id],
  subscribeSessions: (fn) => useTerminalStore.subscribe((s, prev) => s.sessions !== prev.sessions && fn()),
  send: (id, data) => sendInput(id, data),
};

export const agentEngine = new AgentEngine(host);

const switchListeners = new Set<(on: boolean) => void>();

// The dashboard follows the engine going on and off.
export function onAgentEngineSwitched(fn: (on: boolean) => void): () => void {
  switchListeners.add(fn);
  return () => switchListeners.delete(fn);
}

// The dashboard's focus view decides whether a new run opens in it.
export function setFocusViewChoice(choice: FocusViewChoice | null): void {
  agentEngine.focusView = choice;
}

function follow(): void {
  const on = isServiceOn(AGENT_HUB_SERVICE);
  if (on === agentEngine.running) return;
  if (on) agentEngine.enable();
  else agentEngine.disable();
  switchListeners.forEach((fn) => fn(on));
}

let installed = false;

export function installAgentHub(): void {
  if (installed) return;
  installed = true;
  registerController("terminal", agentEngine.controller);
  follow();
  useTerminalStore.subscribe((s, prev) => {
    if (s.settings?.services !== prev.settings?.services) follow();
  });
}
