// The sign-in offers on the store's sessions: what a successful connect leaves on its session,
// and the actions that accept or dismiss an offer through the store's hosts and the vault.
import type { SavedHost } from "../../hosts/model/normalise";
import type { ConnectRequest } from "../../hosts/store/connectRequest";
import * as vault from "../../vault/store/vault";
import { writeNotice } from "../widget/registry";
import {
  acceptAuthOffer,
  afterConnect,
  dismissAuthOffer,
  type AuthOffer,
  type ConnectAnswer,
  type HostChanges,
  type OfferDeps,
} from "../../prompts/store/offers";
import type { SignInHost } from "../../hosts/model/signIn";
import type { SessionParams } from "../model/records";
import type { StoreAccess } from "./types";
import { patchSession } from "./sessions";

const NO_CREDENTIALS = { key: false, keyFile: false, password: false };

function savedHostOf(a: StoreAccess, params: SessionParams): SavedHost | null {
  return a.get().savedHosts.find((h) => h.id === params.hostId) ?? null;
}

// Notes into the terminal, the method and the offer onto the session.
export function recordSignIn(
  a: StoreAccess,
  id: string,
  params: SessionParams,
  answer: ConnectAnswer | null,
  request: ConnectRequest | null,
): void {
  const outcome = afterConnect({
    sessionId: id,
    sessionExists: !!a.get().sessions[id],
    answer: answer ?? {},
    host: savedHostOf(a, params) as SignInHost | null,
    savedHostIds: a.get().savedHosts.map((h) => h.id),
    used: request?.credentials ?? NO_CREDENTIALS,
  });
  for (const n of outcome.notes) writeNotice(id, n);
  if (outcome.record) patchSession(a.set, a.get, id, { authMethod: outcome.authMethod, authOffer: outcome.authOffer });
}

function hostPatch(changes: HostChanges, password?: string): Partial<SavedHost> {
  const patch: Partial<SavedHost> = {};
  if (changes.authType) patch.authType = changes.authType;
  if (changes.privateKeyPath !== undefined) patch.privateKeyPath = changes.privateKeyPath;
  if (changes.removeVaultKeyId) patch.vaultKeyId = undefined;
  if (password !== undefined) (patch as Record<string, unknown>).password = password;
  return patch;
}

export function offerDeps(a: StoreAccess): OfferDeps {
  return {
    session: (id) => {
      const s = a.get().sessions[id];
      return s ? { authOffer: (s.authOffer as AuthOffer | null | undefined) ?? null, hostId: s.hostId } : null;
    },
    host: (hostId) => (a.get().savedHosts.find((h) => h.id === hostId) as SignInHost | undefined) ?? null,
    setOffer: (id, offer) => patchSession(a.set, a.get, id, { authOffer: offer }),
    openHostEditor: (host) => a.get().openHostManagerForEdit(host.id),
    vaultLocked: () => vault.isLocked(),
    openVaultUnlock: () => a.get().setVaultModalOpen(true, "unlock"),
    updateHost: (host, changes, password) => a.get().updateHost(host.id, hostPatch(changes, password)),
    // Without a vault there is nothing to unlock: the refusal's own text says why.
    isVaultLockedError: (e) => e instanceof vault.VaultLockedError && vault.hasVault(),
  };
}

export function acceptOffer(a: StoreAccess, id: string): Promise<string | null> {
  return acceptAuthOffer(id, offerDeps(a));
}

export function dismissOffer(a: StoreAccess, id: string, forThisHost: boolean): void {
  dismissAuthOffer(id, forThisHost, offerDeps(a));
}
