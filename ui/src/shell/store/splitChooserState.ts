// The page-wide state of the split chooser: which session, which direction, where.
import { create } from "zustand";

export interface SplitChooserRequest {
  sessionId: string;
  direction: "right" | "down";
  position: { x: number; y: number };
  // Opening again starts afresh.
  serial: number;
}

let serial = 0;
export const useSplitChooser = create<{ request: SplitChooserRequest | null }>(() => ({ request: null }));

export function showSplitChooser(sessionId: string, direction: "right" | "down", position: { x: number; y: number }): void {
  useSplitChooser.setState({ request: { sessionId, direction, position, serial: ++serial } });
}

export function closeSplitChooser(): void {
  useSplitChooser.setState({ request: null });
}
