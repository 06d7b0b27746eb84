// "Back up everything" and "Restore a backup" over the page's stores and its vault. Nothing
// changes before every check has passed: a locked vault stops a backup that carries one, and a
// replace stops when the current state cannot be backed up first.
import { stripSecrets } from "../model/secrets";
import { BACKUP_APP, type BackupVault, type FullBackup } from "../model/backupFile";
import { planBackupMerge, type MergePlan } from "../model/backupPlan";
import type { SavedHost } from "../../hosts/model/normalise";
import type { Settings } from "../../shell/model/settings";
import type { Snippet } from "../../tools/store/snippetsSlice";
import { VaultLockedError } from "../../vault/store/vault";
import type { RestoreMode } from "../../vault/store/credentialVault";
import { pageVault } from "../../vault/store/pageVault";
import { useTerminalStore } from "../../terminal/store";
import { persistence } from "./persistence";

export type ApplyMode = "merge" | "replace";

export interface BackupVaultDoor {
  isLocked(): boolean;
  exportContents(): BackupVault | null;
  restoreContents(contents: unknown, mode: RestoreMode): Promise<void>;
}

export interface FullBackupDeps {
  vault: BackupVaultDoor;
  hosts(): SavedHost[];
  snippets(): Snippet[];
  settings(): Settings;
  replaceSavedHosts(list: SavedHost[]): void;
  replaceSnippets(list: Snippet[]): void;
  updateSettings(patch: Settings): void;
  // A backup of the current state; its failure reaches the caller.
  backupCurrent(): Promise<unknown>;
  now?: () => Date;
}

export function buildFullBackup(deps: FullBackupDeps): FullBackup {
  const vault = deps.vault.exportContents();
  if (!vault) throw new VaultLockedError();
  return {
    app: BACKUP_APP,
    version: 1,
    createdAt: (deps.now?.() ?? new Date()).toISOString(),
    hosts: structuredClone(deps.hosts()) as Record<string, unknown>[],
    snippets: structuredClone(deps.snippets()),
    settings: structuredClone(deps.settings()) as Record<string, unknown>,
    vault,
  };
}

const hostsOf = (b: FullBackup) => b.hosts.map((h) => stripSecrets(h) as SavedHost);

// The merge plan of a merge; nothing for a replace.
export async function applyBackup(backup: FullBackup, mode: ApplyMode, deps: FullBackupDeps): Promise<MergePlan | undefined> {
  if (backup.vault && deps.vault.isLocked()) throw new VaultLockedError();
  if (mode === "replace") {
    // What is replaced is kept first; the vault's contents cannot be, as state backups hold no secrets.
    await deps.backupCurrent();
    if (backup.vault) await deps.vault.restoreContents(backup.vault, "replace");
    deps.replaceSavedHosts(hostsOf(backup));
    deps.replaceSnippets(backup.snippets as Snippet[]);
    if (backup.settings) deps.updateSettings(backup.settings as Settings);
    return undefined;
  }
  const plan = planBackupMerge(backup, {
    hosts: deps.hosts(),
    snippets: deps.snippets(),
    vault: backup.vault ? deps.vault.exportContents() : null,
  });
  if (backup.vault) await deps.vault.restoreContents(plan.vault, "merge");
  if (plan.hosts.length > 0) deps.replaceSavedHosts([...deps.hosts(), ...plan.hosts.map((h) => stripSecrets(h))]);
  if (plan.snippets.length > 0) deps.replaceSnippets([...deps.snippets(), ...(plan.snippets as Snippet[])]);
  return plan;
}

// The page's own stores and vault.
export function pageBackupDeps(): FullBackupDeps {
  const store = useTerminalStore.getState;
  return {
    vault: pageVault(),
    hosts: () => store().savedHosts,
    snippets: () => store().snippets,
    settings: () => store().settings,
    replaceSavedHosts: (list) => store().replaceSavedHosts(list),
    replaceSnippets: (list) => store().replaceSnippets(list),
    updateSettings: (patch) => store().updateSettings(patch),
    backupCurrent: () => persistence.snapshotOrThrow("before-restore"),
  };
}
