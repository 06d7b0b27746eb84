// The dashboard's state: open or not, its tab, filter and selection, the focus-view choices per
// session and the composer; and how they follow the agent hub going on and off.
import { create } from "zustand";
import { focusViewByDefault } from "./settings";
import { useTerminalStore } from "../../../terminal/store";
import { agentEngine, bringAgentToFront, onAgentEngineSwitched, setFocusViewChoice } from "../../store/hub";
import { agentRecord } from "../../store/records";
import { startSaving, stopSaving } from "./transcripts";

export type HubTab = "agents" | "resume" | "transcripts" | "cost";
export type HubFilter = "all" | "attention";

export interface DashboardState {
  dashboardOpen: boolean;
  tab: HubTab;
  filter: HubFilter;
  selected: string | null;
  transcriptId: string | null;
  focusView: Record<string, boolean>;
  composer: { sessionId: string; initial: string } | null;
}

export const useHub = create<DashboardState>(() => ({
  dashboardOpen: false,
  tab: "agents",
  filter: "all",
  selected: null,
  transcriptId: null,
  focusView: {},
  composer: null,
}));

export function openDashboard(o: { tab?: HubTab; selected?: string | null; filter?: HubFilter; transcriptId?: string | null } = {}): void {
  if (!agentEngine.running) return;
  useHub.setState((s) => ({
    dashboardOpen: true,
    tab: o.tab ?? s.tab,
    filter: o.filter ?? s.filter,
    selected: o.selected !== undefined ? o.selected : s.selected,
    transcriptId: o.transcriptId ?? null,
  }));
}

export const closeDashboard = () => useHub.setState({ dashboardOpen: false });

export const showsFocusView = (sessionId: string) => useHub.getState().focusView[sessionId] === true && !!agentRecord(sessionId) && agentEngine.running;

export function setFocusView(sessionId: string, on: boolean): void {
  useHub.setState((s) => ({ focusView: { ...s.focusView, [sessionId]: on } }));
  if (on) agentEngine.refresh(sessionId);
}

export function openComposer(sessionId: string, initial = ""): void {
  if (!agentEngine.running) return;
  useHub.setState({ composer: { sessionId, initial } });
}

export const closeComposer = () => useHub.setState({ composer: null });

// Brings an agent's session forward; its terminal takes the keys unless it shows the focus view.
export const showAgentSession = (sessionId: string) => bringAgentToFront(sessionId, showsFocusView);

let installed = false;

export function installDashboard(): void {
  if (installed) return;
  installed = true;
  setFocusViewChoice({
    byDefault: focusViewByDefault,
    hasChoice: (id) => id in useHub.getState().focusView,
    show: (id) => setFocusView(id, true),
  });
  const follow = (on: boolean) => {
    if (on) startSaving();
    else {
      void stopSaving();
      useHub.setState({ dashboardOpen: false, composer: null, focusView: {} });
    }
  };
  onAgentEngineSwitched(follow);
  if (agentEngine.running) follow(true);
}

// The two keys: the dashboard toggles on its Agents tab; the composer opens only for an active
// session with an agent that has not exited, else the key goes on to the terminal.
export function dashboardKey(): boolean {
  if (!agentEngine.running) return false;
  if (useHub.getState().dashboardOpen) closeDashboard();
  else openDashboard({ tab: "agents" });
  return true;
}

export function composerKey(): boolean {
  const id = useTerminalStore.getState().activeSessionId;
  const r = id ? agentRecord(id) : undefined;
  if (!agentEngine.running || !id || !r || r.status === "exited") return false;
  openComposer(id);
  return true;
}
