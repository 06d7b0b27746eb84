// The account principal of a personal sync space: its keys come from the backup's data key, so
// whoever opens the backup can act as it once. Which account keys a roster still trusts, and the
// link state of a computer that holds the data key.
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { LABELS, utf8 } from "./encoding";
import { isActive, principalIdOf, type Member, type Roster } from "./sealing";
import type { Identity, SpaceState } from "./spaceSession";

export const ACCOUNT_NAME = "Cloud account (sign-in key)";

export type LinkState = "none" | "linked" | "needs-rekey" | "stale";

export function accountIdentity(dataKey: Uint8Array, spaceId: string, n: number): Identity {
  const derive = (info: string) => hkdf(sha256, dataKey, utf8(LABELS.account), utf8(`${info}${spaceId}|${n}`), 32);
  const signSecret = derive(LABELS.accountSignInfo);
  const boxSecret = derive(LABELS.accountBoxInfo);
  const signPub = ed25519.getPublicKey(signSecret);
  return { id: principalIdOf(signPub), name: ACCOUNT_NAME, signSecret, signPub, boxSecret, boxPub: x25519.getPublicKey(boxSecret) };
}

export const isAccountMember = (m: Member): boolean => typeof m.account === "number";

export function removedSignedIn(roster: Roster): number {
  return Object.values(roster.members).filter((m) => !isAccountMember(m) && m.signedIn && m.revokedAt !== undefined).length;
}

export function covered(roster: Roster): number {
  return Math.max(0, ...Object.values(roster.members).filter(isAccountMember).map((m) => m.covers ?? 0));
}

export function highestAccount(roster: Roster): number {
  return Math.max(0, ...Object.values(roster.members).filter(isAccountMember).map((m) => m.account!));
}

export function linkState(roster: Roster, spaceId: string, dataKey: Uint8Array): LinkState {
  if (removedSignedIn(roster) > covered(roster)) return "needs-rekey";
  const active = Object.values(roster.members).filter((m) => isActive(m) && isAccountMember(m));
  if (!active.length) return "none";
  return active.some((m) => accountIdentity(dataKey, spaceId, m.account!).id === m.id) ? "linked" : "stale";
}

// Only a personal space this device owns carries an account principal.
export function mayHoldAccount(space: SpaceState, meId: string): boolean {
  const me = space.roster.members[meId];
  return space.kind === "personal" && isActive(me) && me.role === "owner";
}

// The active devices other than this one, account principals not counted.
export function otherDevices(roster: Roster, meId: string): number {
  return Object.values(roster.members).filter((m) => isActive(m) && !isAccountMember(m) && m.id !== meId).length;
}
