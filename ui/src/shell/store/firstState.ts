// The main store's first state, read synchronously from local storage before the first render.
import { normaliseHostGroup, type SavedHost } from "../../hosts/model/normalise";
import { readPersistedKey } from "../../state/store/persistence";
import { splitLegacySecrets } from "../../state/store/legacySecrets";
import { loadSettingsFrom, type Settings } from "../model/settings";
import { firstWorkspaces, type Workspace } from "../model/workspaces";

export const SAMPLE_HOST_IDS: readonly string[] = [
  "host-local",
  "host-prod-web",
  "host-staging-wp",
  "host-docker-swarm",
  "host-db-primary",
];

// A host text that names this computer.
export function isLocalHost(host: string | null | undefined): boolean {
  const h = (host ?? "").trim();
  return h === "" || h === "localhost" || h === "127.0.0.1";
}

// Stored hosts as the store keeps them: samples dropped, groups normalised, secrets taken out.
export function loadHosts(stored: unknown, source: "local" | "file" = "local"): SavedHost[] {
  if (!Array.isArray(stored)) return [];
  const real = stored.filter(
    (h): h is SavedHost => typeof h === "object" && h !== null && typeof h.id === "string" && !SAMPLE_HOST_IDS.includes(h.id),
  );
  return (splitLegacySecrets(real, source) as SavedHost[]).map(normaliseHostGroup);
}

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
