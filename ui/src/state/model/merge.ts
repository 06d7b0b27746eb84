// The persisted keys and the start-up merge of the two copies (local storage and the state
// file). Pure functions, so the rules can be checked as a table.
import { stripSecrets } from "./secrets";

// Visiting order wherever every persisted key is meant.
export const PERSISTED_KEYS = [
  "savedHosts",
  "workspaces",
  "activeWorkspaceId",
  "snippets",
  "settings",
  "globalHistory",
  "copilotHistory",
  "localProjects",
  "sessionSnapshot",
] as const;
export type PersistedKey = (typeof PERSISTED_KEYS)[number];
export type PersistedState = Partial<Record<PersistedKey, unknown>>;

export const BACKUP_KEYS: readonly PersistedKey[] = [
  "savedHosts",
  "workspaces",
  "activeWorkspaceId",
  "snippets",
  "settings",
  "localProjects",
];

export const STORAGE_KEYS: Record<PersistedKey, { key: string; older?: string }> = {
  savedHosts: { key: "brastonel_saved_hosts" },
  workspaces: { key: "brastonel_workspaces_v1" },
  activeWorkspaceId: { key: "brastonel_active_workspace_v1" },
  snippets: { key: "brastonel_snippets_v1" },
  settings: { key: "brastonel_app_settings", older: "brastonel_settings_v1" },
  globalHistory: { key: "brastonel_global_history", older: "brastonel_global_history_v1" },
  copilotHistory: { key: "brastonel_copilot_history_v1" },
  localProjects: { key: "brastonel_local_projects_v1" },
  sessionSnapshot: { key: "quenvel_session_snapshot_v1" },
};

export type CopyName = "disk" | "local";

export interface Copy {
  state: PersistedState;
  savedAt: number | null; // null: unknown
}

export interface StartupReport {
  primary: CopyName | null;
  hostsFrom: CopyName | null;
  notes: string[];
  hostCount: number;
  diskHosts: number;
  localHosts: number;
}

export function isPersistedKey(k: string): k is PersistedKey {
  return (PERSISTED_KEYS as readonly string[]).includes(k);
}

export function pickPersisted(partial: Record<string, unknown> | null | undefined): PersistedState {
  const out: PersistedState = {};
  if (!partial || typeof partial !== "object") return out;
  for (const k of PERSISTED_KEYS) if (partial[k] !== undefined) out[k] = partial[k];
  return out;
}

export function hostCount(state: PersistedState | null | undefined): number {
  return Array.isArray(state?.savedHosts) ? state.savedHosts.length : 0;
}

export function holdsData(state: PersistedState | null | undefined): boolean {
  return !!state && PERSISTED_KEYS.some((k) => state[k] !== undefined);
}

export interface MergeResult {
  state: PersistedState | null;
  primary: CopyName | null;
  hostsFrom: CopyName | null;
  notes: string[];
}

const COPY_WORDS: Record<CopyName, string> = { disk: "state file", local: "local storage" };

export function mergeCopies(disk: Copy | null, local: Copy | null): MergeResult {
  const d = disk && holdsData(disk.state) ? disk : null;
  const l = local && holdsData(local.state) ? local : null;
  if (!d && !l) return { state: null, primary: null, hostsFrom: null, notes: ["Nothing saved yet"] };
  const notes: string[] = [];
  let primary: CopyName;
  if (!d || !l) {
    primary = d ? "disk" : "local";
    notes.push("Only the " + COPY_WORDS[primary] + " holds saved data");
  } else if (d.savedAt !== null && l.savedAt !== null) {
    primary = l.savedAt > d.savedAt ? "local" : "disk";
    notes.push(
      "Loaded the newer copy (" + primary + "): state file saved " + d.savedAt + ", local storage saved " + l.savedAt,
    );
  } else {
    const dh = hostCount(d.state);
    const lh = hostCount(l.state);
    primary = lh > dh ? "local" : "disk";
    notes.push(
      "Save time of one copy is unknown; loaded the " + primary + " copy (" + dh + " hosts in the file, " + lh + " in local storage)",
    );
  }
  const other: CopyName = primary === "disk" ? "local" : "disk";
  const p = (primary === "disk" ? d : l)!.state;
  const o = (other === "disk" ? d : l)?.state ?? {};
  const state: PersistedState = {};
  for (const k of PERSISTED_KEYS) {
    const v = p[k] !== undefined ? p[k] : o[k];
    if (v !== undefined) state[k] = v;
  }
  let hostsFrom: CopyName | null = p.savedHosts !== undefined ? primary : o.savedHosts !== undefined ? other : null;
  if (hostCount(state) === 0 && hostCount(o) > 0) {
    state.savedHosts = o.savedHosts;
    hostsFrom = other;
    notes.push("The " + primary + " copy has no saved hosts but the " + other + " copy has " + hostCount(o) + ": kept those hosts");
  }
  return { state, primary, hostsFrom, notes };
}

// JSON with object members sorted by UTF-16 code units, undefined members left out and
// undefined list items as null: equal data gives equal text.
export function canonicalJson(value: unknown): string {
  if (value === undefined) return "null";
  if (value === null || typeof value !== "object") return JSON.stringify(value) ?? "null";
  if (Array.isArray(value)) return "[" + value.map((v) => canonicalJson(v)).join(",") + "]";
  const obj = value as Record<string, unknown>;
  const keys = Object.keys(obj)
    .filter((k) => obj[k] !== undefined)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return "{" + keys.map((k) => JSON.stringify(k) + ":" + canonicalJson(obj[k])).join(",") + "}";
}

// The backup keys of a state, saved hosts without their secrets.
export function backupKeys(state: PersistedState): PersistedState {
  const out: PersistedState = {};
  for (const k of BACKUP_KEYS) {
    if (state[k] === undefined) continue;
    out[k] = k === "savedHosts" && Array.isArray(state[k]) ? (state[k] as unknown[]).map(stripSecrets) : state[k];
  }
  return out;
}

export function copiesDiffer(a: PersistedState, b: PersistedState): boolean {
  return canonicalJson(backupKeys(a)) !== canonicalJson(backupKeys(b));
}
