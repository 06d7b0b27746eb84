// The host data dialogs shown inside the host manager: one at a time, opening one replaces the
// other. The ssh_config import has a flag of its own, as it opens from elsewhere too.
import { create } from "zustand";
import type { ImportSource } from "../model/sources";

export type HostDataDialog =
  | { kind: "importing"; source: ImportSource }
  | { kind: "export" }
  | { kind: "backup" }
  | { kind: "restore" }
  | { kind: "stateBackups" }
  | { kind: "cloud" };

interface HostDataDialogs {
  open: HostDataDialog | null;
  // Counts openings, so that each one starts a fresh dialog.
  round: number;
  show(dialog: HostDataDialog): void;
  close(): void;
}

export const useHostDataDialogs = create<HostDataDialogs>((set) => ({
  open: null,
  round: 0,
  show: (dialog) => set((s) => ({ open: dialog, round: s.round + 1 })),
  close: () => set({ open: null }),
}));

export const useSshConfigImport = create<{ open: boolean; show(): void; close(): void }>((set) => ({
  open: false,
  show: () => set({ open: true }),
  close: () => set({ open: false }),
}));
