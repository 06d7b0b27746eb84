// The agent hub in the running page: the status engine over the page's terminals while the
// "agent-hub" service is on (read at start and on every change of the services), and the
// "terminal" controller.
import { useTerminalStore } from "../../terminal/store";
import { addOutputListener, sendInput } from "../../terminal/output/channel";
import { focusTerminalWhenShown, terminalHooks } from "../../terminal/widget/registry";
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

const FOCUS_AFTER_MS = 50;

// Shows an agent's session: its workspace becomes the active one (or it joins the current one
// when none holds it), its window comes back from minimised, it becomes the active session and
// then its terminal takes the keyboard unless it shows the focus view. `then` runs after that.
export function bringAgentToFront(sessionId: string, showsFocusView: (id: string) => boolean = () => false, then?: () => void): void {
  const st = useTerminalStore.getState();
  if (!st.sessions[sessionId]) return;
  const holder = st.workspaces.find((w) => w.sessionIds.includes(sessionId));
  if (holder) {
    if (st.activeWorkspaceId !== holder.id) st.setActiveWorkspace(holder.id);
  } else st.reattachSession(sessionId, { workspaceId: st.activeWorkspaceId });
  const now = useTerminalStore.getState();
  if (now.sessions[sessionId]?.windowPosition?.isMinimized) now.toggleMinimizeWindow(sessionId);
  useTerminalStore.getState().setActiveSession(sessionId);
  setTimeout(() => {
    if (!showsFocusView(sessionId)) focusTerminalWhenShown(sessionId);
    then?.();
  }, FOCUS_AFTER_MS);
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
