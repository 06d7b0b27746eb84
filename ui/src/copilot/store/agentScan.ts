// Claude Code and Codex usage read from the logs on the user's connected hosts: one scan per
// host key at a time, cursors and counted ids kept per host in IndexedDB, and the schedule that
// scans while the agent hub and the usage service are both on.
import { create } from "zustand";
import { isDesktop } from "../../bridge/bridge";
import { isServiceOn } from "../../shell/store/services";
import { isServiceEnabled } from "../../shell/model/services";
import { useTerminalStore } from "../../terminal/store";
import { isLocalSession } from "../../terminal/model/commandRunner";
import type { Session } from "../../terminal/model/records";
import { runWorkflow } from "../../agents/store/workflows";
import { useAgentStore } from "../../agents/store/records";
import { usageCost } from "../model/limits";
import {
  HOST_SCRIPT,
  LIST_DAYS,
  LIST_TIMEOUT_SECS,
  MAX_BATCHES,
  READ_TIMEOUT_SECS,
  advanceCursor,
  eventRows,
  keepSeen,
  packBatches,
  parseListing,
  planReads,
  readArgs,
  readEvents,
  scriptFailure,
  splitReadOutput,
  type HostRecord,
  type UsageEvent,
} from "../model/agentScan";
import { modelPrice } from "./catalogue";
import { addUsageRows, checkBudgetAlerts } from "./usage";
import { AI_USAGE_SERVICE } from "./usageLimits";

export const AGENT_HUB = "agent-hub";
export const NEEDS_DESKTOP = "Reading agent usage from hosts needs the Quenvel desktop app";
export const STORE_OPEN_FAILED = "Could not open the agent cost store";
const DB_NAME = "quenvel-agent-cost";
const STORE = "hosts";

// --- the host records: IndexedDB, with a map standing in where it is missing or fails ---

const memory = new Map<string, HostRecord>();
let db: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  if (typeof indexedDB === "undefined") return Promise.reject(new Error("IndexedDB unavailable"));
  db ??= new Promise<IDBDatabase>((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE, { keyPath: "host" });
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error(STORE_OPEN_FAILED));
  }).catch((e) => {
    // Tried again on the next use.
    db = null;
    console.warn(STORE_OPEN_FAILED, e);
    throw e;
  });
  return db;
}

function request<T>(mode: IDBTransactionMode, run: (s: IDBObjectStore) => IDBRequest): Promise<T> {
  return openDb().then(
    (d) =>
      new Promise<T>((resolve, reject) => {
        const r = run(d.transaction(STORE, mode).objectStore(STORE));
        r.onsuccess = () => resolve(r.result as T);
        r.onerror = () => reject(r.error);
      }),
  );
}

export async function loadHostRecord(host: string): Promise<HostRecord | undefined> {
  try {
    return (await request<HostRecord | undefined>("readonly", (s) => s.get(host))) ?? memory.get(host);
  } catch {
    return memory.get(host);
  }
}

async function saveHostRecord(r: HostRecord): Promise<void> {
  memory.set(r.host, r);
  try {
    await request("readwrite", (s) => s.put(r));
  } catch {
    // The map keeps it for this run.
  }
}

async function storedHosts(): Promise<Set<string>> {
  try {
    const keys = await request<IDBValidKey[]>("readonly", (s) => s.getAllKeys());
    return new Set([...keys.map(String), ...memory.keys()]);
  } catch {
    return new Set(memory.keys());
  }
}

// --- scans ---

export interface HostScanState {
  scanning: boolean;
  at?: number;
  error?: string;
  errorAt?: number;
  files?: number;
  pending?: number;
}

export const useAgentScan = create<{ hosts: Record<string, HostScanState> }>(() => ({ hosts: {} }));

const setHost = (host: string, patch: Partial<HostScanState>) =>
  useAgentScan.setState((s) => ({ hosts: { ...s.hosts, [host]: { ...(s.hosts[host] ?? { scanning: false }), ...patch } } }));

const bothOn = () => isServiceOn(AGENT_HUB) && isServiceOn(AI_USAGE_SERVICE);

async function runScript(sessionId: string, args: string[], timeout: number): Promise<string> {
  const r = await runWorkflow(sessionId, HOST_SCRIPT, args, timeout);
  const failed = scriptFailure(r);
  if (failed) throw new Error(failed);
  return r.stdout;
}

const cost = (provider: string, model: string, u: Parameters<typeof usageCost>[2]) => usageCost(provider, modelPrice(provider, model), u);

async function scanOnce(host: string, sessionId: string): Promise<void> {
  setHost(host, { scanning: true });
  try {
    const listing = parseListing(await runScript(sessionId, ["list", String(LIST_DAYS)], LIST_TIMEOUT_SECS));
    const stored = await loadHostRecord(host);
    const { cursors, reads } = planReads(listing, stored?.cursors ?? {}, Math.floor(Date.now() / 1000));
    const order = [...(stored?.seen ?? [])];
    const seen = new Set(order);
    const save = () => saveHostRecord({ host, cursors, seen: keepSeen(order), updatedAt: Date.now() });
    let saved = false;
    for (const batch of packBatches(reads).slice(0, MAX_BATCHES)) {
      if (!bothOn()) break;
      const files = splitReadOutput(await runScript(sessionId, readArgs(batch), READ_TIMEOUT_SECS));
      const events: UsageEvent[] = [];
      for (const read of batch) {
        const got = files.get(read.path);
        const c = cursors[read.key];
        if (!got || !c || c.offset !== read.from) continue;
        events.push(...readEvents(got.records, c, seen, order));
        advanceCursor(c, read, got.bytes);
      }
      const rows = eventRows(events, host, cost);
      if (rows.length > 0 && isServiceOn(AI_USAGE_SERVICE)) addUsageRows(rows);
      await save();
      saved = true;
    }
    if (!saved && (listing.length > 0 || stored)) await save();
    const pending = listing.filter((f) => (cursors[f.key]?.offset ?? 0) < f.size).length;
    setHost(host, { scanning: false, at: Date.now(), error: undefined, errorAt: undefined, files: listing.length, pending });
    void checkBudgetAlerts();
  } catch (e) {
    setHost(host, { scanning: false, error: e instanceof Error ? e.message : String(e), errorAt: Date.now() });
    throw e;
  }
}

