// Restoring saved hosts from a state backup: the current state is backed up first, and a
// replace does not go on when that backup could not be made.
import { stripSecrets } from "../model/secrets";
import { hostsOfBackup, planRestore } from "../model/restorePlan";
import type { SavedHost } from "../../hosts/model/normalise";
import { useTerminalStore } from "../../terminal/store";
import { persistence } from "./persistence";

export type RestoreMode = "add" | "replace";

export interface RestoreDeps {
  readBackup(name: string): Promise<string>;
  backupCurrent(): Promise<unknown>;
  savedHosts(): SavedHost[];
  replaceSavedHosts(list: SavedHost[]): void;
}

// The number of hosts added ("add") or now saved ("replace").
export async function restoreHostsFromBackup(name: string, mode: RestoreMode, deps: RestoreDeps): Promise<number> {
  const backup = hostsOfBackup(await deps.readBackup(name)).map((h) => stripSecrets(h) as SavedHost);
  try {
    await deps.backupCurrent();
  } catch (e) {
    // Replacing would drop the current list with no copy of it anywhere.
    if (mode === "replace") throw e;
    console.warn("Could not back up the state before a restore:", e);
  }
  if (mode === "replace") {
    deps.replaceSavedHosts(backup);
    return backup.length;
  }
  const saved = deps.savedHosts();
  const plan = planRestore(saved, backup);
  deps.replaceSavedHosts([...saved, ...plan.missing]);
  return plan.missing.length;
}

// The page's own restore: its backups, its saved hosts.
export function restoreSavedHosts(name: string, mode: RestoreMode): Promise<number> {
  const store = useTerminalStore.getState;
  return restoreHostsFromBackup(name, mode, {
    readBackup: (n) => persistence.readBackup(n),
    backupCurrent: () => persistence.snapshotOrThrow("before-restore"),
    savedHosts: () => store().savedHosts,
    replaceSavedHosts: (list) => store().replaceSavedHosts(list),
  });
}
