// The vault's plain content and the one reading rule every loaded or decrypted content goes
// through.
export interface HostCredentials {
  password?: string;
  privateKey?: string;
  privateKeyPassphrase?: string;
}

export const HOST_SECRET_FIELDS = ["password", "privateKey", "privateKeyPassphrase"] as const;

export interface VaultItem {
  id: string;
  kind: "ssh_key" | "password";
  name: string;
  privateKey?: string;
  passphrase?: string;
  publicKey?: string;
  certificate?: string;
  username?: string;
  password?: string;
  notes?: string;
  createdAt: number;
  updatedAt: number;
}

export interface VaultData {
  version: 3;
  hosts: Record<string, HostCredentials>;
  apiKeys: Record<string, string>;
  items: VaultItem[];
  sync?: Record<string, string>;
}

export function emptyVaultData(): VaultData {
  return { version: 3, hosts: {}, apiKeys: {}, items: [] };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

function readHosts(v: unknown): Record<string, HostCredentials> {
  const out: Record<string, HostCredentials> = {};
  if (!isObject(v)) return out;
  for (const [id, c] of Object.entries(v)) {
    if (!isObject(c)) continue;
    const entry: HostCredentials = {};
    for (const f of HOST_SECRET_FIELDS) {
      const s = text(c[f]);
      if (s !== undefined) entry[f] = s;
    }
    if (Object.keys(entry).length > 0) out[id] = entry;
  }
  return out;
}

function readTextMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObject(v)) return out;
  for (const [k, s] of Object.entries(v)) if (typeof s === "string") out[k] = s;
  return out;
}

const KEY_FIELDS = ["passphrase", "publicKey", "certificate", "notes"] as const;

export function readItem(v: unknown, now: number): VaultItem | null {
  if (!isObject(v) || typeof v.id !== "string" || typeof v.name !== "string") return null;
  const createdAt = typeof v.createdAt === "number" && Number.isFinite(v.createdAt) ? v.createdAt : now;
  const updatedAt = typeof v.updatedAt === "number" && Number.isFinite(v.updatedAt) ? v.updatedAt : createdAt;
  const base = { id: v.id, name: v.name, createdAt, updatedAt };
  if (v.kind === "ssh_key") {
    if (typeof v.privateKey !== "string") return null;
    const item: VaultItem = { ...base, kind: "ssh_key", privateKey: v.privateKey };
    for (const f of KEY_FIELDS) {
      const s = text(v[f]);
      if (s !== undefined) item[f] = s;
    }
    return item;
  }
  if (v.kind === "password") {
    if (typeof v.password !== "string") return null;
    const item: VaultItem = { ...base, kind: "password", password: v.password };
    const username = text(v.username);
    const notes = text(v.notes);
    if (username !== undefined) item.username = username;
    if (notes !== undefined) item.notes = notes;
    return item;
  }
  return null;
}

export function normalizeVaultData(value: unknown, now = Date.now()): VaultData {
  if (!isObject(value)) return emptyVaultData();
  if (value.version === 2 || value.version === 3) {
    const out: VaultData = {
      version: 3,
      hosts: readHosts(value.hosts),
      apiKeys: readTextMap(value.apiKeys),
      items: Array.isArray(value.items) ? value.items.map((i) => readItem(i, now)).filter((i): i is VaultItem => i !== null) : [],
    };
    if (isObject(value.sync)) {
      const sync = readTextMap(value.sync);
      if (Object.keys(sync).length > 0) out.sync = sync;
    }
    return out;
  }
  // The oldest vaults were only the hosts map.
  return { ...emptyVaultData(), hosts: readHosts(value) };
}

export function isEmptyVaultData(d: VaultData): boolean {
  return Object.keys(d.hosts).length === 0 && Object.keys(d.apiKeys).length === 0 && d.items.length === 0 && !d.sync;
}

export function cloneVaultData(d: VaultData): VaultData {
  return structuredClone(d);
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// Takes back one change (`before` to `after`) from the current contents, keeping what later
// changes did: an entry is put back only where it still reads as the change left it.
export function undoChange(current: VaultData, before: VaultData, after: VaultData): VaultData {
  const out = cloneVaultData(current);
  const maps = ["hosts", "apiKeys", "sync"] as const;
  for (const m of maps) {
    const b = (before[m] ?? {}) as Record<string, unknown>;
    const a = (after[m] ?? {}) as Record<string, unknown>;
    const o = { ...((out[m] ?? {}) as Record<string, unknown>) };
    for (const k of new Set([...Object.keys(b), ...Object.keys(a)])) {
      if (same(b[k], a[k]) || !same(o[k], a[k])) continue;
      if (b[k] === undefined) delete o[k];
      else o[k] = structuredClone(b[k]);
    }
    if (m === "sync" && before.sync === undefined && Object.keys(o).length === 0) delete out.sync;
    else (out as unknown as Record<string, unknown>)[m] = o;
  }
  const byId = (list: VaultItem[]) => new Map(list.map((i) => [i.id, i]));
  const b = byId(before.items);
  const a = byId(after.items);
  let items = out.items;
  for (const id of new Set([...b.keys(), ...a.keys()])) {
    if (same(b.get(id), a.get(id))) continue;
    const at = items.findIndex((i) => i.id === id);
    if (!same(at < 0 ? undefined : items[at], a.get(id))) continue;
    const old = b.get(id);
    if (!old) items = items.filter((i) => i.id !== id);
    else if (at >= 0) items = items.map((i, j) => (j === at ? structuredClone(old) : i));
    else {
      const was = before.items.findIndex((i) => i.id === id);
      items = [...items.slice(0, was), structuredClone(old), ...items.slice(was)];
    }
  }
  out.items = items;
  return out;
}
