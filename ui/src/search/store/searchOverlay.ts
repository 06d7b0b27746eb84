// The search overlay: open or not, and which kind of search it shows.
import { create } from "zustand";

export type SearchMode = "panes" | "history" | "logs";

interface SearchOverlayState {
  open: boolean;
  mode: SearchMode;
  // Without a mode the last one stays.
  show: (mode?: SearchMode) => void;
  hide: () => void;
}

export const searchOverlay = create<SearchOverlayState>((set) => ({
  open: false,
  mode: "panes",
  show: (mode) => set((s) => ({ open: true, mode: mode ?? s.mode })),
  hide: () => set({ open: false }),
}));
