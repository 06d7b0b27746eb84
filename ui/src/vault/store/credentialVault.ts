// The page's credential vault: every secret the page keeps, in local storage, encrypted with
// AES-256-GCM under a key from the master password (Argon2id) or, without one, under a random
// device key held by the desktop keyring. Nothing is ever written in the clear: without a master
// password and without a keyring a secret is refused. A readable vault left by an older version
// is still read, and encrypted as soon as a keyring answers or a master password is set.
import { NO_KEYRING_MESSAGE, VaultLockedError, type HostCredentialsPatch } from "./vault";
import { DEFAULT_KDF, deriveVaultKey, importAesKey, kdfOfHeader, weakerThan, type KdfSettings } from "../model/kdf";
import { fromBase64, isSealed, openJson, randomBytes, sealJson, toBase64 } from "../model/cipher";
import {
  cloneVaultData,
  undoChange,
  emptyVaultData,
  HOST_SECRET_FIELDS,
  isEmptyVaultData,
  normalizeVaultData,
  readItem,
  type HostCredentials,
  type VaultData,
  type VaultItem,
} from "../model/data";

export const META_KEY = "brastonel_vault_meta";
export const SECRETS_KEY = "brastonel_vault_secrets";
export const AUTOLOCK_KEY = "brastonel_vault_autolock_min";
// Encrypted at set-up and decrypted to prove a key right; the same in every installation.
export const VERIFIER = "quenvel-vault-check-1";
export const ITEM_GONE = "That vault item no longer exists.";
export const IDLE_CHECK_MS = 15_000;
export const SHORT_MASTER_PASSWORD = 12;
// Looked up, never created, to learn whether a desktop keyring answers at all.
const PROBE_KEY_ID = "vk-probe";

export class NoKeyringError extends Error {
  constructor(readonly detail?: string) {
    super(NO_KEYRING_MESSAGE);
    this.name = "NoKeyringError";
  }
}

export interface VaultState {
  isConfigured: boolean;
  mode: "unencrypted" | "encrypted";
  isUnlocked: boolean;
  // No master password, and the contents are encrypted under the desktop keyring's key.
  protectedByKeyring: boolean;
  // Why a keyring vault could not be opened, when it could not.
  keyringError?: string;
  // No master password and the desktop keyring did not answer: a secret would be refused.
  keyringMissing?: boolean;
}

// The desktop keyring's device keys, by key id (Base64 of 32 bytes).
export interface DeviceKeyring {
  get(keyId: string, create: boolean): Promise<string | null>;
  remove(keyId: string): Promise<void>;
}

export type ItemInput = Partial<Omit<VaultItem, "id" | "createdAt" | "updatedAt">> & { kind: VaultItem["kind"] };
export type RestoreMode = "replace" | "merge";
export type CloudRestoreMode = "overwrite" | "merge";
export interface VaultContents {
  hosts: Record<string, HostCredentials>;
  apiKeys: Record<string, string>;
  items: VaultItem[];
  sync?: Record<string, string>;
}
export interface SyncedChanges {
  upsertItems?: unknown[];
  removeItems?: string[];
  hosts?: Record<string, unknown>;
  apiKeys?: Record<string, unknown>;
}

type Header =
  | { kind: "plain" }
  | { kind: "keyring"; keyId: string }
  | { kind: "encrypted"; meta: Record<string, unknown> };

export interface VaultDeps {
  storage: Storage;
  keyring: DeviceKeyring;
  now?: () => number;
  events?: Pick<Window, "addEventListener" | "removeEventListener">;
  // The settings of new keys and the derivation; tests pass lighter ones.
  newKeySettings?: KdfSettings;
  deriveKey?: typeof deriveVaultKey;
}

const ACTIVITY_EVENTS = ["pointerdown", "keydown", "wheel"] as const;

