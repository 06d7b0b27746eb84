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
}

export const useCloudStatusInputs = create<CloudStatusInputs>(() => ({}));

export function publishSyncStatus(status: PublishedSyncStatus | undefined): void {
  useCloudStatusInputs.setState({ sync: status });
}
