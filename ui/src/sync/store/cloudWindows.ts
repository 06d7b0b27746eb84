// The switches of the cloud windows: "cloudBackup" (with a tab) and "deviceSync" (its Devices tab).
import { create } from "zustand";

export type CloudTab = "devices";
export type CloudWindow = "cloudBackup" | "deviceSync";

interface CloudWindowsState {
  open: boolean;
  tab: CloudTab;
  show: (which: CloudWindow, tab?: CloudTab) => void;
  hide: () => void;
}

export const cloudDialogs = create<CloudWindowsState>((set) => ({
  open: false,
  tab: "devices",
  show: (_which, tab) => set({ open: true, tab: tab ?? "devices" }),
  hide: () => set({ open: false }),
}));
