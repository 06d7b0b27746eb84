// Which sessions have their find bar open. Each opening bumps a counter so an open bar can
// take the focus again.
import { create } from "zustand";

interface FindState {
  open: Record<string, number>;
}

export const useFindState = create<FindState>(() => ({ open: {} }));

export function openFindBar(sessionId: string): void {
  const open = useFindState.getState().open;
  useFindState.setState({ open: { ...open, [sessionId]: (open[sessionId] ?? 0) + 1 } });
}

export function closeFindBar(sessionId: string): void {
  const open = { ...useFindState.getState().open };
  delete open[sessionId];
  useFindState.setState({ open });
}
