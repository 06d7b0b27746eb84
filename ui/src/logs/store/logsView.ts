// Whether the logs view is open, and the search hit it should open at.
import { create } from "zustand";

export interface LogFocus {
  name: string;
  line: number;
  query: string;
}

interface LogsViewState {
  open: boolean;
  focus?: LogFocus;
  show: (focus?: LogFocus) => void;
  hide: () => void;
}

export const useLogsView = create<LogsViewState>((set) => ({
  open: false,
  focus: undefined,
  show: (focus) => set({ open: true, focus }),
  hide: () => set({ open: false, focus: undefined }),
}));