function newKeyId(): string {
  return "vk-" + toBase64(randomBytes(18)).replace(/\+/g, "-").replace(/\//g, "_");
}

export function newItemId(kind: VaultItem["kind"], now = Date.now()): string {
  const prefix = kind === "ssh_key" ? "key-" : "pw-";
  if (typeof crypto.randomUUID === "function") return prefix + crypto.randomUUID();
  const tail = Array.from(randomBytes(8), (b) => (b % 36).toString(36)).join("");
  return prefix + now.toString(36) + "-" + tail;
}

const hasAny = (c: HostCredentials | undefined) => !!c && HOST_SECRET_FIELDS.some((f) => !!c[f]);

export class CredentialVault {
  private header: Header = { kind: "plain" };
  private key: CryptoKey | null = null;
  private data: VaultData = emptyVaultData();
  private unlocked = true;
  private pendingHostDeletes = new Set<string>();
  private short = false;
  private keyringError: string | undefined;
  // A vault without a master password whose keyring did not answer.
  private keyringMissing = false;
  // An older readable vault still stored in the clear, waiting for a keyring or a password.
  private plainOnDisk = false;
  private lastActivity = 0;
  private idleTimer: ReturnType<typeof setInterval> | null = null;
  private stateListeners = new Set<(s: VaultState) => void>();
  private changeListeners = new Set<() => void>();
  private passwordListeners = new Set<(pw: string) => void>();
  private writeTail: Promise<void> = Promise.resolve();
  private readonly storage: Storage;
  private readonly keyring: DeviceKeyring;
  private readonly now: () => number;
  private readonly events: VaultDeps["events"];
  private readonly newKey: KdfSettings;
  private readonly derive: typeof deriveVaultKey;
  readonly ready: Promise<void>;

  constructor(deps: VaultDeps) {
    this.storage = deps.storage;
    this.keyring = deps.keyring;
    this.now = deps.now ?? Date.now;
    this.events = deps.events ?? (typeof window !== "undefined" ? window : undefined);
    this.newKey = deps.newKeySettings ?? DEFAULT_KDF;
    this.derive = deps.deriveKey ?? deriveVaultKey;
    this.lastActivity = this.now();
    this.ready = this.start();
  }

  // ---- start and stored form ----

  private readMeta(): Record<string, unknown> | null {
    const raw = this.storage.getItem(META_KEY);
    if (raw === null) return null;
    try {
      const v = JSON.parse(raw);
      return typeof v === "object" && v !== null ? v : {};
    } catch {
      return {};
    }
  }

  private readHeader(): Header | null {
    const meta = this.readMeta();
    if (!meta) return null;
    if (meta.mode === "unencrypted") return { kind: "plain" };
    if (meta.mode === "keyring" && typeof meta.keyId === "string") return { kind: "keyring", keyId: meta.keyId };
    return { kind: "encrypted", meta };
  }

  private readPlain(): VaultData {
    const raw = this.storage.getItem(SECRETS_KEY);
    if (raw === null) return emptyVaultData();
    try {
      return normalizeVaultData(JSON.parse(raw), this.now());
    } catch {
      return emptyVaultData();
    }
  }

  private async start(): Promise<void> {
    const found = this.readHeader();
    if (!found) this.storage.setItem(META_KEY, JSON.stringify({ version: 1, mode: "unencrypted" }));
    this.header = found ?? { kind: "plain" };
    if (this.header.kind === "plain") {
      this.data = this.readPlain();
      this.unlocked = true;
      this.plainOnDisk = !isEmptyVaultData(this.data);
      if (this.plainOnDisk) {
        try {
          await this.protectWithKeyring();
        } catch (e) {
          console.warn("The vault stays unencrypted until a keyring or a master password protects it:", e);
        }
      } else {
        // Forms say where a first secret would go before one is typed; the answer may take a
        // moment, so the start does not wait for it.
        void this.probeKeyring();
      }
    } else if (this.header.kind === "keyring") {
      await this.openWithKeyring(this.header.keyId);
    } else {
      this.unlocked = false;
    }
    this.notify();
  }

  private async openWithKeyring(keyId: string): Promise<boolean> {
    try {
      const b64 = await this.keyring.get(keyId, false);
      if (!b64) throw new Error("The desktop keyring no longer holds this vault’s key.");
      const key = await importAesKey(fromBase64(b64));
      const raw = this.storage.getItem(SECRETS_KEY);
      let data = emptyVaultData();
      if (raw !== null) {
        const sealed = JSON.parse(raw);
        if (!isSealed(sealed)) throw new Error("The vault holds unreadable data.");
        data = normalizeVaultData(await openJson(key, sealed), this.now());
      }
      this.key = key;
      this.data = data;
      this.unlocked = true;
      this.keyringError = undefined;
      return true;
    } catch (e) {
      // Locked and never overwritten; erasing stays possible.
      this.key = null;
      this.data = emptyVaultData();
      this.unlocked = false;
      this.keyringError = e instanceof Error ? e.message : String(e);
      return false;
    }
  }

  private async probeKeyring(): Promise<void> {
    let missing: boolean;
    try {
      await this.keyring.get(PROBE_KEY_ID, false);
      missing = false;
    } catch {
      missing = true;
    }
    if (this.header.kind !== "plain" || missing === this.keyringMissing) return;
    this.keyringMissing = missing;
    this.notify();
  }

  private markKeyring(missing: boolean): void {
    if (missing === this.keyringMissing) return;
    this.keyringMissing = missing;
    this.notify();
  }

  // A new device key in the keyring, the contents encrypted under it.
  private async protectWithKeyring(): Promise<void> {
    const keyId = newKeyId();
    let b64: string | null;
    try {
      b64 = await this.keyring.get(keyId, true);
    } catch (e) {
      this.markKeyring(true);
      throw new NoKeyringError(e instanceof Error ? e.message : String(e));
    }
    if (!b64) {
      this.markKeyring(true);
      throw new NoKeyringError();
    }
    const key = await importAesKey(fromBase64(b64));
    const sealed = await sealJson(key, this.data);
    this.storage.setItem(SECRETS_KEY, JSON.stringify(sealed));
    this.storage.setItem(META_KEY, JSON.stringify({ version: 3, mode: "keyring", keyId }));
    this.header = { kind: "keyring", keyId };
    this.key = key;
    this.plainOnDisk = false;
    this.keyringError = undefined;
    this.keyringMissing = false;
  }

  private async forgetDeviceKey(keyId: string): Promise<void> {
    try {
      await this.keyring.remove(keyId);
    } catch (e) {
      console.warn("Could not delete the vault key from the desktop keyring:", e);
    }
  }

  private persist(): Promise<void> {
    const run = this.writeTail.then(() => this.writeNow());
    this.writeTail = run.catch(() => {});
    return run;
  }

  private async writeNow(): Promise<void> {
    const h = this.header;
    if (h.kind === "encrypted" || h.kind === "keyring") {
      if (!this.key || !this.unlocked) throw new VaultLockedError();
      this.storage.setItem(SECRETS_KEY, JSON.stringify(await sealJson(this.key, this.data)));
    } else if (isEmptyVaultData(this.data)) {
      this.storage.removeItem(SECRETS_KEY);
      this.plainOnDisk = false;
    } else {
      await this.protectWithKeyring();
    }
    this.callChangeListeners();
  }

  // ---- state and listeners ----

  getVaultState(): VaultState {
    const h = this.header;
    const s: VaultState = {
      isConfigured: this.storage.getItem(META_KEY) !== null,
      mode: h.kind === "encrypted" ? "encrypted" : "unencrypted",
      isUnlocked: h.kind === "plain" ? true : this.unlocked,
      protectedByKeyring: h.kind === "keyring",
    };
    if (h.kind === "keyring" && this.keyringError) s.keyringError = this.keyringError;
    if (h.kind === "plain" && this.keyringMissing) s.keyringMissing = true;
    return s;
  }

  isLocked(): boolean {
    return !this.getVaultState().isUnlocked;
  }

  isMasterPasswordShort(): boolean {
    return this.header.kind === "encrypted" && this.unlocked && this.short;
  }

  // True while secrets read from an older version sit in local storage in the clear.
  holdsPlainData(): boolean {
    return this.plainOnDisk;
  }

  subscribe(listener: (s: VaultState) => void): () => void {
    this.stateListeners.add(listener);
    listener(this.getVaultState());
    return () => this.stateListeners.delete(listener);
  }

  subscribeChanges(listener: () => void): () => void {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  }

  onMasterPasswordSet(listener: (pw: string) => void): () => void {
    this.passwordListeners.add(listener);
    return () => this.passwordListeners.delete(listener);
  }

  private callChangeListeners(): void {
    for (const l of [...this.changeListeners]) {
      try {
        l();
      } catch (e) {
        console.warn("A vault change listener failed:", e);
      }
    }
  }

  private notify(): void {
    const s = this.getVaultState();
    for (const l of [...this.stateListeners]) {
      try {
        l(s);
      } catch (e) {
        console.warn("A vault listener failed:", e);
      }
    }
    this.callChangeListeners();
  }

  // ---- auto-lock ----

  getAutoLockMinutes(): number {
    const v = Number(this.storage.getItem(AUTOLOCK_KEY));
    return Number.isFinite(v) && v > 0 ? v : 0;
  }

  setAutoLockMinutes(minutes: number): void {
    const m = Math.round(minutes);
    if (m > 0) this.storage.setItem(AUTOLOCK_KEY, String(m));
    else this.storage.removeItem(AUTOLOCK_KEY);
    this.lastActivity = this.now();
    this.restartIdle();
  }

  private readonly onActivity = () => {
    this.lastActivity = this.now();
  };

  private stopIdle(): void {
    if (this.idleTimer === null) return;
    clearInterval(this.idleTimer);
    this.idleTimer = null;
    for (const e of ACTIVITY_EVENTS) this.events?.removeEventListener(e, this.onActivity, { capture: true });
  }

  private restartIdle(): void {
    this.stopIdle();
    const minutes = this.getAutoLockMinutes();
    if (this.header.kind !== "encrypted" || !this.unlocked || minutes <= 0) return;
    for (const e of ACTIVITY_EVENTS) this.events?.addEventListener(e, this.onActivity, { capture: true, passive: true });
    this.idleTimer = setInterval(() => {
      if (this.now() - this.lastActivity >= minutes * 60_000) this.lockVault();
    }, IDLE_CHECK_MS);
  }

  // ---- master password ----

  async setupMasterPassword(password: string): Promise<boolean> {
    if (this.isLocked()) return false;
    try {
      const salt = randomBytes(16);
      const key = await this.derive(password, salt, this.newKey);
      const verifier = await sealJson(key, VERIFIER);
      const sealed = await sealJson(key, this.data);
      const oldKeyId = this.header.kind === "keyring" ? this.header.keyId : null;
      const meta = { version: 2, mode: "encrypted", salt: toBase64(salt), iv: verifier.iv, verifierCipher: verifier.cipher, kdf: { ...this.newKey } };
      this.storage.setItem(META_KEY, JSON.stringify(meta));
      this.storage.setItem(SECRETS_KEY, JSON.stringify(sealed));
      this.header = { kind: "encrypted", meta };
      this.key = key;
      this.unlocked = true;
      this.plainOnDisk = false;
      this.keyringError = undefined;
      this.short = Array.from(password).length < SHORT_MASTER_PASSWORD;
      if (oldKeyId) await this.forgetDeviceKey(oldKeyId);
      this.lastActivity = this.now();
      this.restartIdle();
      this.notify();
      for (const l of [...this.passwordListeners]) {
        setTimeout(() => {
          try {
            l(password);
          } catch (e) {
            console.warn("Master password listener failed", e);
          }
        }, 0);
      }
      return true;
    } catch (e) {
      console.warn("Failed to set up master password", e);
      return false;
    }
  }

  async verifyMasterPassword(password: string): Promise<boolean> {
    const h = this.readHeader();
    if (!h || h.kind !== "encrypted") return false;
    try {
      const kdf = kdfOfHeader(h.meta);
      const { salt, iv, verifierCipher } = h.meta;
      if (!kdf || typeof salt !== "string" || typeof iv !== "string" || typeof verifierCipher !== "string") return false;
      const key = await this.derive(password, fromBase64(salt), kdf);
      return (await openJson(key, { cipher: verifierCipher, iv })) === VERIFIER;
    } catch {
      return false;
    }
  }

  unlockVault(password: string): Promise<boolean> {
    return this.unlock(password, true);
  }

  private async unlock(password: string, upgrade: boolean): Promise<boolean> {
    const h = this.readHeader();
    if (h?.kind === "keyring") {
      this.header = h;
      const ok = await this.openWithKeyring(h.keyId);
      this.notify();
      return ok;
    }
    if (!h || h.kind !== "encrypted") {
      this.unlocked = true;
      this.notify();
      return true;
    }
    const kdf = kdfOfHeader(h.meta);
    if (!kdf) {
      console.warn("The vault uses unsupported key settings.");
      return false;
    }
    const { salt, iv, verifierCipher } = h.meta;
    if (typeof salt !== "string" || typeof iv !== "string" || typeof verifierCipher !== "string" || !salt || !iv || !verifierCipher)
      return false;
    try {
      const key = await this.derive(password, fromBase64(salt), kdf);
      if ((await openJson(key, { cipher: verifierCipher, iv })) !== VERIFIER) return false;
      const raw = this.storage.getItem(SECRETS_KEY);
      let data = emptyVaultData();
      if (raw !== null) {
        const sealed = JSON.parse(raw);
        if (!isSealed(sealed)) {
          console.warn("The encrypted vault holds unencrypted data; refusing to load it.");
          return false;
        }
        data = normalizeVaultData(await openJson(key, sealed), this.now());
      }
      this.header = h;
      this.key = key;
      this.data = data;
      this.unlocked = true;
      this.short = Array.from(password).length < SHORT_MASTER_PASSWORD;
      let removed = false;
      for (const id of this.pendingHostDeletes) if (id in data.hosts) (delete data.hosts[id], (removed = true));
      this.pendingHostDeletes.clear();
      if (upgrade && weakerThan(kdf, this.newKey)) await this.setupMasterPassword(password);
      else if (removed) await this.persist();
      this.lastActivity = this.now();
      this.restartIdle();
      this.notify();
      return true;
    } catch (e) {
      console.warn("Unlock failed (wrong password or corrupted data)", e);
      return false;
    }
  }

  lockVault(): void {
    if (this.header.kind !== "encrypted") return;
    this.key = null;
    this.data = emptyVaultData();
    this.unlocked = false;
    this.short = false;
    this.stopIdle();
    this.notify();
  }

  // Without a master password the contents go under a new device key, so removing the password
  // needs a keyring: without one this throws NoKeyringError and the vault stays encrypted.
  async disableMasterPassword(password: string): Promise<boolean> {
    if (!(await this.unlock(password, false))) return false;
    try {
      await this.protectWithKeyring();
    } catch (e) {
      if (e instanceof NoKeyringError) throw e;
      console.warn("Failed to disable master password", e);
      return false;
    }
    this.short = false;
    this.stopIdle();
    this.notify();
    return true;
  }

  async changeMasterPassword(current: string, next: string): Promise<boolean> {
    if (!(await this.unlock(current, false))) return false;
    return this.setupMasterPassword(next);
  }

  async eraseVault(): Promise<void> {
    const keyId = this.header.kind === "keyring" ? this.header.keyId : null;
    this.storage.setItem(META_KEY, JSON.stringify({ version: 1, mode: "unencrypted" }));
    this.storage.removeItem(SECRETS_KEY);
    this.header = { kind: "plain" };
    this.key = null;
    this.data = emptyVaultData();
    this.unlocked = true;
    this.short = false;
    this.plainOnDisk = false;
    this.keyringError = undefined;
    this.pendingHostDeletes.clear();
    this.stopIdle();
    if (keyId) await this.forgetDeviceKey(keyId);
    this.notify();
  }

  // ---- contents ----

  private mustBeOpen(): void {
    if (this.isLocked()) throw new VaultLockedError();
  }

  // Runs a change; a failed write takes this change back and rethrows. Changes queued behind it
  // keep what they did: their own writes carry them.
  private async change(apply: (d: VaultData) => void, notify = false): Promise<void> {
    this.mustBeOpen();
    const before = cloneVaultData(this.data);
    apply(this.data);
    const after = cloneVaultData(this.data);
    try {
      await this.persist();
    } catch (e) {
      this.data = undoChange(this.data, before, after);
      throw e;
    }
    if (notify) this.notify();
  }

  getHostCredentials(hostId: string): HostCredentials | null {
    if (this.isLocked()) return null;
    return { ...this.data.hosts[hostId] };
  }

  saveHostCredentials(hostId: string, patch: HostCredentialsPatch): Promise<void> {
    return this.change((d) => {
      const next: HostCredentials = { ...d.hosts[hostId] };
      for (const f of HOST_SECRET_FIELDS) {
        const v = patch[f];
        if (v === undefined) continue;
        if (v === null || v === "") delete next[f];
        else next[f] = v;
      }
      if (hasAny(next)) d.hosts[hostId] = next;
      else delete d.hosts[hostId];
    });
  }

  async deleteHostCredentials(hostId: string): Promise<void> {
    if (this.isLocked()) {
      this.pendingHostDeletes.add(hostId);
      return;
    }
    if (!(hostId in this.data.hosts)) return;
    await this.change((d) => void delete d.hosts[hostId]);
  }

  hostSecretPresence(hostId: string): { password: boolean; privateKey: boolean } | null {
    const c = this.getHostCredentials(hostId);
    if (!c) return null;
    return { password: !!c.password, privateKey: !!c.privateKey && c.privateKey.trim() !== "" };
  }

  listHostCredentialIds(): string[] {
    if (this.isLocked()) return [];
    return Object.keys(this.data.hosts).filter((id) => hasAny(this.data.hosts[id]));
  }

  resolveHostCredentials(hostId: string, keyItemId?: string | null): HostCredentials | null {
    const own = this.getHostCredentials(hostId);
    if (!own) return null;
    const item = keyItemId ? this.getSshKey(keyItemId) : undefined;
    if (!item) return own;
    return { password: own.password, privateKey: item.privateKey, privateKeyPassphrase: item.passphrase };
  }

  getApiKey(name: string): string | undefined {
    if (this.isLocked()) return undefined;
    return this.data.apiKeys[name] || undefined;
  }

  setApiKey(name: string, value: string): Promise<void> {
    return this.change((d) => {
      const v = value.trim();
      if (v) d.apiKeys[name] = v;
      else delete d.apiKeys[name];
    }, true);
  }

  listApiKeyNames(): string[] {
    if (this.isLocked()) return [];
    return Object.keys(this.data.apiKeys).filter((k) => !!this.data.apiKeys[k]);
  }

  listItems(kind?: VaultItem["kind"]): VaultItem[] {
    if (this.isLocked()) return [];
    return this.data.items.filter((i) => !kind || i.kind === kind).map((i) => ({ ...i }));
  }

  getItem(id: string): VaultItem | undefined {
    if (this.isLocked()) return undefined;
    const i = this.data.items.find((x) => x.id === id);
    return i ? { ...i } : undefined;
  }

  getSshKey(id: string): VaultItem | undefined {
    const i = this.getItem(id);
    return i?.kind === "ssh_key" ? i : undefined;
  }

  itemName(id: string): string | undefined {
    return this.getItem(id)?.name;
  }

  async saveItem(input: ItemInput, id?: string): Promise<VaultItem> {
    this.mustBeOpen();
    const existing = id ? this.data.items.find((i) => i.id === id) : undefined;
    if (id && (!existing || existing.kind !== input.kind)) throw new Error(ITEM_GONE);
    const now = this.now();
    const trimmed = (v: string | undefined) => (v && v.trim() ? v.trim() : undefined);
    const item: VaultItem = {
      id: existing?.id ?? newItemId(input.kind, now),
      kind: input.kind,
      name: trimmed(input.name) ?? (input.kind === "ssh_key" ? "SSH key" : "Password"),
      createdAt: existing?.createdAt ?? now,
      updatedAt: now,
    };
    const put = (k: keyof VaultItem, v: string | undefined) => {
      if (v !== undefined && v !== "") (item as unknown as Record<string, string>)[k] = v;
    };
    if (input.kind === "ssh_key") {
      item.privateKey = (input.privateKey ?? "").trim() + "\n";
      put("passphrase", input.passphrase);
      put("publicKey", trimmed(input.publicKey));
      put("certificate", trimmed(input.certificate));
      put("notes", trimmed(input.notes));
    } else {
      put("username", trimmed(input.username));
      put("notes", trimmed(input.notes));
      item.password = input.password ?? "";
    }
    await this.change((d) => {
      const at = existing ? d.items.findIndex((i) => i.id === existing.id) : -1;
      if (at >= 0) d.items[at] = item;
      else d.items.push(item);
    });
    return { ...item };
  }

  async deleteItem(id: string): Promise<void> {
    this.mustBeOpen();
    if (!this.data.items.some((i) => i.id === id)) return;
    await this.change((d) => void (d.items = d.items.filter((i) => i.id !== id)));
  }

  exportContents(): VaultContents | null {
    if (this.isLocked()) return null;
    const { hosts, apiKeys, items } = cloneVaultData(this.data);
    return { hosts, apiKeys, items };
  }

  exportFullContents(): VaultContents | null {
    if (this.isLocked()) return null;
    const { hosts, apiKeys, items, sync } = cloneVaultData(this.data);
    return sync ? { hosts, apiKeys, items, sync } : { hosts, apiKeys, items };
  }

  private incoming(contents: unknown): VaultData {
    const c = typeof contents === "object" && contents !== null ? contents : {};
    return normalizeVaultData({ ...c, version: 3 }, this.now());
  }

  async restoreContents(contents: unknown, mode: RestoreMode): Promise<void> {
    const inc = this.incoming(contents);
    await this.change((d) => {
      if (mode === "replace") {
        d.hosts = inc.hosts;
        d.apiKeys = inc.apiKeys;
        d.items = inc.items;
        if (inc.sync) d.sync = inc.sync;
        else delete d.sync;
      } else mergeInto(d, inc);
    }, true);
  }

  async restoreCloudContents(contents: unknown, mode: CloudRestoreMode): Promise<void> {
    const inc = this.incoming(contents);
    await this.change((d) => {
      if (mode === "overwrite") {
        d.hosts = { ...d.hosts, ...inc.hosts };
        d.apiKeys = { ...d.apiKeys, ...inc.apiKeys };
        const ids = new Set(inc.items.map((i) => i.id));
        d.items = [...d.items.filter((i) => !ids.has(i.id)), ...inc.items];
      } else mergeInto(d, inc);
      const sync = { ...inc.sync, ...d.sync };
      if (Object.keys(sync).length > 0) d.sync = sync;
      else delete d.sync;
    }, true);
  }

  getSyncSecret(key: string): string | undefined {
    if (this.isLocked()) return undefined;
    return this.data.sync?.[key];
  }

  setSyncSecrets(values: Record<string, string | null>): Promise<void> {
    return this.change((d) => {
      const sync = { ...d.sync };
      for (const [k, v] of Object.entries(values)) {
        if (v === null) delete sync[k];
        else sync[k] = v;
      }
      if (Object.keys(sync).length > 0) d.sync = sync;
      else delete d.sync;
    });
  }

  async applySyncedChanges(changes: SyncedChanges): Promise<void> {
    const now = this.now();
    await this.change((d) => {
      const removed = new Set(changes.removeItems ?? []);
      const items = d.items.filter((i) => !removed.has(i.id));
      for (const raw of changes.upsertItems ?? []) {
        const item = readItem(raw, now);
        if (!item) continue;
        const at = items.findIndex((i) => i.id === item.id);
        if (at >= 0) items[at] = item;
        else items.push(item);
      }
      d.items = items;
      for (const [id, v] of Object.entries(changes.hosts ?? {})) {
        const entry = normalizeVaultData({ version: 3, hosts: { [id]: v } }).hosts[id];
        if (entry) d.hosts[id] = entry;
        else delete d.hosts[id];
      }
      for (const [name, v] of Object.entries(changes.apiKeys ?? {})) {
        if (typeof v === "string" && v !== "") d.apiKeys[name] = v;
        else delete d.apiKeys[name];
      }
    }, true);
  }
}

function mergeInto(d: VaultData, inc: VaultData): void {
  d.hosts = { ...inc.hosts, ...d.hosts };
  d.apiKeys = { ...inc.apiKeys, ...d.apiKeys };
  const ids = new Set(d.items.map((i) => i.id));
  d.items = [...d.items, ...inc.items.filter((i) => !ids.has(i.id))];
}
