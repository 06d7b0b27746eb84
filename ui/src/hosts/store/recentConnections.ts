// The recent-connections list: the last places the user connected to, newest first, and when
// each saved host was last connected. Stored whole under one local-storage key after every
// change; unreadable storage gives the empty list and the page goes on in memory.
import type { HostDraft } from "../model/hostForm";

export const RECENT_CONNECTIONS_KEY = "quenvel_recent_connections_v1";
export const MAX_RECENTS = 8;
export const MAX_LAST_CONNECTED = 500;
export const MAX_HOST_ID_LENGTH = 200;
export const MAX_TARGET_LENGTH = 300;

export type RecentEntry =
  | { kind: "host"; hostId: string; at: number }
  | { kind: "target"; target: string; at: number };

export type NewRecentEntry = { kind: "host"; hostId: string } | { kind: "target"; target: string };

export interface RecentConnections {
  recents: RecentEntry[];
  lastConnected: Record<string, number>;
}

export const emptyRecentConnections = (): RecentConnections => ({ recents: [], lastConnected: {} });

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const isValidTime = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;
const inLength = (v: unknown, max: number): v is string =>
  typeof v === "string" && v.length >= 1 && v.length <= max;

export function identityOf(entry: NewRecentEntry): string {
  return entry.kind === "host" ? "h:" + entry.hostId : "t:" + entry.target.toLowerCase();
}

export function normaliseRecentConnections(value: unknown): RecentConnections {
  const out = emptyRecentConnections();
  if (!isRecord(value)) return out;
  if (Array.isArray(value.recents)) {
    const seen = new Set<string>();
    for (const item of value.recents) {
      if (!isRecord(item) || !isValidTime(item.at)) continue;
      let entry: RecentEntry;
      if (item.kind === "host" && inLength(item.hostId, MAX_HOST_ID_LENGTH))
        entry = { kind: "host", hostId: item.hostId, at: item.at };
      else if (item.kind === "target" && inLength(item.target, MAX_TARGET_LENGTH))
        entry = { kind: "target", target: item.target, at: item.at };
      else continue;
      const id = identityOf(entry);
      if (seen.has(id)) continue;
      seen.add(id);
      out.recents.push(entry);
    }
    out.recents.sort((a, b) => b.at - a.at);
    out.recents = out.recents.slice(0, MAX_RECENTS);
  }
  if (isRecord(value.lastConnected)) {
    for (const [key, at] of Object.entries(value.lastConnected))
      if (inLength(key, MAX_HOST_ID_LENGTH) && isValidTime(at)) out.lastConnected[key] = at;
  }
  return out;
}

export function loadRecentConnections(storage: Pick<Storage, "getItem"> | undefined = safeStorage()) {
  try {
    const text = storage?.getItem(RECENT_CONNECTIONS_KEY);
    if (!text) return emptyRecentConnections();
    return normaliseRecentConnections(JSON.parse(text));
  } catch {
    return emptyRecentConnections();
  }
}

function safeStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

// The pure rules, each giving the next record (or the same one when nothing changed).
export function withRecorded(state: RecentConnections, entry: NewRecentEntry, now: number): RecentConnections {
  const stamped: RecentEntry = { ...entry, at: now } as RecentEntry;
  const id = identityOf(entry);
  const recents = [stamped, ...state.recents.filter((e) => identityOf(e) !== id)].slice(0, MAX_RECENTS);
  let lastConnected = state.lastConnected;
  if (entry.kind === "host") {
    lastConnected = { ...lastConnected, [entry.hostId]: now };
    const keys = Object.keys(lastConnected);
    if (keys.length > MAX_LAST_CONNECTED) {
      const kept = Object.entries(lastConnected)
        .sort((a, b) => b[1] - a[1])
        .slice(0, MAX_LAST_CONNECTED);
      lastConnected = Object.fromEntries(kept);
    }
  }
  return { recents, lastConnected };
}

export function withForgotten(state: RecentConnections, entry: NewRecentEntry): RecentConnections {
  const id = identityOf(entry);
  return { ...state, recents: state.recents.filter((e) => identityOf(e) !== id) };
}

export function withPruned(state: RecentConnections, ids: Iterable<string>): RecentConnections {
  const present = new Set(ids);
  const recents = state.recents.filter((e) => e.kind === "target" || present.has(e.hostId));
  const gone = Object.keys(state.lastConnected).filter((k) => !present.has(k));
  if (recents.length === state.recents.length && gone.length === 0) return state;
  const lastConnected = { ...state.lastConnected };
  for (const k of gone) delete lastConnected[k];
  return { recents, lastConnected };
}

type Listener = (state: RecentConnections) => void;

// The store: `record`, `forget` and `prune` apply the rules above and write the record back.
export function createRecentConnectionsStore(options: {
  storage?: Pick<Storage, "getItem" | "setItem">;
  now?: () => number;
} = {}) {
  const storage = options.storage ?? safeStorage();
  const now = options.now ?? Date.now;
  let state = loadRecentConnections(storage);
  const listeners = new Set<Listener>();
  const commit = (next: RecentConnections) => {
    if (next === state) return;
    state = next;
    try {
      storage?.setItem(RECENT_CONNECTIONS_KEY, JSON.stringify(state));
    } catch {
      // Storage is full or refused: the list goes on in memory.
    }
    for (const l of [...listeners]) l(state);
  };
  return {
    getState: () => state,
    subscribe(listener: Listener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    record: (entry: NewRecentEntry) => commit(withRecorded(state, entry, now())),
    forget: (entry: NewRecentEntry) => commit(withForgotten(state, entry)),
    prune: (ids: Iterable<string>) => commit(withPruned(state, ids)),
  };
}

export type RecentConnectionsStore = ReturnType<typeof createRecentConnectionsStore>;

export const recentConnections: RecentConnectionsStore = createRecentConnectionsStore();

export function relativeTime(then: number, now: number, locale?: string): string {
  const s = Math.max(0, Math.round((now - then) / 1000));
  if (s < 60) return "just now";
  const m = Math.round(s / 60);
  if (m < 60) return m === 1 ? "1 minute ago" : m + " minutes ago";
  const h = Math.round(m / 60);
  if (h < 24) return h === 1 ? "1 hour ago" : h + " hours ago";
  const d = Math.round(h / 24);
  if (d === 1) return "yesterday";
  if (d < 30) return d + " days ago";
  return new Date(then).toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" });
}

// The host tooltip's line: empty without a time, else a new line and "Last connected …".
export function lastConnectedLine(then: number | undefined, now: number): string {
  return then === undefined ? "" : "\nLast connected " + relativeTime(then, now);
}

// A host to be saved from quick connect, waiting for the host manager to take it.
export type WaitingHostDraft = HostDraft;
let waitingDraft: WaitingHostDraft | null = null;
const draftListeners = new Set<() => void>();

export function setHostDraft(draft: WaitingHostDraft | null): void {
  waitingDraft = draft;
  for (const l of [...draftListeners]) l();
}

export function takeHostDraft(): WaitingHostDraft | null {
  const d = waitingDraft;
  waitingDraft = null;
  return d;
}

export function subscribeHostDraft(listener: () => void): () => void {
  draftListeners.add(listener);
  return () => draftListeners.delete(listener);
}
