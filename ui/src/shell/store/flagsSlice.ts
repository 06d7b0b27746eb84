// The interface flags of the store: which panels and dialogs are open and what is being
// dragged. None of them is persisted.
import type { SavedHost } from "../../hosts/model/normalise";
import type { Slice } from "../../terminal/store/types";

export type StickyModifier = "ctrl" | "alt" | null;
export type VaultModalView = "items" | "security" | "unlock";

export interface FlagsSlice {
  isHostManagerOpen: boolean;
  editingHostId: string | null;
  isAgentModalOpen: boolean;
  isVoiceHUDOpen: boolean;
  isSnippetDrawerOpen: boolean;
  isVaultModalOpen: boolean;
  vaultModalView: VaultModalView;
  pendingVaultHost: SavedHost | null;
  isSettingsOpen: boolean;
  isSidebarOpen: boolean;
  snapToGrid: boolean;
  isPortForwardOpen: boolean;
  isCommandPaletteOpen: boolean;
  isHistoryImportModalOpen: boolean;
  historyImportTargetSessionId: string | null;
  isVoiceActive: boolean;
  voiceTranscript: string;
  stickyModifier: StickyModifier;
  draggedHost: SavedHost | null;
  draggedProject: string | null;
  draggedBackgroundSessionId: string | null;

  setHostManagerOpen: (open: boolean) => void;
  openHostManagerForEdit: (hostId: string) => void;
  setEditingHostId: (hostId: string | null) => void;
  setAgentModalOpen: (open: boolean) => void;
  setVoiceHUDOpen: (open: boolean) => void;
  setSnippetDrawerOpen: (open: boolean) => void;
  setVaultModalOpen: (open: boolean, view?: VaultModalView) => void;
  setPendingVaultHost: (host: SavedHost | null) => void;
  // Opens the vault dialog to unlock; unlocking there reconnects the sessions waiting for it.
  unlockToReconnect: () => void;
  setSettingsOpen: (open: boolean) => void;
  toggleSidebar: () => void;
  setSidebarOpen: (open: boolean) => void;
  setSnapToGrid: (on: boolean) => void;
  setPortForwardOpen: (open: boolean) => void;
  setCommandPaletteOpen: (open: boolean) => void;
  setHistoryImportModalOpen: (open: boolean, targetSessionId?: string | null) => void;
  setVoiceActive: (active: boolean) => void;
  setVoiceTranscript: (text: string) => void;
  setStickyModifier: (m: StickyModifier) => void;
  setDraggedHost: (h: SavedHost | null) => void;
  setDraggedProject: (p: string | null) => void;
  setDraggedBackgroundSessionId: (id: string | null) => void;
}

export const createFlagsSlice: Slice<FlagsSlice> = (set, get) => ({
  isHostManagerOpen: false,
  editingHostId: null,
  isAgentModalOpen: false,
  isVoiceHUDOpen: false,
  isSnippetDrawerOpen: false,
  isVaultModalOpen: false,
  vaultModalView: "items",
  pendingVaultHost: null,
  isSettingsOpen: false,
  isSidebarOpen: true,
  snapToGrid: true,
  isPortForwardOpen: false,
  isCommandPaletteOpen: false,
  isHistoryImportModalOpen: false,
  historyImportTargetSessionId: null,
  isVoiceActive: false,
  voiceTranscript: "",
  stickyModifier: null,
  draggedHost: null,
  draggedProject: null,
  draggedBackgroundSessionId: null,

  setHostManagerOpen: (open) => set(open ? { isHostManagerOpen: true } : { isHostManagerOpen: false, editingHostId: null }),
  openHostManagerForEdit: (hostId) => set({ isHostManagerOpen: true, editingHostId: hostId }),
  setEditingHostId: (hostId) => set({ editingHostId: hostId }),
  setAgentModalOpen: (open) => set({ isAgentModalOpen: open }),
  setVoiceHUDOpen: (open) => set({ isVoiceHUDOpen: open }),
  setSnippetDrawerOpen: (open) => set({ isSnippetDrawerOpen: open }),
  setVaultModalOpen: (open, view = "items") => set({ isVaultModalOpen: open, vaultModalView: view }),
  setPendingVaultHost: (host) => set({ pendingVaultHost: host }),
  unlockToReconnect: () => set({ isVaultModalOpen: true, vaultModalView: "unlock" }),
  setSettingsOpen: (open) => set({ isSettingsOpen: open }),
  toggleSidebar: () => set({ isSidebarOpen: !get().isSidebarOpen }),
  setSidebarOpen: (open) => set({ isSidebarOpen: open }),
  setSnapToGrid: (on) => set({ snapToGrid: on }),
  setPortForwardOpen: (open) => set({ isPortForwardOpen: open }),
  setCommandPaletteOpen: (open) => set({ isCommandPaletteOpen: open }),
  setHistoryImportModalOpen: (open, targetSessionId = null) =>
    set({ isHistoryImportModalOpen: open, historyImportTargetSessionId: open ? targetSessionId : null }),
  setVoiceActive: (active) => set({ isVoiceActive: active }),
  setVoiceTranscript: (text) => set({ voiceTranscript: text }),
  setStickyModifier: (m) => set({ stickyModifier: m }),
  setDraggedHost: (h) => set({ draggedHost: h }),
  setDraggedProject: (p) => set({ draggedProject: p }),
  setDraggedBackgroundSessionId: (id) => set({ draggedBackgroundSessionId: id }),
});
