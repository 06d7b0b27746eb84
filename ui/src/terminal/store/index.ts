// The page's main store, composed of its slices (./store/*): sessions, saved hosts,
// workspaces, settings, snippets and the interface flags. The first state is read from local
// storage before the first render; `hydrateFromStorage` takes the merged stored state later.
import { create } from "zustand";
import { readPersistedKey, type PersistedState } from "../../state/store/persistence";
import { readFirstState } from "../../shell/store/firstState";
import { loadHosts } from "../../hosts/store/hostsSlice";
import { withLiveMembers } from "../../shell/model/workspaces";
import { createFlagsSlice } from "../../shell/store/flagsSlice";
import { createHostsSlice } from "../../hosts/store/hostsSlice";
import { createSessionsSlice } from "./sessions";
import { createBackgroundSlice } from "./backgroundSlice";
import { createTrackingSlice } from "./trackingSlice";
import { createSettingsSlice, hydratedSettings } from "../../shell/store/settingsSlice";
import { createSnippetsSlice, loadSnippets } from "../../tools/store/snippetsSlice";
import type { TerminalStoreState } from "./types";
import { createWorkspacesSlice } from "../../shell/store/workspacesSlice";
import { createLayoutSlice } from "../../shell/store/layoutSlice";

export type { TerminalStoreState } from "./types";
export type { Session, SessionParams, SessionStatus } from "../model/records";
export type { StickyModifier } from "../../shell/store/flagsSlice";

export interface StoreActionsOfLoading {
  hydrateFromStorage: (state: PersistedState) => void;
}

function projectKey(p: unknown): string {
  if (typeof p === "object" && p !== null && typeof (p as { path?: unknown }).path === "string") return (p as { path: string }).path;
  return JSON.stringify(p);
}

// The stored projects, with those opened meanwhile (and not in the stored list) in front.
export function withCurrentProjects(stored: unknown[], current: unknown[]): unknown[] {
  const known = new Set(stored.map(projectKey));
  return [...current.filter((p) => !known.has(projectKey(p))), ...stored];
}

export const useTerminalStore = create<TerminalStoreState & StoreActionsOfLoading>()((set, get, api) => {
  const first = readFirstState();
  return {
    ...createSessionsSlice(set, get, api),
    ...createBackgroundSlice(set, get, api),
    ...createTrackingSlice(set, get, api),
    ...createHostsSlice(set, get, api),
    ...createWorkspacesSlice(set, get, api),
    ...createSettingsSlice(set, get, api),
    ...createSnippetsSlice(set, get, api),
    ...createFlagsSlice(set, get, api),
    ...createLayoutSlice(set, get, api),
    ...first,
    snippets: loadSnippets(readPersistedKey("snippets")),

    hydrateFromStorage: (state) => {
      const patch: Partial<TerminalStoreState> = {};
      if (Array.isArray(state.savedHosts)) patch.savedHosts = loadHosts(state.savedHosts);
      if (Array.isArray(state.workspaces) && state.workspaces.length > 0) {
        const list = withLiveMembers(state.workspaces, get().workspaces);
        if (list.length > 0) patch.workspaces = list;
      }
      const workspaces = patch.workspaces ?? get().workspaces;
      if (typeof state.activeWorkspaceId === "string" && workspaces.some((w) => w.id === state.activeWorkspaceId))
        patch.activeWorkspaceId = state.activeWorkspaceId;
      if (Array.isArray(state.snippets) && state.snippets.length > 0) patch.snippets = loadSnippets(state.snippets);
      if (Array.isArray(state.globalHistory) && state.globalHistory.length > 0)
        patch.globalHistory = state.globalHistory.filter((h): h is string => typeof h === "string");
      if (Array.isArray(state.localProjects)) patch.localProjects = withCurrentProjects(state.localProjects, get().localProjects);
      if (state.settings !== undefined) patch.settings = hydratedSettings(state.settings);
      set(patch);
      void get().moveCredentialsIntoVault();
    },
  };
});
