// Keeps a set of keyed JSON values equal to the sealed records of a space: pull what is new,
// merge key by key (last writer wins, ties to the greater principal id), report conflicts, hold
// back deletions that look like lost data, push local changes on optimistic versions. Only
// hashes, times and versions are kept here; the values stay with the adapter.
import { MailboxClient, pullPages, type RecordPut, type StoredRecord } from "./mailboxClient";
import { openRecord, recordId, sealRecord, type EpochKeys, type SyncRecord } from "./sealing";

export const FUTURE_TOLERANCE_MS = 600_000;
export const PUSH_BATCH = 100;
export const PUSH_ROUNDS = 4;
// The hash that marks a key as deleted.
export const DELETED = "-";
const REFUSED = "!";

export interface SyncState {
  epoch: number;
  lastSeq: number;
  meta: Record<string, { h: string; m: number }>;
  base: Record<string, { h: string; v: number }>;
}

export function newSyncState(epoch: number): SyncState {
  return { epoch, lastSeq: 0, base: {}, meta: {} };
}

export function seedSyncState(epoch: number, values: Record<string, unknown>, hash: (v: unknown) => string, time: number): SyncState {
  const state = newSyncState(epoch);
  for (const [k, v] of Object.entries(values)) state.meta[k] = { h: hash(v), m: time };
  return state;
}

// Record ids change with the epoch, so versions restart; the hashes stay, so nothing in sync is
// pushed again.
export function resetForEpoch(state: SyncState, epoch: number): SyncState {
  state.epoch = epoch;
  state.lastSeq = 0;
  for (const b of Object.values(state.base)) b.v = 0;
  return state;
}

export class EpochChangedError extends Error {
  constructor() {
    super("The sync key changed on another device");
    this.name = "EpochChangedError";
  }
}

export interface Change {
  key: string;
  value: unknown;
}

export interface Conflict {
  key: string;
  winner: "remote" | "local";
  local: unknown;
  remote: unknown;
  remoteBy: string;
  remoteAt: number;
  localAt: number;
}

export interface SyncAdapter {
  includes(key: string): boolean;
  collect(): Record<string, unknown> | Promise<Record<string, unknown>>;
  apply(changes: Change[]): void | Promise<void>;
  onConflict?(conflicts: Conflict[]): void | Promise<void>;
}

export class MemoryAdapter implements SyncAdapter {
  readonly values: Map<string, unknown>;
  readonly conflicts: Conflict[] = [];
  private readonly filter: (key: string) => boolean;

  constructor(values: Record<string, unknown> = {}, filter: (key: string) => boolean = () => true) {
    this.values = new Map(Object.entries(values));
    this.filter = filter;
  }

  includes(key: string): boolean {
    return this.filter(key);
  }

  collect(): Record<string, unknown> {
    return Object.fromEntries(this.values);
  }

  apply(changes: Change[]): void {
    for (const { key, value } of changes) {
      if (value === null || value === undefined) this.values.delete(key);
      else this.values.set(key, value);
    }
  }

  onConflict(conflicts: Conflict[]): void {
    this.conflicts.push(...conflicts);
  }
}

export type HoldReason = "startup-empty" | "mass" | "fresh-state";

export interface HeldGroup {
  category: string;
  keys: string[];
  total: number;
  reason: HoldReason;
}

export interface DeletionGuard {
  categoryOf(key: string): string | null | undefined;
  allow: ReadonlySet<string>;
  holdCategory?(category: string): boolean;
}

export interface SyncOptions {
  client: MailboxClient;
  keys: EpochKeys;
  me: string;
  adapter: SyncAdapter;
  state: SyncState;
  hash: (value: unknown) => string;
  now?: () => number;
  reportConflict?: (key: string) => boolean;
  deletionGuard?: DeletionGuard;
  acceptRecord?: (record: SyncRecord) => boolean;
  refuseFuture?: boolean;
  mayWrite?: (key: string) => boolean;
  signRecord?: (record: SyncRecord) => SyncRecord;
}

export interface SyncResult {
  pulled: number;
  applied: number;
  pushed: number;
  unreadable: number;
  refused: number;
  conflicts: Conflict[];
  held: HeldGroup[];
}

