// The search overlay: open or not, which kind of search it shows, and the last query of each
// kind (kept for the page's lifetime).
import { create } from "zustand";

export type SearchMode = "panes" | "history" | "logs";

export interface PaneOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
}

interface SearchOverlayState {
  open: boolean;
  mode: SearchMode;
  queries: Record<SearchMode, string>;
  paneOptions: PaneOptions;
  logsCaseSensitive: boolean;
  // Without a mode the last one stays.
  show: (mode?: SearchMode) => void;
  hide: () => void;
  setQuery: (mode: SearchMode, query: string) => void;
}

export const searchOverlay = create<SearchOverlayState>((set) => ({
  open: false,
  mode: "panes",
  queries: { panes: "", history: "", logs: "" },
  paneOptions: { caseSensitive: false, wholeWord: false, regex: false },
  logsCaseSensitive: false,
  show: (mode) => set((s) => ({ open: true, mode: mode ?? s.mode })),
  hide: () => set({ open: false }),
  setQuery: (mode, query) => set((s) => ({ queries: { ...s.queries, [mode]: query } })),
}));

// The keys' action: shows the overlay in its mode, or hides it when it shows that mode already.
export function toggleSearchOverlay(mode: SearchMode, modalOpen: () => boolean): boolean {
  const s = searchOverlay.getState();
  if (s.open && s.mode === mode) {
    s.hide();
    return true;
  }
  if (!s.open && modalOpen()) return false;
  s.show(mode);
  return true;
}
