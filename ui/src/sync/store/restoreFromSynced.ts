// Restoring from synced devices as the page offers it: a locked vault is unlocked first through
// its dialog, then the missing records come back from the space.
import { useTerminalStore } from "../../terminal/store";
import { pageVault } from "../../vault/store/pageVault";
import { describeRestore } from "../model/deviceSyncModel";
import { NO_SYNC_KEYS_TEXT, restoreFromSync, syncRestoreAvailability } from "./deviceSyncService";

export const STILL_LOCKED_TEXT = "The vault is still locked. Sync keys are kept in the vault.";

// Resolves when the vault opens or its dialog closes, whichever comes first.
function unlockThroughDialog(): Promise<void> {
  const store = useTerminalStore;
  store.getState().setVaultModalOpen(true, "unlock");
  return new Promise((resolve) => {
    const done = () => {
      stopVault();
      stopStore();
      resolve();
    };
    const stopVault = pageVault().subscribe((s) => s.isUnlocked && queueMicrotask(done));
    const stopStore = store.subscribe((s) => !s.isVaultModalOpen && done());
  });
}

export async function restoreFromSyncedDevices(): Promise<string> {
  if (syncRestoreAvailability() === "locked") {
    await unlockThroughDialog();
    if (pageVault().isLocked()) throw new Error(STILL_LOCKED_TEXT);
  }
  if (syncRestoreAvailability() === "no-keys") throw new Error(NO_SYNC_KEYS_TEXT);
  return describeRestore(await restoreFromSync());
}
