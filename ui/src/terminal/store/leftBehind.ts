// Sessions the core still runs for an earlier page of this window (a reload, a closed and
// reopened browser tab) that no page shows any more. Every page records the ids of its
// sessions under its own page id and holds a lock named after it while it lives; the other
// pages end those sessions once that lock is free, so that no shell keeps running where nobody
// can see or end it. The structured agents a page started are recorded beside its sessions
// and stopped the same way: closing a session leaves a local agent running, with write access
// to the user's files.
import { invokeCommand } from "../../bridge/bridge";

export const PAGE_SESSIONS_KEY = "quenvel_page_sessions_v1";
export const PAGE_AGENTS_KEY = "quenvel_page_agents_v1";
const LOCK_PREFIX = "quenvel-page-";

type Records = Record<string, string[]>;

export interface LeftBehindEnv {
  storage: Storage;
  // Null without the lock interface.
  locks: {
    // Runs `then` holding the lock `name` if no page holds it now; true when it ran.
    tryLock: (name: string, then: () => Promise<void>) => Promise<boolean>;
    // Runs `then` holding the lock `name` once the page that holds it is gone.
    whenFree: (name: string, then: () => Promise<void>) => void;
  } | null;
  hold: (name: string) => Promise<void>;
  close: (sessionId: string) => Promise<unknown>;
  stopAgent: (agentId: string) => Promise<unknown>;
}

function read(storage: Storage, key = PAGE_SESSIONS_KEY): Records {
  try {
    const v: unknown = JSON.parse(storage.getItem(key) ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: Records = {};
    for (const [page, ids] of Object.entries(v as Record<string, unknown>))
      if (Array.isArray(ids)) out[page] = ids.filter((id): id is string => typeof id === "string");
    return out;
  } catch {
    return {};
  }
}

function write(storage: Storage, records: Records, key = PAGE_SESSIONS_KEY): void {
  try {
    storage.setItem(key, JSON.stringify(records));
  } catch {
    // Storage refused: the next page cannot end these sessions, the core's shutdown still does.
  }
}

async function endPage(env: LeftBehindEnv, page: string): Promise<void> {
  const ids = read(env.storage)[page] ?? [];
  const agents = read(env.storage, PAGE_AGENTS_KEY)[page] ?? [];
  await Promise.all([...ids.map((id) => env.close(id).catch(() => {})), ...agents.map((id) => env.stopAgent(id).catch(() => {}))]);
  for (const key of [PAGE_SESSIONS_KEY, PAGE_AGENTS_KEY]) {
    const now = read(env.storage, key);
    if (!(page in now)) continue;
    delete now[page];
    write(env.storage, now, key);
  }
}

// Ends the recorded sessions of every other page once it is gone: at once for a page already
// gone, later for one still living (a reloading page may let go of its lock only after this one
// starts). Without the lock interface every other page counts as gone (one page per window).
// `watched` holds the pages already seen to.
export async function endLeftBehind(env: LeftBehindEnv, pageId: string, watched = new Set<string>()): Promise<void> {
  const pages = new Set([...Object.keys(read(env.storage)), ...Object.keys(read(env.storage, PAGE_AGENTS_KEY))]);
  const others = [...pages].filter((p) => p !== pageId && !watched.has(p));
  for (const p of others) watched.add(p);
  await Promise.all(
    others.map(async (p) => {
      const end = () => endPage(env, p);
      if (!env.locks) return end();
      if (!(await env.locks.tryLock(LOCK_PREFIX + p, end))) env.locks.whenFree(LOCK_PREFIX + p, end);
    }),
  );
}

export function recordSessions(storage: Storage, pageId: string, ids: string[], key = PAGE_SESSIONS_KEY): void {
  const records = read(storage, key);
  if (ids.length === 0) {
    if (!(pageId in records)) return;
    delete records[pageId];
  } else records[pageId] = ids;
  write(storage, records, key);
}

export const recordAgents = (storage: Storage, pageId: string, ids: string[]) => recordSessions(storage, pageId, ids, PAGE_AGENTS_KEY);

function browserEnv(): LeftBehindEnv | null {
  if (typeof window === "undefined" || !window.localStorage) return null;
  const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
  return {
    storage: window.localStorage,
    locks: locks
      ? {
          tryLock: async (name, then) => await locks.request(name, { ifAvailable: true }, async (lock) => (lock ? (await then(), true) : false)),
          whenFree: (name, then) => void locks.request(name, then).catch(() => {}),
        }
      : null,
    // Granted at once (the name is new) and held until the page goes.
    hold: (name) =>
      locks ? new Promise<void>((granted) => void locks.request(name, () => (granted(), new Promise<never>(() => {})))) : Promise.resolve(),
    close: (sessionId) => invokeCommand("close_terminal_session", { sessionId }),
    stopAgent: (id) => invokeCommand("acp_stop", { id }),
  };
}

// Starts the record of this page's sessions and agents; `subscribe` hands every new set of
// session ids, and `subscribeAgents` every new set of agent ids.
let following = false;
export function followPageSessions(subscribe: (fn: (ids: string[]) => void) => void, subscribeAgents?: (fn: (ids: string[]) => void) => void): void {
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
  let lastAgents = "";
  subscribeAgents?.((ids) => {
    const key = ids.join("\n");
    if (key === lastAgents) return;
    lastAgents = key;
    recordAgents(env.storage, pageId, ids);
  });
  const watched = new Set<string>();
  const endGone = () =>
    void endLeftBehind(env, pageId, watched).catch((e) => console.warn("Could not end the sessions of an earlier page:", e));
  // Pages that start later are seen to as well, once they go.
  window.addEventListener("storage", (e) => (e.key === PAGE_SESSIONS_KEY || e.key === PAGE_AGENTS_KEY) && endGone());
  void env.hold(LOCK_PREFIX + pageId).then(endGone);
}
