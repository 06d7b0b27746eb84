// For unit tests only: a vault held in memory that can be locked and unlocked.
import { VaultLockedError, type InstalledVault, type HostCredentials, type HostCredentialsPatch, type VaultItem } from "./vault";

export class MemoryVault implements InstalledVault {
  hosts = new Map<string, HostCredentials>();
  items: VaultItem[] = [];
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
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
