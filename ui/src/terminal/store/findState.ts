// Which sessions have their find bar open, and what an opening asks it to find. Each opening
// bumps a counter so an open bar takes the focus (and a new request) again.
import { create } from "zustand";

export interface FindRequest {
  query: string;
  caseSensitive?: boolean;
  regex?: boolean;
  wholeWord?: boolean;
  // Shown selected in the terminal before searching from there.
  select?: { row: number; col: number; length: number };
}

interface FindState {
  open: Record<string, number>;
  requests: Record<string, FindRequest | undefined>;
}

export const useFindState = create<FindState>(() => ({ open: {}, requests: {} }));

export function openFindBar(sessionId: string, request?: FindRequest): void {
  const { open, requests } = useFindState.getState();
  useFindState.setState({ open: { ...open, [sessionId]: (open[sessionId] ?? 0) + 1 }, requests: { ...requests, [sessionId]: request } });
}

export function closeFindBar(sessionId: string): void {
  const { open, requests } = useFindState.getState();
  const o = { ...open };
  const r = { ...requests };
  delete o[sessionId];
  delete r[sessionId];
  useFindState.setState({ open: o, requests: r });
}
