// For unit tests only: a vault held in memory that can be locked and unlocked.
import { argon2id } from "../model/argon2";
import { deriveVaultKey, importAesKey } from "../model/kdf";
import { CredentialVault, type DeviceKeyring } from "./credentialVault";
import { VaultLockedError, type InstalledVault, type HostCredentials, type HostCredentialsPatch, type VaultItem } from "./vault";

export class MemoryVault implements InstalledVault {
  hosts = new Map<string, HostCredentials>();
  items: VaultItem[] = [];
  apiKeys = new Map<string, string>();
  locked: boolean;
  failSaves = false;
  failDeletes = false;
  private listeners = new Set<() => void>();

  constructor(locked = false) {
    this.locked = locked;
  }
  setLocked(locked: boolean): void {
    this.locked = locked;
    for (const l of this.listeners) l();
  }
  isLocked(): boolean {
    return this.locked;
  }
  getHostCredentials(hostId: string): HostCredentials | null {
    return this.locked ? null : { ...this.hosts.get(hostId) };
  }
  saveHostCredentials(hostId: string, patch: HostCredentialsPatch): void {
    if (this.locked) throw new VaultLockedError();
    if (this.failSaves) throw new Error("disk full");
    const next: HostCredentials = { ...this.hosts.get(hostId) };
    for (const [k, v] of Object.entries(patch) as [keyof HostCredentials, string | null | undefined][]) {
      if (v === undefined) continue;
      if (v === null || v === "") delete next[k];
      else next[k] = v;
    }
    if (Object.keys(next).length === 0) this.hosts.delete(hostId);
    else this.hosts.set(hostId, next);
  }
  deleteHostCredentials(hostId: string): void {
    if (this.failDeletes) throw new Error("disk full");
    this.hosts.delete(hostId);
  }
  getItem(id: string): VaultItem | undefined {
    return this.locked ? undefined : this.items.find((i) => i.id === id);
  }
  listHostCredentialIds(): string[] {
    return this.locked ? [] : [...this.hosts.keys()];
  }
  listApiKeyNames(): string[] {
    return this.locked ? [] : [...this.apiKeys.keys()];
  }
  getApiKey(name: string): string | undefined {
    return this.locked ? undefined : this.apiKeys.get(name);
  }
  setApiKey(name: string, value: string): void {
    if (this.locked) throw new VaultLockedError();
    if (this.failSaves) throw new Error("disk full");
    const v = value.trim();
    if (v) this.apiKeys.set(name, v);
    else this.apiKeys.delete(name);
    for (const l of this.listeners) l();
  }
  listItems(kind?: VaultItem["kind"]): VaultItem[] {
    return this.locked ? [] : this.items.filter((i) => !kind || i.kind === kind);
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

// For unit tests of the vault: Argon2id with the least memory and one pass in place of the
// settings asked for (the derivation itself has its own known-answer tests); PBKDF2 as it is.
export const lightDerive: typeof deriveVaultKey = async (password, salt, settings) => {
  if (settings.name !== "argon2id") return deriveVaultKey(password, salt, settings);
  const raw = await argon2id({ password: new TextEncoder().encode(password.normalize("NFKC")), salt, memoryKiB: 8, passes: 1, lanes: 1 });
  return importAesKey(raw);
};

// A keyring held in memory: the page vault's device key without a desktop keyring.
export function memoryKeyring(): DeviceKeyring {
  const keys = new Map<string, string>();
  return {
    get: async (id, create) => {
      if (create && !keys.has(id)) keys.set(id, btoa("k".repeat(32)));
      return keys.get(id) ?? null;
    },
    remove: async (id) => void keys.delete(id),
  };
}

// A fresh page vault in keyring mode over local storage, with the light derivation.
export async function keyringVaultForTests(keyring: DeviceKeyring = memoryKeyring()): Promise<CredentialVault> {
  const v = new CredentialVault({ storage: localStorage, keyring, newKeySettings: { name: "argon2id", m: 19_456, t: 2, p: 1 }, deriveKey: lightDerive });
  await v.ready;
  return v;
}