export function heldGroups(missing: string[], present: string[], guard: DeletionGuard, fresh: boolean): HeldGroup[] {
  const totals = new Map<string, number>();
  for (const k of present) {
    const c = guard.categoryOf(k);
    if (c) totals.set(c, (totals.get(c) ?? 0) + 1);
  }
  const missingBy = new Map<string, string[]>();
  for (const k of missing) {
    const c = guard.categoryOf(k);
    if (c) missingBy.set(c, [...(missingBy.get(c) ?? []), k]);
  }
  const held: HeldGroup[] = [];
  for (const [category, keys] of missingBy) {
    if (guard.allow.has(category)) continue;
    const total = totals.get(category) ?? 0;
    const n = keys.length;
    const reason: HoldReason | null = guard.holdCategory?.(category)
      ? "startup-empty"
      : (total >= 2 && n === total) || (n > 3 && n * 2 > total)
        ? "mass"
        : fresh
          ? "fresh-state"
          : null;
    if (reason) held.push({ category, keys, total, reason });
  }
  return held;
}

function includedValues(adapter: SyncAdapter, collected: Record<string, unknown>): Map<string, unknown> {
  const local = new Map<string, unknown>();
  for (const [k, v] of Object.entries(collected)) if (v !== null && v !== undefined && adapter.includes(k)) local.set(k, v);
  return local;
}

function openOrNull(keys: EpochKeys, stored: StoredRecord): SyncRecord | null {
  try {
    return openRecord(keys, stored.id, stored.data);
  } catch {
    return null;
  }
}

export async function syncRecords(o: SyncOptions): Promise<SyncResult> {
  const { client, keys, me, adapter, state, hash } = o;
  if (state.epoch !== keys.epoch) throw new EpochChangedError();
  const now = (o.now ?? Date.now)();
  const fresh = state.lastSeq === 0;
  const result: SyncResult = { pulled: 0, applied: 0, pushed: 0, unreadable: 0, refused: 0, conflicts: [], held: [] };
  const reportConflict = o.reportConflict ?? (() => true);

  const local = includedValues(adapter, await adapter.collect());
  for (const [k, v] of local) {
    const h = hash(v);
    if (state.meta[k]?.h !== h) state.meta[k] = { h, m: now };
  }

  const present = Object.keys(state.meta).filter((k) => state.meta[k].h !== DELETED && adapter.includes(k));
  const missing = present.filter((k) => !local.has(k));
  result.held = o.deletionGuard ? heldGroups(missing, present, o.deletionGuard, fresh) : [];
  const held = new Set(result.held.flatMap((g) => g.keys));
  for (const k of missing) if (!held.has(k)) state.meta[k] = { h: DELETED, m: now };

  const taken = new Map<string, unknown>();
  const merge = (stored: StoredRecord) => {
    const r = openOrNull(keys, stored);
    if (!r) {
      result.unreadable++;
      return;
    }
    if (!adapter.includes(r.k)) return;
    const key = r.k;
    const localHash = state.meta[key]?.h ?? DELETED;
    const future = typeof r.m !== "number" || r.m > now + FUTURE_TOLERANCE_MS;
    if ((o.acceptRecord && !o.acceptRecord(r)) || (future && o.refuseFuture)) {
      result.refused++;
      state.base[key] = { h: local.has(key) && (o.mayWrite?.(key) ?? true) ? REFUSED : localHash, v: stored.version };
      return;
    }
    const time = future ? now : r.m;
    const remote = r.v ?? null;
    const remoteHash = remote === null ? DELETED : hash(remote);
    if (remoteHash === localHash) {
      state.base[key] = { h: remoteHash, v: stored.version };
      return;
    }
    const base = state.base[key];
    const changed = base ? localHash !== base.h : localHash !== DELETED;
    const localAt = state.meta[key]?.m ?? 0;
    const remoteWins = !changed || time > localAt || (time === localAt && r.d > me);
    if (changed && reportConflict(key)) {
      result.conflicts.push({ key, winner: remoteWins ? "remote" : "local", local: local.get(key) ?? null, remote, remoteBy: r.d, remoteAt: time, localAt });
    }
    state.base[key] = { h: remoteHash, v: stored.version };
    if (!remoteWins) return;
    taken.delete(key);
    taken.set(key, remote);
    if (remote === null) local.delete(key);
    else local.set(key, remote);
    state.meta[key] = { h: remoteHash, m: time };
  };

  state.lastSeq = await pullPages(client, state.lastSeq, keys.epoch, () => new EpochChangedError(), (stored) => {
    result.pulled++;
    merge(stored);
  });

  const inSync = (k: string) => {
    const h = state.meta[k]?.h ?? DELETED;
    const b = state.base[k];
    return b ? b.h === h : h === DELETED;
  };
  for (let round = 0; round < PUSH_ROUNDS; round++) {
    const pending = new Map<string, { put: RecordPut; key: string; hash: string }>();
    for (const key of new Set([...Object.keys(state.meta), ...Object.keys(state.base)])) {
      // A held key stays off the server until its category is allowed or its value is back.
      if (!adapter.includes(key) || inSync(key) || (held.has(key) && !local.has(key))) continue;
      const value = local.has(key) ? local.get(key) : null;
      let record: SyncRecord = { k: key, v: value, m: state.meta[key]?.m ?? now, d: me };
      if (o.signRecord) record = o.signRecord(record);
      const id = recordId(keys, key);
      pending.set(id, { key, hash: value === null ? DELETED : hash(value), put: { id, baseVersion: state.base[key]?.v ?? 0, deleted: value === null, data: sealRecord(keys, id, record) } });
    }
    if (!pending.size) break;
    let again = false;
    const puts = [...pending.values()];
    for (let i = 0; i < puts.length; i += PUSH_BATCH) {
      const { results } = await client.push(state.epoch, puts.slice(i, i + PUSH_BATCH).map((p) => p.put));
      for (const res of results ?? []) {
        const p = pending.get(res.id);
        if (!p) continue;
        if (res.ok) {
          state.base[p.key] = { h: p.hash, v: res.version ?? 0 };
          result.pushed++;
        } else if (res.current) {
          merge(res.current);
          again = true;
        } else {
          state.base[p.key] = { h: state.base[p.key]?.h ?? DELETED, v: 0 };
          again = true;
        }
      }
    }
    if (!again) break;
  }

  if (taken.size) {
    await adapter.apply([...taken].map(([key, value]) => ({ key, value })));
    result.applied = taken.size;
  }
  if (result.conflicts.length) await adapter.onConflict?.(result.conflicts);
  return result;
}

