// What restoring hosts from a state backup would do: the backup's hosts that are missing now
// (their jump hosts pointed at the hosts they match), how many are here already, and the saved
// hosts the backup lacks.
import type { SavedHost } from "../../hosts/model/normalise";

export interface RestorePlan {
  backupHosts: SavedHost[];
  missing: SavedHost[];
  alreadyHere: number;
  onlyHere: SavedHost[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const lowerTrim = (v: unknown) => (typeof v === "string" ? v.trim().toLowerCase() : "");

export function hostAddressKey(h: SavedHost): string {
  const port = Number(h.port);
  const protocol = typeof h.protocol === "string" && h.protocol !== "" ? h.protocol : "ssh";
  return [protocol, lowerTrim(h.host), Number.isFinite(port) ? port : 0, lowerTrim(h.username)].join("|");
}

// The hosts of a backup file's text: objects with a text id and a text host.
export function hostsOfBackup(text: string): SavedHost[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  const list = isObject(parsed) && isObject(parsed.state) ? parsed.state.savedHosts : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter((h): h is SavedHost => isObject(h) && typeof h.id === "string" && typeof h.host === "string");
}

export function planRestore(saved: readonly SavedHost[], backupHosts: readonly SavedHost[]): RestorePlan {
  const byId = new Set(saved.map((h) => h.id));
  const byKey = new Map<string, string>();
  for (const h of saved) if (!byKey.has(hostAddressKey(h))) byKey.set(hostAddressKey(h), h.id);
  const matched = new Set<string>();
  const mapped = new Map<string, string>();
  const missing: SavedHost[] = [];
  for (const h of backupHosts) {
    const key = hostAddressKey(h);
    const here = byId.has(h.id) ? h.id : byKey.get(key);
    if (here !== undefined) {
      mapped.set(h.id, here);
      matched.add(here);
      continue;
    }
    missing.push(h);
    byKey.set(key, h.id);
    mapped.set(h.id, h.id);
  }
  const remapped = missing.map((h) => {
    const ids = h.sshAdvanced?.jumpHostIds;
    if (!Array.isArray(ids) || !ids.some((id) => mapped.has(id) && mapped.get(id) !== id)) return h;
    return { ...h, sshAdvanced: { ...h.sshAdvanced, jumpHostIds: ids.map((id) => mapped.get(id) ?? id) } };
  });
  return {
    backupHosts: [...backupHosts],
    missing: remapped,
    alreadyHere: backupHosts.length - missing.length,
    onlyHere: saved.filter((h) => !matched.has(h.id)),
  };
}
