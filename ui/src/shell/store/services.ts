// The services as the running page asks them: the answer on the current settings, a
// subscription for rendering, the one place a service is switched, and the request through
// which any part of the page asks for the Services page.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { isServiceEnabled, withServiceSet } from "../model/services";

// For actions, handlers and background loops.
export function isServiceOn(id: string): boolean {
  return isServiceEnabled(useTerminalStore.getState().settings, id);
}

// For rendering: renders again when the answer changes.
export function useServiceEnabled(id: string): boolean {
  return useTerminalStore((s) => isServiceEnabled(s.settings, id));
}

export function setServiceEnabled(id: string, on: boolean): void {
  const store = useTerminalStore.getState();
  store.updateSettings({ services: withServiceSet(store.settings, id, on) });
}

export interface ServicesRequestState {
  open: boolean;
  focus: string | null;
  show: (focus?: string | null) => void;
  hide: () => void;
}

export const servicesRequest = create<ServicesRequestState>((set) => ({
  open: false,
  focus: null,
  show: (focus) => set({ open: true, focus: focus ?? null }),
  hide: () => set({ open: false, focus: null }),
}));