export interface MergeMissingOptions {
  client: MailboxClient;
  keys: EpochKeys;
  adapter: SyncAdapter;
  state: SyncState;
  hash: (value: unknown) => string;
  only?: (key: string) => boolean;
  now?: () => number;
}

// Adds what the space holds and this device lacks; deletes and overwrites nothing here.
export async function mergeMissing(o: MergeMissingOptions): Promise<{ added: string[]; pulled: number; unreadable: number }> {
  const { keys, adapter, state, hash } = o;
  if (state.epoch !== keys.epoch) throw new EpochChangedError();
  const now = (o.now ?? Date.now)();
  let pulled = 0;
  let unreadable = 0;
  const kept = new Map<string, { record: SyncRecord; version: number; time: number }>();
  await pullPages(o.client, 0, keys.epoch, () => new EpochChangedError(), (stored) => {
    pulled++;
    const record = openOrNull(keys, stored);
    if (!record) {
      unreadable++;
      return;
    }
    const prev = kept.get(record.k);
    const time = record.m > now + FUTURE_TOLERANCE_MS ? now : record.m;
    if (!prev || stored.version >= prev.version) kept.set(record.k, { record, version: stored.version, time });
  });
  const local = includedValues(adapter, await adapter.collect());
  const changes: Change[] = [];
  const added: string[] = [];
  for (const [key, { record, version, time }] of kept) {
    if (!adapter.includes(key) || local.has(key) || (o.only && !o.only(key))) continue;
    const value = record.v ?? null;
    if (value === null) {
      if (state.meta[key] && state.meta[key].h !== DELETED) state.meta[key] = { h: DELETED, m: time };
      state.base[key] = { h: DELETED, v: version };
      continue;
    }
    const h = hash(value);
    changes.push({ key, value });
    state.base[key] = { h, v: version };
    state.meta[key] = { h, m: time };
    added.push(key);
  }
  if (changes.length) await adapter.apply(changes);
  return { added, pulled, unreadable };
}
