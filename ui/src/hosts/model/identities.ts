// Shared sign-ins: the Identities dialog's summaries, saving and deleting.
import type { Identity, IdentitySettings } from "./signIn";

export function newIdentityId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  return "ident-" + (typeof c?.randomUUID === "function" ? c.randomUUID() : Date.now().toString(36));
}

export function groupsOf(adv: IdentitySettings, id: string): string[] {
  return Object.entries(adv.groupIdentities ?? {})
    .filter(([, to]) => to === id)
    .map(([g]) => g);
}

// "user · key Laptop · password ops · groups: a, b", or "No credentials".
export function identitySummary(identity: Identity, adv: IdentitySettings, itemName: (id: string) => string | undefined): string {
  const parts: string[] = [];
  if (identity.username) parts.push(identity.username);
  if (identity.keyItemId) {
    const n = itemName(identity.keyItemId);
    parts.push(n ? "key " + n : "key");
  }
  if (identity.passwordItemId) {
    const n = itemName(identity.passwordItemId);
    parts.push(n ? "password " + n : "password");
  }
  const groups = groupsOf(adv, identity.id);
  if (groups.length > 0) parts.push("groups: " + groups.join(", "));
  return parts.length > 0 ? parts.join(" · ") : "No credentials";
}

export interface IdentityInput {
  id?: string;
  name: string;
  username: string;
  passwordItemId: string;
  keyItemId: string;
  groups: readonly string[];
}

export function savedIdentity(input: IdentityInput, id: string): Identity {
  const out: Identity = { id, name: input.name.trim() || input.username.trim() || "Identity" };
  if (input.username.trim()) out.username = input.username.trim();
  if (input.passwordItemId) out.passwordItemId = input.passwordItemId;
  if (input.keyItemId) out.keyItemId = input.keyItemId;
  return out;
}

// The settings member after saving: the identity replaced or appended, and the checked groups
// (taken from any other identity) mapped to it alone.
export function withIdentity(adv: IdentitySettings, identity: Identity, groups: readonly string[]): Required<IdentitySettings> {
  const list = adv.identities ?? [];
  const identities = list.some((i) => i.id === identity.id) ? list.map((i) => (i.id === identity.id ? identity : i)) : [...list, identity];
  const groupIdentities: Record<string, string> = {};
  for (const [g, to] of Object.entries(adv.groupIdentities ?? {})) if (to !== identity.id) groupIdentities[g] = to;
  for (const g of groups) groupIdentities[g] = identity.id;
  return { identities, groupIdentities };
}

export function withoutIdentity(adv: IdentitySettings, id: string): Required<IdentitySettings> {
  const groupIdentities: Record<string, string> = {};
  for (const [g, to] of Object.entries(adv.groupIdentities ?? {})) if (to !== id) groupIdentities[g] = to;
  return { identities: (adv.identities ?? []).filter((i) => i.id !== id), groupIdentities };
}

export function deleteIdentityMessage(identity: Identity, hostsUsing: number): string {
  const name = `"${identity.name}"`;
  if (hostsUsing > 0)
    return `${name} is used by ${hostsUsing} host${hostsUsing === 1 ? "" : "s"}. They will use their own credentials again. The vault items are kept.`;
  return `${name} will be deleted. The vault items it uses are kept.`;
}
