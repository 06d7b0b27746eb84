// The switches of the cloud windows: "cloudBackup" (with a tab, "overview" unless given),
// "deviceSync" (its Devices tab), "teams" and "cloudRestore"; and the set-up flow the user chose in
// the cloud window (adding a backup, or replacing the account keys), dropped when it closes.
import { create } from "zustand";

export type CloudTab = "overview" | "devices" | "backups" | "account";
export type CloudWindow = "cloudBackup" | "deviceSync" | "teams" | "cloudRestore";
export type SetupFlowMode = "setup" | "rekey";

interface CloudWindowsState {
  open: boolean;
  teamsOpen: boolean;
  restoreOpen: boolean;
  tab: CloudTab;
  flow: SetupFlowMode | null;
  show: (which: CloudWindow, tab?: CloudTab) => void;
  hide: (which?: CloudWindow) => void;
}

export const cloudDialogs = create<CloudWindowsState>((set) => ({
  open: false,
  teamsOpen: false,
  restoreOpen: false,
  tab: "overview",
  flow: null,
  show: (which, tab) =>
    set(
      which === "teams"
        ? { teamsOpen: true }
        : which === "cloudRestore"
          ? { restoreOpen: true }
          : { open: true, tab: which === "deviceSync" ? "devices" : (tab ?? "overview") },
    ),
  hide: (which) => set(which === "teams" ? { teamsOpen: false } : which === "cloudRestore" ? { restoreOpen: false } : { open: false, flow: null }),
}));
