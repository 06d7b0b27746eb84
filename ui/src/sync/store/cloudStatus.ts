// The small store the cloud services publish their status into; the cloud status summary reads it.
import { create } from "zustand";

export interface PublishedSyncStatus {
  status: string;
  syncing: boolean;
  lastSyncAt?: number;
  error?: string;
  otherDevices: number;
  held: number;
  auto: boolean;
}

export interface CloudStatusInputs {
  sync?: PublishedSyncStatus;
  backup?: PublishedBackupStatus;
}

export const useCloudStatusInputs = create<CloudStatusInputs>(() => ({}));

export function publishSyncStatus(status: PublishedSyncStatus | undefined): void {
  useCloudStatusInputs.setState({ sync: status });
}

export interface PublishedBackupStatus {
  status: "not-set-up" | "locked" | "ready" | "no-master-password";
  busy: boolean;
  lastBackupAt?: number;
  lastSize?: number;
  versions: number;
  pending: boolean;
  auto: boolean;
  lastError?: { at: number; text: string };
  lostAccess?: "replaced" | "deleted";
  passwordStale: boolean;
  kitNotice: boolean;
  setupUnfinished: boolean;
}

export function publishBackupStatus(status: PublishedBackupStatus | undefined): void {
  useCloudStatusInputs.setState({ backup: status });
}
