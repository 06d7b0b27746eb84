// At start with no saved hosts, the newest backup that has hosts is offered once for a restore.
import type { SavedHost } from "../../hosts/model/normalise";
import type { DialogOptions, ChoiceResult } from "../../shell/store/dialogs";
import type { BackupInfo, StartupReport } from "./persistence";

export const OFFERED_KEY = "brastonel_restore_offered";
export const OFFERED_KEPT = 20;
export const SYNC_MARKER = "sync-after-empty-start";

export interface OfferDeps {
  savedHosts(): SavedHost[];
  listBackups(): Promise<BackupInfo[]>;
  storage: Storage | null;
  report(): StartupReport | null;
  choose(o: DialogOptions): Promise<ChoiceResult | null>;
  alert(o: DialogOptions): Promise<void>;
  restore(name: string): Promise<number>;
  when(ms: number): string;
  // Whether this computer syncs with other devices, and the restore from them (its result text).
  syncOffered?(): boolean;
  restoreFromSync?(): Promise<string>;
}

const hosts = (n: number) => n + (n === 1 ? " host" : " hosts");

function offered(storage: Storage | null): string[] {
  try {
    const v = JSON.parse(storage?.getItem(OFFERED_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function remember(storage: Storage | null, list: string[]): void {
  try {
    storage?.setItem(OFFERED_KEY, JSON.stringify(list.slice(-OFFERED_KEPT)));
  } catch {
    // A store that cannot be written may offer the same backup again; nothing is lost.
  }
}

export async function offerRestore(deps: OfferDeps): Promise<void> {
  if (deps.savedHosts().length > 0) return;
  const done = offered(deps.storage);
  const all = await deps.listBackups().catch(() => [] as BackupInfo[]);
  const backup = all
    .filter((b) => b.hostCount > 0 && !done.includes(b.name))
    .reduce<BackupInfo | null>((best, b) => (!best || b.savedAt > best.savedAt ? b : best), null);
  const sync = !!deps.restoreFromSync && !done.includes(SYNC_MARKER) && (deps.syncOffered?.() ?? false);
  if (!backup && !sync) return;
  console.info("[storage] no saved hosts at startup; offering a restore", deps.report());
  remember(deps.storage, [...done, ...(backup ? [backup.name] : []), ...(sync ? [SYNC_MARKER] : [])]);
  const count = backup ? hosts(backup.hostCount) : "";
  const date = backup ? deps.when(backup.savedAt) : "";
  const more = backup ? backup.hostCount - backup.hostNames.length : 0;
  const answer = await deps.choose({
    title: "Your saved hosts are missing",
    type: "warning",
    message: backup
      ? "Restore " + count + " from " + date + "?" + (sync ? " Or get them back from your synced devices." : "")
      : "Get them back from your synced devices? Nothing is deleted on your other devices.",
    items: backup ? [...backup.hostNames, ...(more > 0 ? ["and " + more + " more"] : [])] : [],
    choices: [
      ...(sync ? [{ value: "sync", label: "Restore from synced devices", variant: backup ? ("secondary" as const) : ("primary" as const) }] : []),
      ...(backup ? [{ value: "backup", label: "Restore " + count, variant: "primary" as const }] : []),
    ],
    cancelText: "Not now",
  });
  if (answer?.value === "sync" && deps.restoreFromSync) {
    try {
      await deps.alert({ title: "Hosts restored", message: await deps.restoreFromSync(), type: "success" });
    } catch (e) {
      await deps.alert({ title: "Could not restore", message: e instanceof Error ? e.message : String(e), type: "error" });
    }
    return;
  }
  if (answer?.value !== "backup" || !backup) return;
  try {
    const n = await deps.restore(backup.name);
    await deps.alert({ title: "Hosts restored", message: "Restored " + hosts(n) + " from " + date + ".", type: "success" });
  } catch (e) {
    await deps.alert({ title: "Could not restore", message: e instanceof Error ? e.message : String(e), type: "error" });
  }
}
