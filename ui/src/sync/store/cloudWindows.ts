// The switches of the cloud windows: "cloudBackup" (with a tab, "overview" unless given),
// "deviceSync" (its Devices tab) and "teams".
import { create } from "zustand";

export type CloudTab = "overview" | "devices" | "backups" | "account";
export type CloudWindow = "cloudBackup" | "deviceSync" | "teams";

interface CloudWindowsState {
  open: boolean;
  teamsOpen: boolean;
  tab: CloudTab;
  show: (which: CloudWindow, tab?: CloudTab) => void;
  hide: (which?: CloudWindow) => void;
}

export const cloudDialogs = create<CloudWindowsState>((set) => ({
  open: false,
  teamsOpen: false,
  tab: "overview",
  show: (which, tab) => set(which === "teams" ? { teamsOpen: true } : { open: true, tab: which === "deviceSync" ? "devices" : (tab ?? "overview") }),
  hide: (which) => set(which === "teams" ? { teamsOpen: false } : { open: false }),
}));
