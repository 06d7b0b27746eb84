// Where the settings dialog stands, and the ways into it. The navigation outlives the dialog,
// so it reopens on the page last shown.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { DEFAULT_SETTINGS_PAGE, SECTION_PAGES, type SettingsPageId } from "../model/settingsPages";

export interface SettingsNavState {
  page: SettingsPageId;
  servicesFocus: string | null;
  setPage: (page: SettingsPageId) => void;
  showServices: (focus?: string | null) => void;
}

export const settingsNav = create<SettingsNavState>((set) => ({
  page: DEFAULT_SETTINGS_PAGE,
  servicesFocus: null,
  setPage: (page) => set({ page, servicesFocus: null }),
  showServices: (focus = null) => set({ page: "services", servicesFocus: focus }),
}));

export const SECTION_SCROLL_DELAY_MS = 60;

export function openSettings(): void {
  const store = useTerminalStore.getState();
  store.setCommandPaletteOpen(false);
  store.setSettingsOpen(true);
}

export function closeSettings(): void {
  useTerminalStore.getState().setSettingsOpen(false);
}

export function openSettingsSection(sectionId: string): void {
  const page = SECTION_PAGES[sectionId];
  if (page) settingsNav.getState().setPage(page);
  openSettings();
  setTimeout(() => {
    document.getElementById(sectionId)?.scrollIntoView({ block: "start" });
  }, SECTION_SCROLL_DELAY_MS);
}

export function openServicesPage(focus?: string | null): void {
  settingsNav.getState().showServices(focus ?? null);
  openSettings();
}

export function settingsContent(): HTMLElement | null {
  return document.querySelector<HTMLElement>("[data-settings-content]");
}
