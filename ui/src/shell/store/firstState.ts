// The main store's first state, read synchronously from local storage before the first render.
import type { SavedHost } from "../../hosts/model/normalise";
import { loadHosts } from "../../hosts/store/hostsSlice";
import { readPersistedKey } from "../../state/store/persistence";
import { loadSettingsFrom, type Settings } from "../model/settings";
import { firstWorkspaces, type Workspace } from "../model/workspaces";

export interface FirstState {
  settings: Settings;
  savedHosts: SavedHost[];
  workspaces: Workspace[];
  activeWorkspaceId: string;
}

export function readFirstState(): FirstState {
  const { workspaces, activeWorkspaceId } = firstWorkspaces(
    readPersistedKey("workspaces"),
    readPersistedKey("activeWorkspaceId"),
  );
  return {
    settings: loadSettingsFrom(readPersistedKey("settings")),
    savedHosts: loadHosts(readPersistedKey("savedHosts")),
    workspaces,
    activeWorkspaceId,
  };
}
