// Which sessions show their Files panel, and the file manager's one target.
import { create } from "zustand";

interface FilesPanels {
  open: Record<string, { startPath?: string }>;
  show: (sessionId: string, startPath?: string) => void;
  toggle: (sessionId: string) => void;
  close: (sessionId: string) => void;
}

export const useFilesPanels = create<FilesPanels>((set, get) => ({
  open: {},
  show: (sessionId, startPath) => set((s) => ({ open: { ...s.open, [sessionId]: { startPath } } })),
  toggle: (sessionId) => (get().open[sessionId] ? get().close(sessionId) : get().show(sessionId)),
  close: (sessionId) =>
    set((s) => {
      const open = { ...s.open };
      delete open[sessionId];
      return { open };
    }),
}));

export interface FileManagerTarget {
  sessionId: string;
  remotePath: string;
}

interface FileManagerStore {
  target: FileManagerTarget | null;
  open: (target: FileManagerTarget) => void;
  close: () => void;
}

export const fileManager = create<FileManagerStore>((set) => ({
  target: null,
  open: (target) => set({ target }),
  close: () => set({ target: null }),
}));
