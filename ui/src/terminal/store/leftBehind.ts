// Sessions the core still runs for an earlier page of this window (a reload, a closed and
// reopened browser tab) that no page shows any more. Every page records the ids of its
// sessions under its own page id and holds a lock named after it while it lives; a page that
// starts ends the recorded sessions of every page whose lock is free, so that no shell keeps
// running where nobody can see or end it.
import { invokeCommand } from "../../bridge/bridge";

export const PAGE_SESSIONS_KEY = "quenvel_page_sessions_v1";
const LOCK_PREFIX = "quenvel-page-";

type Records = Record<string, string[]>;

export interface LeftBehindEnv {
  storage: Storage;
  // Names of the locks held by living pages, or null without the lock interface.
  heldLocks: () => Promise<Set<string> | null>;
  hold: (name: string) => Promise<void>;
  close: (sessionId: string) => Promise<unknown>;
}

function read(storage: Storage): Records {
  try {
    const v: unknown = JSON.parse(storage.getItem(PAGE_SESSIONS_KEY) ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: Records = {};
    for (const [page, ids] of Object.entries(v as Record<string, unknown>))
      if (Array.isArray(ids)) out[page] = ids.filter((id): id is string => typeof id === "string");
    return out;
  } catch {
    return {};
  }
}

function write(storage: Storage, records: Records): void {
  try {
    storage.setItem(PAGE_SESSIONS_KEY, JSON.stringify(records));
  } catch {
    // Storage refused: the next page cannot end these sessions, the core's shutdown still does.
  }
}

// Ends the sessions of pages that are gone; without the lock interface every other page
// counts as gone (one page per window).
export async function endLeftBehind(env: LeftBehindEnv, pageId: string): Promise<void> {
  await env.hold(LOCK_PREFIX + pageId);
  const held = await env.heldLocks();
  const records = read(env.storage);
  const gone = Object.keys(records).filter((p) => p !== pageId && !held?.has(LOCK_PREFIX + p));
  if (gone.length === 0) return;
  await Promise.all(gone.flatMap((p) => records[p].map((id) => env.close(id).catch(() => {}))));
  const now = read(env.storage);
  for (const p of gone) delete now[p];
  write(env.storage, now);
}

export function recordSessions(storage: Storage, pageId: string, ids: string[]): void {
  const records = read(storage);
  if (ids.length === 0) delete records[pageId];
  else records[pageId] = ids;
  write(storage, records);
}

function browserEnv(): LeftBehindEnv | null {
  if (typeof window === "undefined" || !window.localStorage) return null;
  const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
  return {
    storage: window.localStorage,
    heldLocks: async () => {
      if (!locks) return null;
      const q = await locks.query();
      return new Set((q.held ?? []).map((l) => l.name ?? ""));
    },
    // Granted at once (the name is new) and held until the page goes.
    hold: (name) =>
      locks ? new Promise<void>((granted) => void locks.request(name, () => (granted(), new Promise<never>(() => {})))) : Promise.resolve(),
    close: (sessionId) => invokeCommand("close_terminal_session", { sessionId }),
  };
}

// Starts the record of this page's sessions; `subscribe` hands every new set of session ids.
let following = false;
export function followPageSessions(subscribe: (fn: (ids: string[]) => void) => void): void {
  const env = browserEnv();
  if (!env || following) return;
  following = true;
  const pageId = typeof crypto !== "undefined" && crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2);
  let last = "";
  subscribe((ids) => {
    const key = ids.join("\n");
    if (key === last) return;
    last = key;
    recordSessions(env.storage, pageId, ids);
  });
  void endLeftBehind(env, pageId).catch((e) => console.warn("Could not end the sessions of an earlier page:", e));
}
