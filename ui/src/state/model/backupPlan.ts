// What an encrypted backup holds, and what merging it would add here: hosts by id and then by
// address (jump hosts pointed at the hosts they matched), the vault's entries that are missing,
// and snippets by id and by title and command.
import type { SavedHost } from "../../hosts/model/normalise";
import { HOST_SECRET_FIELDS } from "../../vault/model/data";
import type { BackupVault, FullBackup } from "./backupFile";
import { planRestore } from "./restorePlan";

export interface BackupSummary {
  hosts: number;
  groups: number;
  snippets: number;
  settings: boolean;
  hostCredentials: number;
  vaultItems: number;
  apiKeys: number;
}

export interface MergePlan {
  hosts: SavedHost[];
  vault: BackupVault;
  snippets: Record<string, unknown>[];
  skippedHosts: number;
}

export interface CurrentData {
  hosts: readonly SavedHost[];
  snippets: readonly Record<string, unknown>[];
  vault: BackupVault | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const filled = (v: unknown) => typeof v === "string" && v !== "";

export function hasCredentials(c: unknown): boolean {
  return isObject(c) && HOST_SECRET_FIELDS.some((f) => filled(c[f]));
}

export function summarizeBackup(b: Pick<FullBackup, "hosts" | "snippets" | "settings" | "vault">): BackupSummary {
  const groups = new Set<string>();
  for (const h of b.hosts) if (typeof h.group === "string" && h.group.trim() !== "") groups.add(h.group.trim());
  return {
    hosts: b.hosts.length,
    groups: groups.size,
    snippets: b.snippets.length,
    settings: b.settings !== null,
    hostCredentials: b.vault ? Object.values(b.vault.hosts).filter(hasCredentials).length : 0,
    vaultItems: b.vault ? b.vault.items.length : 0,
    apiKeys: b.vault ? Object.values(b.vault.apiKeys).filter(filled).length : 0,
  };
}

const PLURALS: Record<string, string> = { "key or password": "keys and passwords", "host was": "hosts were" };

// "1 host", "2 hosts"; the two pairs with plurals of their own.
export function countOf(n: number, one: string): string {
  return n + " " + (n === 1 ? one : (PLURALS[one] ?? one + "s"));
}

const snippetKey = (s: Record<string, unknown>) => String(s.title ?? "") + "\n" + String(s.launchCommand ?? "");
const itemId = (i: unknown) => (isObject(i) && typeof i.id === "string" ? i.id : undefined);

export function planBackupMerge(backup: FullBackup, current: CurrentData): MergePlan {
  const hostPlan = planRestore(current.hosts, backup.hosts as SavedHost[]);
  const vault: BackupVault = { hosts: {}, apiKeys: {}, items: [] };
  if (backup.vault) {
    for (const h of hostPlan.missing) {
      const c = backup.vault.hosts[h.id];
      if (hasCredentials(c)) vault.hosts[h.id] = c;
    }
    const ids = new Set((current.vault?.items ?? []).map(itemId));
    vault.items = backup.vault.items.filter((i) => itemId(i) !== undefined && !ids.has(itemId(i)));
    const hereKeys = current.vault?.apiKeys ?? {};
    for (const [name, key] of Object.entries(backup.vault.apiKeys)) if (filled(key) && !filled(hereKeys[name])) vault.apiKeys[name] = key;
  }
  const snippetIds = new Set(current.snippets.map((s) => s.id));
  const snippetKeys = new Set(current.snippets.map(snippetKey));
  return {
    hosts: hostPlan.missing,
    vault,
    snippets: backup.snippets.filter((s) => !snippetIds.has(s.id) && !snippetKeys.has(snippetKey(s))),
    skippedHosts: hostPlan.alreadyHere,
  };
}

// What the vault would gain, as the preview counts it: host credentials and items together.
export function addedSecrets(plan: MergePlan): number {
  return Object.keys(plan.vault.hosts).length + plan.vault.items.length;
}
