// The page's main store. Sessions, terminals and their actions arrive with the terminal
// subsystem; what the frame needs now is here with its real shape: the settings, the
// workspaces, the saved hosts and the panel flags, all empty or closed until used.
import { create } from "zustand";
import type { SavedHost } from "../hosts/normalise";
import { persistence, type PersistedState } from "../state/persistence";
import { readFirstState, loadHosts } from "../shell/firstState";
import {
  applyUiSettingsToDocument,
  mergeSettingsPatch,
  normaliseLoadedSettings,
  type Settings,
} from "../shell/settings";
import {
  WORKSPACE_COLORS,
  normaliseWorkspace,
  persistedWorkspaces,
  type Workspace,
} from "../shell/workspaces";
import { applyTerminalLookToAll, terminalLookFromSettings } from "./look";
import { endSession, startLocalSession, type TerminalSession } from "./store/sessions";
import { widgetOptionsFromSettings } from "./view/widgetOptions";

export type StickyModifier = "ctrl" | "alt" | null;

// A running session; its full record belongs to the terminal subsystem.
export interface Session {
  id: string;
  [key: string]: unknown;
}

export interface TerminalStoreState {
  settings: Settings;
  workspaces: Workspace[];
  activeWorkspaceId: string;
  sessions: Record<string, Session>;
  activeSessionId: string | null;
  savedHosts: SavedHost[];
  localProjects: unknown[];
  snippets: unknown[];
  globalHistory: string[];
  isSidebarOpen: boolean;
  isCommandPaletteOpen: boolean;
  isSettingsOpen: boolean;
  isVoiceHUDOpen: boolean;
  isVaultModalOpen: boolean;
  pendingVaultHost: SavedHost | null;
  stickyModifier: StickyModifier;
  draggedHost: SavedHost | null;
  draggedProject: string | null;
  draggedBackgroundSessionId: string | null;

  updateSettings: (patch: Partial<Settings>) => void;
  hydrateFromStorage: (state: PersistedState) => void;
  restoreSessionsAtStartup: (snapshot?: unknown) => void;
  setActiveWorkspace: (id: string) => void;
  createWorkspace: (name: string, icon?: string) => string;
  setActiveSession: (id: string | null) => void;
  toggleSidebar: () => void;
  setSidebarOpen: (open: boolean) => void;
  setCommandPaletteOpen: (open: boolean) => void;
  setSettingsOpen: (open: boolean) => void;
  setVoiceHUDOpen: (open: boolean) => void;
  setVaultModalOpen: (open: boolean) => void;
  setPendingVaultHost: (host: SavedHost | null) => void;
  setStickyModifier: (m: StickyModifier) => void;
  setDraggedHost: (h: SavedHost | null) => void;
  setDraggedProject: (p: string | null) => void;
  setDraggedBackgroundSessionId: (id: string | null) => void;
  openLocalTerminal: () => Promise<string>;
  closeSession: (id: string) => void;
}

function persistWorkspaces(workspaces: Workspace[], activeWorkspaceId?: string) {
  persistence.update({
    workspaces: persistedWorkspaces(workspaces),
    ...(activeWorkspaceId !== undefined ? { activeWorkspaceId } : {}),
  });
}