const running = new Map<string, Promise<void>>();

export function scanHostUsage(host: string, sessionId: string): Promise<void> {
  let p = running.get(host);
  if (!p) {
    p = scanOnce(host, sessionId).finally(() => running.delete(host));
    running.set(host, p);
  }
  return p;
}

export function hostKeyOfSession(s: Session): string {
  if (isLocalSession(s)) return "local";
  return s.username ? s.username + "@" + s.host : s.host;
}

const scannable = (s: Session) => s.status === "connected" && s.protocol !== "serial" && s.protocol !== "telnet";

// One connected session per host key, the active one first.
export function connectedHosts(): Map<string, string> {
  const t = useTerminalStore.getState();
  const list = Object.values(t.sessions).filter(scannable);
  const active = t.activeSessionId ? t.sessions[t.activeSessionId] : undefined;
  if (active && scannable(active)) list.unshift(active);
  const out = new Map<string, string>();
  for (const s of list) {
    const k = hostKeyOfSession(s);
    if (!out.has(k)) out.set(k, s.id);
  }
  return out;
}

export async function scanAllHostsNow(): Promise<number> {
  if (!isDesktop()) throw new Error(NEEDS_DESKTOP);
  const hosts = connectedHosts();
  const results = await Promise.allSettled([...hosts].map(([h, id]) => scanHostUsage(h, id)));
  const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failed && hosts.size === 1) throw failed.reason;
  return hosts.size;
}

// --- the schedule ---

export const FIRST_SCAN_MS = 20_000;
export const SCAN_EVERY_MS = 300_000;
export const AFTER_TURN_MS = 8_000;
export const RECENT_SCAN_MS = 60_000;
export const FAILED_WAIT_MS = 1_800_000;

const recentlyScanned = (h: HostScanState | undefined, now: number) => !!h?.at && now - h.at < RECENT_SCAN_MS;
const recentlyFailed = (h: HostScanState | undefined, now: number) => !!h?.errorAt && now - h.errorAt < FAILED_WAIT_MS;

async function scheduledRound(): Promise<void> {
  const stored = await storedHosts();
  const agents = useAgentStore.getState().records;
  for (const [host, sessionId] of connectedHosts()) {
    if (!bothOn()) return;
    const now = Date.now();
    const state = useAgentScan.getState().hosts[host];
    if (!stored.has(host) && !agents[sessionId]) continue;
    if (recentlyScanned(state, now) || recentlyFailed(state, now)) continue;
    await scanHostUsage(host, sessionId).catch(() => {});
  }
}

let timers: ReturnType<typeof setTimeout>[] = [];
let every: ReturnType<typeof setInterval> | null = null;
let offAgents: (() => void) | null = null;
const afterTurn = new Map<string, ReturnType<typeof setTimeout>>();

function stopSchedule(): void {
  timers.forEach(clearTimeout);
  timers = [];
  if (every !== null) clearInterval(every);
  every = null;
  offAgents?.();
  offAgents = null;
  afterTurn.forEach(clearTimeout);
  afterTurn.clear();
}

function startSchedule(): void {
  if (every !== null) return;
  timers.push(setTimeout(() => void scheduledRound(), FIRST_SCAN_MS));
  every = setInterval(() => void scheduledRound(), SCAN_EVERY_MS);
  offAgents = useAgentStore.subscribe((s, prev) => {
    for (const [id, r] of Object.entries(s.records)) {
      const before = prev.records[id];
      if (!before || before.status !== "working" || r.status === "working") continue;
      const session = useTerminalStore.getState().sessions[id];
      if (!session || !scannable(session)) continue;
      const host = hostKeyOfSession(session);
      if (afterTurn.has(host)) continue;
      afterTurn.set(
        host,
        setTimeout(() => {
          afterTurn.delete(host);
          const s = useTerminalStore.getState().sessions[id];
          if (!bothOn() || !s || !scannable(s) || recentlyScanned(useAgentScan.getState().hosts[host], Date.now())) return;
          void scanHostUsage(host, id).catch(() => {});
        }, AFTER_TURN_MS),
      );
    }
  });
}

let following = false;

export function followAgentScanServices(): void {
  if (following || !isDesktop()) return;
  following = true;
  const apply = (settings: Record<string, unknown>) => {
    if (isServiceEnabled(settings, AGENT_HUB) && isServiceEnabled(settings, AI_USAGE_SERVICE)) startSchedule();
    else stopSchedule();
  };
  apply(useTerminalStore.getState().settings);
  useTerminalStore.subscribe((s, prev) => {
    if (s.settings !== prev.settings) apply(s.settings);
  });
}
