import type { HostCredentials, VaultItem as StoredItem } from "../model/data";
import { NO_KEYRING_MESSAGE } from "../model/wording";

// The page's door to the credential vault. The page's vault (credentialVault.ts) installs itself
// here with `installVault` when the page loads. Before that the page sees an empty, open vault:
// connects find no saved secrets, and a secret to save is refused rather than kept anywhere else.
export const VAULT_LOCKED_MESSAGE = "The vault is locked. Unlock it to use saved credentials.";
export { NO_KEYRING_MESSAGE };

export class VaultLockedError extends Error {
  constructor(message: string = VAULT_LOCKED_MESSAGE) {
    super(message);
    this.name = "VaultLockedError";
  }
}

export type { HostCredentials } from "../model/data";

// A patch of host credentials: undefined leaves a member, null or "" removes it.
export type HostCredentialsPatch = { [K in keyof HostCredentials]?: string | null };

export interface SecretPresence {
  password: boolean;
  privateKey: boolean;
  passphrase: boolean;
}

// An item as the door hands it out; its times may be missing in records from outside.
export type VaultItem = Omit<StoredItem, "createdAt" | "updatedAt"> & Partial<Pick<StoredItem, "createdAt" | "updatedAt">>;

// What an installed vault provides. Reads answer null (or nothing) while it is locked; writes
// while locked throw VaultLockedError.
export interface InstalledVault {
  isLocked(): boolean;
  getHostCredentials(hostId: string): HostCredentials | null;
  saveHostCredentials(hostId: string, patch: HostCredentialsPatch): void | Promise<void>;
  deleteHostCredentials(hostId: string): void | Promise<void>;
  getItem(id: string): VaultItem | undefined;
  listHostCredentialIds(): string[];
  listApiKeyNames(): string[];
  getApiKey(name: string): string | undefined;
  setApiKey(name: string, value: string): void | Promise<void>;
  listItems(kind?: VaultItem["kind"]): VaultItem[];
  // Called after every change of the vault's state (unlocked, locked, contents).
  subscribe(listener: () => void): () => void;
}

let installed: InstalledVault | null = null;
let unsubscribeInstalled: (() => void) | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) {
    try {
      l();
    } catch (e) {
      console.warn("A vault listener failed:", e);
    }
  }
}

// Puts a vault in place (replacing an earlier one) and tells every listener.
export function installVault(v: InstalledVault | null): void {
  unsubscribeInstalled?.();
  unsubscribeInstalled = null;
  installed = v;
  if (v) unsubscribeInstalled = v.subscribe(notify);
  notify();
}

export function hasVault(): boolean {
  return installed !== null;
}

export function isLocked(): boolean {
  return installed !== null && installed.isLocked();
}

export function getHostCredentials(hostId: string): HostCredentials | null {
  if (!installed) return {};
  return installed.isLocked() ? null : (installed.getHostCredentials(hostId) ?? {});
}

export async function saveHostCredentials(hostId: string, patch: HostCredentialsPatch): Promise<void> {
  if (!installed) throw new Error(NO_KEYRING_MESSAGE);
  if (installed.isLocked()) throw new VaultLockedError();
  await installed.saveHostCredentials(hostId, patch);
}

export async function deleteHostCredentials(hostId: string): Promise<void> {
  // A locked vault remembers the deletion itself; without a vault there is nothing to delete.
  if (installed) await installed.deleteHostCredentials(hostId);
}

export function getItem(id: string): VaultItem | undefined {
  return installed && !installed.isLocked() ? installed.getItem(id) : undefined;
}

// The lists answer nothing while the vault is locked or before one is installed.
export function listHostCredentialIds(): string[] {
  return installed && !installed.isLocked() ? installed.listHostCredentialIds() : [];
}

export function listApiKeyNames(): string[] {
  return installed && !installed.isLocked() ? installed.listApiKeyNames() : [];
}

export function getApiKey(name: string): string | undefined {
  return installed && !installed.isLocked() ? installed.getApiKey(name) : undefined;
}

// Stores the value trimmed, or deletes the entry when it is blank.
export async function setApiKey(name: string, value: string | null | undefined): Promise<void> {
  if (!installed) throw new Error(NO_KEYRING_MESSAGE);
  if (installed.isLocked()) throw new VaultLockedError();
  await installed.setApiKey(name, value ?? "");
}

export function listItems(kind?: VaultItem["kind"]): VaultItem[] {
  return installed && !installed.isLocked() ? installed.listItems(kind) : [];
}

export function getSshKey(id: string): VaultItem | undefined {
  const item = getItem(id);
  return item?.kind === "ssh_key" ? item : undefined;
}

export function itemName(id: string): string | undefined {
  return getItem(id)?.name;
}

function present(v: string | undefined): boolean {
  return typeof v === "string" && v.trim() !== "";
}

export function hostSecretPresence(hostId: string): SecretPresence | null {
  const c = getHostCredentials(hostId);
  if (!c) return null;
  return { password: present(c.password), privateKey: present(c.privateKey), passphrase: present(c.privateKeyPassphrase) };
}

// The secrets a connect uses: the host's own, with a saved key item in place of the host's key.
export function resolveHostCredentials(hostId: string, vaultKeyId?: string | null): HostCredentials | null {
  const own = getHostCredentials(hostId);
  if (!own) return null;
  const key = vaultKeyId ? getSshKey(vaultKeyId) : undefined;
  if (!key) return { ...own };
  return { password: own.password, privateKey: key.privateKey, privateKeyPassphrase: key.passphrase };
}

export function subscribeVault(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
