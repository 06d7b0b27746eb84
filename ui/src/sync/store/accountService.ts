// The account link: an extra owner of the personal sync space whose keys come from the backup's data
// key, so a computer that can open the backup signs in to sync without a pairing code.
//
// The set-up flow's "Finish and back up": switch cloud backup on, then `const syncWasOn =
// prepareLinkForSetup()` (starts the link when device sync is on, so `finishSetup`'s after-keys hook
// makes the sign-in key), then `finishSetup`, then, when `!syncWasOn` and "Keep my computers in
// sync" is on, `turnOnSync(defaultDeviceName())` with its failure ignored.
import { create } from "zustand";
import type { AccountLinkState } from "./cloudStatus";
import type { RestoreSession } from "./cloudBackupService";

export class AccountEnrolError extends Error {
  readonly reason: "needs-rekey" | "unavailable";
  constructor(reason: "needs-rekey" | "unavailable", message: string) {
    super(message);
    this.name = "AccountEnrolError";
    this.reason = reason;
  }
}

export interface AccountLinkStore {
  state: AccountLinkState;
  busy: boolean;
  error: string | null;
  signedOut: boolean;
}

export const useAccountLink = create<AccountLinkStore>(() => ({ state: "none", busy: false, error: null, signedOut: false }));

export type TurnOnSyncResult = { result: "already" } | { result: "joined"; others: number } | { result: "created" };

export type JoinResult =
  | { joined: true; others: number }
  | { joined: false; reason: "already-syncing" | "no-sync" | "closed" | "failed"; message: string };

export function startAccountLink(): () => void {
  return () => {};
}

export function prepareLinkForSetup(): boolean {
  return false;
}

export async function turnOnSync(_deviceName: string): Promise<TurnOnSyncResult> {
  throw new Error("Not ready yet.");
}

export async function joinAfterSignIn(_session: RestoreSession, _deviceName: string, _backupTime: number): Promise<JoinResult> {
  return { joined: false, reason: "failed", message: "Not ready yet." };
}

export async function checkLinkNow(): Promise<void> {}
