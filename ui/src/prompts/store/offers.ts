// After a successful connect the page may offer to keep what actually signed in: the key file,
// the SSH agent, or the password that was typed; or to review a saved key the server refused.
import type { AuthMethodUsed } from "../model/prompts";
import {
  forgetNotes,
  forgetSession,
  forgetTypedPassword,
  hasTypedPassword,
  isDismissed,
  keepTypedPassword,
  markDismissed,
  noteFirstShown,
  takeTypedPassword,
} from "./memory";
import type { AuthType, CredentialsUsed, SignInHost } from "../../hosts/model/signIn";

export type AuthOffer =
  | { kind: "useKeyFile"; path: string; name: string }
  | { kind: "reviewKey"; path: string; name: string }
  | { kind: "useAgent" }
  | { kind: "savePassword"; keepKey?: boolean };

export const OPT_OUT_KEY = "quenvel_auth_offer_opt_out_v1";
const TEAM_HOST_PREFIX = "team-host-";

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readOfferOptOuts(): string[] {
  try {
    const raw = storage()?.getItem(OPT_OUT_KEY);
    if (!raw) return [];
    const list: unknown = JSON.parse(raw);
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export function addOfferOptOut(hostId: string): string[] {
  const list = readOfferOptOuts();
  if (!list.includes(hostId)) list.push(hostId);
  try {
    storage()?.setItem(OPT_OUT_KEY, JSON.stringify(list));
  } catch {
    // a full or refused storage only loses the preference
  }
  return list;
}

export function offerFor(method: AuthMethodUsed, host: SignInHost, used: CredentialsUsed): AuthOffer | null {
  const m = method as Record<string, unknown>;
  switch (method.kind) {
    case "defaultKey": {
      const path = String(m.path ?? "");
      const name = String(m.name ?? "");
      if ((host.privateKeyPath ?? "").trim() === path) return null;
      return used.key || used.keyFile ? { kind: "reviewKey", path, name } : { kind: "useKeyFile", path, name };
    }
    case "agent":
      return host.authType === "agent" ? null : { kind: "useAgent" };
    case "typedPassword":
      if (used.password) return null;
      return m.afterKey === true && (used.key || used.keyFile) ? { kind: "savePassword", keepKey: true } : { kind: "savePassword" };
    default:
      return null;
  }
}

// A key under a ".ssh" folder reads as "~/.ssh/<name>"; other paths are shown whole.
export function shortKeyPath(path: string, name: string): string {
  const m = /(?:^|[\\/])\.ssh[\\/]([^\\/]+)$/.exec(path);
  return m ? `~/.ssh/${name || m[1]}` : path;
}

export function offerTexts(offer: AuthOffer, label: string): { message: string; action: string } {
  switch (offer.kind) {
    case "useKeyFile":
      return {
        message: `Signed in with ${shortKeyPath(offer.path, offer.name)}. Use this key for ${label}?`,
        action: "Use this key",
      };
    case "reviewKey":
      return {
        message: `Signed in with ${shortKeyPath(offer.path, offer.name)}: the key saved for ${label} wasn’t accepted.`,
        action: `Edit ${label}`,
      };
    case "useAgent":
      return { message: `Signed in with your SSH agent. Use the agent for ${label}?`, action: "Use SSH agent" };
    case "savePassword":
      return offer.keepKey
        ? { message: `Signed in with the key and a password. Save the password for ${label}?`, action: "Save password" }
        : { message: `Signed in with a password. Save it for ${label}?`, action: "Save password" };
  }
}

// The answer of `create_ssh_session` as far as sign-in goes.
export interface ConnectAnswer {
  authMethod?: AuthMethodUsed | null;
  authNotes?: string[];
}

export interface ConnectOutcome {
  notes: string[]; // to write into the terminal as information notices
  record: boolean; // whether the session gets `authMethod` and `authOffer` set
  authMethod?: AuthMethodUsed;
  authOffer: AuthOffer | null;
}

// What a successful connect leaves on its session. `host` is the session's saved host, if any.
export function afterConnect(args: {
  sessionId: string;
  sessionExists: boolean;
  answer: ConnectAnswer;
  host: SignInHost | null;
  savedHostIds: readonly string[];
  used: CredentialsUsed;
}): ConnectOutcome {
  const { sessionId, answer, host } = args;
  const notes = (answer.authNotes ?? []).filter((n) => noteFirstShown(sessionId, n));
  const method = answer.authMethod ?? undefined;
  if (!args.sessionExists || !method) {
    forgetTypedPassword(sessionId);
    return { notes, record: args.sessionExists, authMethod: method, authOffer: null };
  }
  let offer: AuthOffer | null = null;
  if (
    host &&
    !isDismissed(sessionId) &&
    !host.id.startsWith(TEAM_HOST_PREFIX) &&
    args.savedHostIds.includes(host.id) &&
    !readOfferOptOuts().includes(host.id)
  )
    offer = offerFor(method, host, args.used);
  if (offer?.kind === "savePassword") {
    if (!hasTypedPassword(sessionId)) offer = null;
  } else {
    forgetTypedPassword(sessionId);
  }
  return { notes, record: true, authMethod: method, authOffer: offer };
}

// The sign-in dialog's answer: a password dialog with one text keeps it for the offer.
export function rememberSignInAnswer(sessionId: string, kind: string, answers: string[] | null): void {
  if (kind === "password" && answers && answers.length === 1) keepTypedPassword(sessionId, answers[0]);
}

export interface HostChanges {
  authType?: AuthType;
  privateKeyPath?: string;
  removeVaultKeyId?: boolean;
}

export function offerChanges(offer: AuthOffer, host: SignInHost): HostChanges {
  switch (offer.kind) {
    case "useKeyFile":
      return {
        authType: host.authType === "key_and_password" ? "key_and_password" : "private_key",
        privateKeyPath: offer.path,
        removeVaultKeyId: true,
      };
    case "useAgent":
      return { authType: "agent" };
    case "savePassword":
      return { authType: offer.keepKey || host.authType === "key_and_password" ? "key_and_password" : "password" };
    case "reviewKey":
      return {};
  }
}

// What the terminal store lends the offer actions.
export interface OfferDeps {
  session(id: string): { authOffer?: AuthOffer | null; hostId?: string } | null;
  host(hostId: string): SignInHost | null;
  setOffer(sessionId: string, offer: AuthOffer | null): void;
  openHostEditor(host: SignInHost): void;
  vaultLocked(): boolean;
  openVaultUnlock(): void;
  // Stores the password in the vault when one is given.
  updateHost(host: SignInHost, changes: HostChanges, password?: string): Promise<void>;
  isVaultLockedError(e: unknown): boolean;
}

const UNLOCK_FIRST = "Unlock the vault, then press Save password again.";

export function dismissAuthOffer(sessionId: string, forThisHost: boolean, deps: OfferDeps): void {
  const s = deps.session(sessionId);
  if (!s) return;
  if (forThisHost && s.hostId) addOfferOptOut(s.hostId);
  markDismissed(sessionId);
  forgetTypedPassword(sessionId);
  deps.setOffer(sessionId, null);
}

// An error text for the banner, or null.
export async function acceptAuthOffer(sessionId: string, deps: OfferDeps): Promise<string | null> {
  const s = deps.session(sessionId);
  const offer = s?.authOffer;
  const host = s?.hostId ? deps.host(s.hostId) : null;
  if (!s || !offer || !host) return null;
  if (offer.kind === "reviewKey") {
    deps.openHostEditor(host);
    dismissAuthOffer(sessionId, false, deps);
    return null;
  }
  const changes = offerChanges(offer, host);
  if (offer.kind === "savePassword") {
    if (deps.vaultLocked()) {
      deps.openVaultUnlock();
      return UNLOCK_FIRST;
    }
    const password = takeTypedPassword(sessionId);
    if (password === undefined) {
      deps.setOffer(sessionId, null);
      return "The password is no longer available. Save it in the host editor instead.";
    }
    try {
      await deps.updateHost(host, changes, password);
    } catch (e) {
      keepTypedPassword(sessionId, password);
      if (deps.isVaultLockedError(e)) return UNLOCK_FIRST;
      return e instanceof Error ? e.message : String(e);
    }
  } else {
    try {
      await deps.updateHost(host, changes);
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    }
  }
  deps.setOffer(sessionId, null);
  return null;
}

// When the memories are cleared, as the session's life goes on.
export const offerLifecycle = {
  connectStarted(sessionId: string): void {
    forgetTypedPassword(sessionId);
    forgetNotes(sessionId);
  },
  connectFailed(sessionId: string): void {
    forgetTypedPassword(sessionId);
  },
  // The offer that remains after the session's exit.
  exited(sessionId: string, offer: AuthOffer | null | undefined): AuthOffer | null {
    forgetTypedPassword(sessionId);
    return offer && offer.kind !== "savePassword" ? offer : null;
  },
  closed(sessionId: string): void {
    forgetSession(sessionId);
  },
};
