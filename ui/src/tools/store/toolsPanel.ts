// Which panes show their session tools panel and the view each panel shows, for the page's
// lifetime; the panel's width is a setting.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import type { ToolsView } from "../model/panel";

export interface SaveFormFill {
  name: string;
  command: string;
}

interface ToolsPanelState {
  open: Record<string, true>;
  view: Record<string, ToolsView>;
  // The Snippets tab's save form, open with what it starts with.
  saveForm: Record<string, SaveFormFill>;
  toggle: (sessionId: string) => void;
  close: (sessionId: string) => void;
  choose: (sessionId: string, view: ToolsView) => void;
  openSaveForm: (sessionId: string, fill?: SaveFormFill) => void;
  closeSaveForm: (sessionId: string) => void;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const { [key]: _gone, ...rest } = map;
  return rest;
}

export const useToolsPanel = create<ToolsPanelState>((set) => ({
  open: {},
  view: {},
  saveForm: {},
  toggle: (id) => set((s) => ({ open: s.open[id] ? without(s.open, id) : { ...s.open, [id]: true } })),
  close: (id) => set((s) => ({ open: without(s.open, id) })),
  choose: (id, view) => set((s) => ({ view: { ...s.view, [id]: view } })),
  openSaveForm: (id, fill = { name: "", command: "" }) =>
    set((s) => ({ view: { ...s.view, [id]: "snippets" }, saveForm: { ...s.saveForm, [id]: fill } })),
  closeSaveForm: (id) => set((s) => ({ saveForm: without(s.saveForm, id) })),
}));

export function setToolsPanelWidth(width: number): void {
  useTerminalStore.getState().updateSettings({ toolsPanelWidth: width });
}

export function setHealthInterval(intervalSec: number): void {
  useTerminalStore.getState().updateSettings({ serverHealth: { intervalSec } });
}

// A shell in a container opens as a new session of the session's saved host that runs the
// command at start and neither reconnects nor persists. False without a saved host.
export function openContainerShell(sessionId: string, command: string, name: string): boolean {
  const st = useTerminalStore.getState();
  const hostId = st.sessions[sessionId]?.hostId;
  const host = st.savedHosts.find((h) => h.id === hostId);
  if (!host) return false;
  const id = st.createSession({ ...host, startupCommand: command, autoReconnect: false, persistentSession: false });
  if (id) st.updateSessionName(id, name);
  return true;
}

export function hasSavedHost(sessionId: string): boolean {
  const st = useTerminalStore.getState();
  const hostId = st.sessions[sessionId]?.hostId;
  return st.savedHosts.some((h) => h.id === hostId);
}