export const useTerminalStore = create<TerminalStoreState>((set, get) => {
  const first = readFirstState();
  return {
    ...first,
    sessions: {},
    activeSessionId: null,
    localProjects: [],
    snippets: [],
    globalHistory: [],
    isSidebarOpen: true,
    isCommandPaletteOpen: false,
    isSettingsOpen: false,
    isVoiceHUDOpen: false,
    isVaultModalOpen: false,
    pendingVaultHost: null,
    stickyModifier: null,
    draggedHost: null,
    draggedProject: null,
    draggedBackgroundSessionId: null,

    updateSettings: (patch) => {
      const next = mergeSettingsPatch(get().settings, patch);
      applyUiSettingsToDocument(next);
      applyTerminalLookToAll(terminalLookFromSettings(next));
      persistence.update({ settings: next });
      set({ settings: next });
    },

    hydrateFromStorage: (state) => {
      const patch: Partial<TerminalStoreState> = {};
      if (state.savedHosts !== undefined) patch.savedHosts = loadHosts(state.savedHosts);
      if (Array.isArray(state.workspaces) && state.workspaces.length > 0) {
        const live = new Map(get().workspaces.map((w) => [w.id, w]));
        patch.workspaces = (state.workspaces as Workspace[])
          .filter((w) => w && typeof w.id === "string")
          .map((w) => {
            const alive = live.get(w.id);
            return normaliseWorkspace({
              ...w,
              sessionIds: alive?.sessionIds ?? [],
              activeSessionId: alive?.activeSessionId ?? null,
            });
          });
      }
      const workspaces = patch.workspaces ?? get().workspaces;
      if (typeof state.activeWorkspaceId === "string" && workspaces.some((w) => w.id === state.activeWorkspaceId))
        patch.activeWorkspaceId = state.activeWorkspaceId;
      if (Array.isArray(state.snippets) && state.snippets.length > 0) patch.snippets = state.snippets;
      if (Array.isArray(state.globalHistory) && state.globalHistory.length > 0)
        patch.globalHistory = state.globalHistory as string[];
      if (Array.isArray(state.localProjects)) patch.localProjects = state.localProjects;
      if (state.settings !== undefined) {
        const settings = normaliseLoadedSettings(state.settings);
        applyUiSettingsToDocument(settings);
        applyTerminalLookToAll(terminalLookFromSettings(settings));
        patch.settings = settings;
      }
      set(patch);
    },

    // Reopening sessions needs the terminal subsystem; until it lands there is nothing to reopen.
    restoreSessionsAtStartup: () => {},

    setActiveWorkspace: (id) => {
      set({ activeWorkspaceId: id, activeSessionId: null });
      persistence.update({ activeWorkspaceId: id });
    },

    createWorkspace: (name, icon = "Terminal") => {
      const { workspaces } = get();
      const ws: Workspace = {
        id: "ws-" + Date.now(),
        name,
        icon,
        layoutMode: "tiling",
        tilingLayout: "single",
        sessionIds: [],
        activeSessionId: null,
        color: WORKSPACE_COLORS[workspaces.length % WORKSPACE_COLORS.length],
      };
      const next = [...workspaces, ws];
      set({ workspaces: next, activeWorkspaceId: ws.id, activeSessionId: null });
      persistWorkspaces(next, ws.id);
      return ws.id;
    },

    setActiveSession: (id) => {
      if (id !== null && !get().sessions[id]) return;
      set({ activeSessionId: id });
    },
    toggleSidebar: () => set({ isSidebarOpen: !get().isSidebarOpen }),
    setSidebarOpen: (open) => set({ isSidebarOpen: open }),
    setCommandPaletteOpen: (open) => set({ isCommandPaletteOpen: open }),
    setSettingsOpen: (open) => set({ isSettingsOpen: open }),
    setVoiceHUDOpen: (open) => set({ isVoiceHUDOpen: open }),
    setVaultModalOpen: (open) => set({ isVaultModalOpen: open }),
    setPendingVaultHost: (host) => set({ pendingVaultHost: host }),
    setStickyModifier: (m) => set({ stickyModifier: m }),
    setDraggedHost: (h) => set({ draggedHost: h }),
    setDraggedProject: (p) => set({ draggedProject: p }),
    setDraggedBackgroundSessionId: (id) => set({ draggedBackgroundSessionId: id }),

    openLocalTerminal: () =>
      startLocalSession(
        {
          put: (session: TerminalSession) => {
            const { workspaces, activeWorkspaceId } = get();
            set({
              sessions: { ...get().sessions, [session.id]: session },
              activeSessionId: session.id,
              workspaces: workspaces.map((w) =>
                w.id === activeWorkspaceId
                  ? { ...w, sessionIds: [...w.sessionIds, session.id], activeSessionId: session.id }
                  : w,
              ),
            });
          },
          patch: (id, p) => {
            const cur = get().sessions[id];
            if (cur) set({ sessions: { ...get().sessions, [id]: { ...cur, ...p } } });
          },
          get: (id) => get().sessions[id] as TerminalSession | undefined,
        },
        widgetOptionsFromSettings(get().settings),
      ),

    closeSession: (id) => {
      if (!get().sessions[id]) return;
      const sessions = { ...get().sessions };
      delete sessions[id];
      const workspaces = get().workspaces.map((w) => {
        if (!w.sessionIds.includes(id)) return w;
        const sessionIds = w.sessionIds.filter((s) => s !== id);
        return { ...w, sessionIds, activeSessionId: w.activeSessionId === id ? (sessionIds.at(-1) ?? null) : w.activeSessionId };
      });
      const active = get().activeSessionId === id ? null : get().activeSessionId;
      set({ sessions, workspaces, activeSessionId: active });
      endSession(id);
    },
  };
});
