// The small store the cloud services publish their status into; the cloud status summary reads it.
import { create } from "zustand";

export interface PublishedBackupStatus {
  status: "not-set-up" | "locked" | "ready" | "no-master-password";
  busy: boolean;
  lastBackupAt?: number;
  lastSize?: number;
  versions: number;
  pending: boolean;
  auto: boolean;
  lastError?: { at: number; text: string };
  lostAccess?: "deleted" | "replaced";
  passwordStale: boolean;
  kitNotice: boolean;
  setupUnfinished: boolean;
}

export interface PublishedSyncStatus {
  status: string;
  syncing: boolean;
  lastSyncAt?: number;
  error?: string;
  otherDevices: number;
  held: number;
  auto: boolean;
}

export type AccountLinkState = "none" | "linked" | "needs-rekey" | "stale";

export interface CloudStatusInputs {
  backup?: PublishedBackupStatus;
  sync?: PublishedSyncStatus;
  link?: AccountLinkState;
}

export const useCloudStatusInputs = create<CloudStatusInputs>(() => ({}));

export function publishBackupStatus(status: PublishedBackupStatus | undefined): void {
  useCloudStatusInputs.setState({ backup: status });
}

export function publishSyncStatus(status: PublishedSyncStatus | undefined): void {
  useCloudStatusInputs.setState({ sync: status });
}

export function publishLinkState(state: AccountLinkState | undefined): void {
  useCloudStatusInputs.setState({ link: state });
}
