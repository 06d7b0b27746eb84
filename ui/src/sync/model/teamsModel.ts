// Teams over plain data: record keys and item ids, the shared values, the keyed value hash, who
// may write what and which pulled records to take, the team view, and the host a shared item
// connects with. Every member holds the team key, so the rights rest on signatures and ids.
import { MailboxError, fromBase64url, isActive, signRecord, utf8, verifyRecord, type Member, type Role, type Roster, type SyncRecord } from "./mailboxClient";
import { syncErrorText, valueHash } from "./deviceSyncModel";
import type { SpaceState, StoredIdentity } from "./spaceSession";
import type { SyncState } from "./syncEngine";

export const TEAM_SECRET = { person: "teams.person", list: "teams.list", hashKey: "teams.hashKey" } as const;

export const DEFAULT_TEAM_NAME = "Team";
export const DEFAULT_PERSON_NAME = "Me";
export const DEFAULT_PORT = 22;
export const CREDENTIAL_ID_BYTES = 12;

export const TEAM_TEXTS = {
  locked: "Unlock the vault first. Team keys are kept in the vault.",
  notHere: "That team is not on this device.",
  noRight: "Only team owners and the person who shared an item can change or remove it.",
  removeOwnersOnly: "Only team owners can remove members",
  lastOwnerRemove: "A team needs at least one owner",
  rolesOwnersOnly: "Only team owners can change roles.",
  notMember: "That person is not in the team.",
  lastOwnerRole: "A team needs at least one owner.",
  lastOwnerLeave: "Make another member an owner before you leave",
  deleteOwnersOnly: "Only team owners can delete the team.",
  inviteOwnersOnly: "Only team owners can invite",
} as const;

export function removedNotice(name: string | undefined): string {
  return "You are no longer a member of " + (name || "the team") + ". Its shared items were removed from this device.";
}

export interface StoredTeam {
  state: SpaceState;
  engine: SyncState;
  values: Record<string, unknown>;
  lastSyncAt?: number;
}

export type TeamList = Record<string, StoredTeam>;

export type { StoredIdentity };

// ---- record keys and item ids ----

export const TEAM_PREFIXES = ["host:", "snippet:", "cred:"] as const;
export type TeamItemKind = "host" | "snippet" | "cred";

const PRINCIPAL_ID = /^[A-Za-z0-9_-]{22}$/;

// The sharer's principal id read back from a key's item id, or null when the key is no item.
export function itemOwnerOf(key: string): string | null {
  const colon = key.indexOf(":");
  if (colon < 0) return null;
  const rest = key.slice(colon + 1);
  const dot = rest.indexOf(".");
  if (dot < 0 || dot === rest.length - 1) return null;
  const owner = rest.slice(0, dot);
  return PRINCIPAL_ID.test(owner) ? owner : null;
}

export function isTeamRecord(key: string): boolean {
  return TEAM_PREFIXES.some((p) => key.startsWith(p)) && itemOwnerOf(key) !== null;
}

export function itemIdOf(personId: string, localId: string): string {
  return personId + "." + localId;
}

export function recordKey(kind: TeamItemKind, itemId: string): string {
  return kind + ":" + itemId;
}

export function teamValuesOnly(values: Record<string, unknown> | undefined): Record<string, unknown> {
  return Object.fromEntries(Object.entries(values ?? {}).filter(([k, v]) => isTeamRecord(k) && v !== null && v !== undefined));
}

// ---- rights ----

// Whether this person may write the key: an active member who is an owner or shared the item.
export function mayWriteKey(roster: Roster, personId: string, key: string): boolean {
  const me = roster.members[personId];
  if (!isTeamRecord(key) || !isActive(me)) return false;
  return me.role === "owner" || itemOwnerOf(key) === personId;
}

// A pulled record is taken only from a member of the held roster, written while active, signed
// with that member's key, by an owner or by the item's sharer.
export function acceptTeamRecord(spaceId: string, roster: Roster, record: SyncRecord): boolean {
  const writer: Member | undefined = typeof record.d === "string" ? roster.members[record.d] : undefined;
  if (!writer || !isTeamRecord(record.k)) return false;
  const revokedAt = writer.revokedAt;
  if (revokedAt !== undefined && !(typeof record.m === "number" && record.m < revokedAt)) return false;
  let signPub: Uint8Array;
  try {
    signPub = fromBase64url(writer.signPub);
  } catch {
    return false;
  }
  if (!verifyRecord(spaceId, record, signPub)) return false;
  return writer.role === "owner" || itemOwnerOf(record.k) === writer.id;
}

export interface TeamSigner {
  id: string;
  signSecret: Uint8Array;
}

// What a team's sync run adds to the engine: every pushed record signed by this person, pulled
// records checked against the roster held when each arrives, no conflict list, no future dates.
export function teamSyncHooks(spaceId: string, roster: () => Roster, me: TeamSigner) {
  return {
    reportConflict: () => false,
    signRecord: (r: SyncRecord) => signRecord(spaceId, r, me.signSecret),
    acceptRecord: (r: SyncRecord) => acceptTeamRecord(spaceId, roster(), r),
    mayWrite: (key: string) => mayWriteKey(roster(), me.id, key),
    refuseFuture: true,
  };
}

export function activeOwners(roster: Roster): Member[] {
  return Object.values(roster.members).filter((m) => isActive(m) && m.role === "owner");
}

export function teamHashOf(hashKeyText: string | undefined): (value: unknown) => string {
  const key = utf8(hashKeyText ?? "teams");
  return (value) => valueHash(key, value);
}

// ---- the shared values ----

export interface SharedHost {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  group: string;
  protocol: string;
  defaultDirectory?: string;
  startupCommand?: string;
  credentialId?: string;
  sharedBy: string;
}

export interface SharedSnippet {
  id: string;
  title: string;
  agent?: string;
  description?: string;
  directory?: string;
  preFlightCommands?: string[];
  launchCommand: string;
  authType?: string;
  category?: string;
  sharedBy: string;
}

export interface TeamCredential {
  id: string;
  kind: "password" | "ssh_key";
  name: string;
  username?: string;
  password?: string;
  privateKey?: string;
  passphrase?: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const trimmed = (v: unknown): string => text(v).trim();

function withoutEmpty<T extends object>(o: T): T {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(o)) if (v !== undefined) out[k] = v;
  return out as T;
}

export function portOf(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : DEFAULT_PORT;
}

// The connection fields of a saved host only: its personal password and key stay behind.
export function sharedHostValue(host: Record<string, unknown>, credentialId: string | undefined, sharedBy: string): SharedHost {
  return withoutEmpty({
    id: text(host.id),
    name: trimmed(host.name) || trimmed(host.host),
    host: trimmed(host.host),
    port: portOf(host.port),
    username: text(host.username),
    group: trimmed(host.group),
    protocol: text(host.protocol) || "ssh",
    defaultDirectory: trimmed(host.defaultDirectory) || undefined,
    startupCommand: trimmed(host.startupCommand) || undefined,
    credentialId: credentialId || undefined,
    sharedBy,
  });
}

// Environment variables and scopes stay with the sharer.
export function sharedSnippetValue(s: Record<string, unknown>, sharedBy: string): SharedSnippet {
  return withoutEmpty({
    id: text(s.id),
    title: text(s.title),
    agent: typeof s.agent === "string" ? s.agent : undefined,
    description: typeof s.description === "string" ? s.description : undefined,
    directory: typeof s.directory === "string" ? s.directory : undefined,
    preFlightCommands: Array.isArray(s.preFlightCommands) ? s.preFlightCommands.filter((c): c is string => typeof c === "string") : undefined,
    launchCommand: text(s.launchCommand),
    authType: typeof s.authType === "string" ? s.authType : undefined,
    category: typeof s.category === "string" ? s.category : undefined,
    sharedBy,
  });
}

// A credential as the form gives it: without an id when it is new.
export type CredentialInput = Omit<TeamCredential, "id"> & { id?: string };

export const CREDENTIAL_REQUIRED = "A team credential needs a name and a password or private key.";

// A key file ends with exactly one line feed, whatever the paste left around it.
export function teamCredentialValue(c: CredentialInput, id: string): TeamCredential {
  const name = trimmed(c.name);
  const username = trimmed(c.username) || undefined;
  if (c.kind === "ssh_key") {
    const key = trimmed(c.privateKey);
    if (!name || !key) throw new Error(CREDENTIAL_REQUIRED);
    return withoutEmpty({ id, kind: "ssh_key", name, username, privateKey: key + "\n", passphrase: text(c.passphrase) || undefined });
  }
  const password = text(c.password);
  if (!name || !password) throw new Error(CREDENTIAL_REQUIRED);
  return withoutEmpty({ id, kind: "password", name, username, password });
}

// ---- using items ----

export type SignInKind = "key_and_password" | "private_key" | "password" | "agent";

export function signInKindOf(cred: TeamCredential | undefined): SignInKind {
  const key = !!cred?.privateKey;
  const password = !!cred?.password;
  return key && password ? "key_and_password" : key ? "private_key" : password ? "password" : "agent";
}

// The host a session opens for a shared item, with the team credential's secrets for that
// connection only.
export function teamSessionHost(itemId: string, h: SharedHost, cred: TeamCredential | undefined): Record<string, unknown> {
  return withoutEmpty({
    id: "team-host-" + itemId,
    name: h.name,
    host: h.host,
    port: portOf(h.port),
    username: cred?.username || h.username,
    group: h.group || undefined,
    protocol: h.protocol || "ssh",
    defaultDirectory: h.defaultDirectory,
    startupCommand: h.startupCommand,
    authType: signInKindOf(cred),
    password: cred?.password || undefined,
    privateKey: cred?.privateKey || undefined,
    privateKeyPassphrase: cred?.passphrase || undefined,
    tags: [],
  });
}

// A saved host of this person's own from a shared one: connection fields, no secrets.
export function hostCopyOf(h: SharedHost): Record<string, unknown> {
  return withoutEmpty({
    name: h.name,
    host: h.host,
    port: portOf(h.port),
    username: h.username,
    group: h.group || undefined,
    protocol: h.protocol || "ssh",
    defaultDirectory: h.defaultDirectory,
    startupCommand: h.startupCommand,
    authType: "password",
  });
}

// Only the fields of a shared snippet, whatever else a teammate's record carried.
export function snippetCopyOf(s: SharedSnippet): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...sharedSnippetValue(s as unknown as Record<string, unknown>, "") };
  delete copy.id;
  delete copy.sharedBy;
  return copy;
}

// A teammate's value read through the shared fields only, so a malformed one shows as text.
export function readSharedHost(v: unknown): SharedHost {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  return sharedHostValue(o, text(o.credentialId), text(o.sharedBy));
}

export function readSharedSnippet(v: unknown): SharedSnippet {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  return sharedSnippetValue(o, text(o.sharedBy));
}

export const copiedHostNotice = (name: string) => name + " was added to your hosts. Add its password or key in the host editor.";
export const copiedSnippetNotice = (title: string) => title + " was added to your snippets.";

// ---- the view ----

export interface MemberRow {
  id: string;
  name: string;
  role: Role;
  isMe: boolean;
}

export interface HostRow extends SharedHost {
  itemId: string;
  key: string;
  credentialName?: string;
  canEdit: boolean;
}

export interface SnippetRow extends SharedSnippet {
  itemId: string;
  key: string;
  canEdit: boolean;
}

export interface CredentialRow {
  id: string;
  key: string;
  name: string;
  kind: "password" | "ssh_key";
  username?: string;
  canEdit: boolean;
}

export interface TeamRow {
  id: string;
  name: string;
  myRole?: Role;
  mailboxUrl: string;
  members: MemberRow[];
  hosts: HostRow[];
  snippets: SnippetRow[];
  credentials: CredentialRow[];
  lastSyncAt?: number;
}

const byText = <T>(of: (x: T) => string) => (a: T, b: T) => of(a).localeCompare(of(b));

function itemsOf(values: Record<string, unknown>, kind: TeamItemKind): [string, string, Record<string, unknown>][] {
  const prefix = kind + ":";
  const out: [string, string, Record<string, unknown>][] = [];
  for (const [key, v] of Object.entries(values)) {
    if (key.startsWith(prefix) && isTeamRecord(key) && v && typeof v === "object") out.push([key, key.slice(prefix.length), v as Record<string, unknown>]);
  }
  return out;
}

export function teamRow(id: string, team: StoredTeam, personId: string): TeamRow {
  const roster = team.state.roster;
  const values = team.values ?? {};
  const canEdit = (key: string) => mayWriteKey(roster, personId, key);
  const me = roster.members[personId];
  const credentials: CredentialRow[] = itemsOf(values, "cred")
    .map(([key, itemId, v]) => {
      const c = v as unknown as TeamCredential;
      return withoutEmpty({ id: itemId, key, name: text(c.name), kind: c.kind === "ssh_key" ? ("ssh_key" as const) : ("password" as const), username: text(c.username) || undefined, canEdit: canEdit(key) });
    })
    .sort(byText((c) => c.name));
  const credName = new Map(credentials.map((c) => [c.id, c.name]));
  return {
    id,
    name: roster.name || DEFAULT_TEAM_NAME,
    myRole: isActive(me) ? me.role : undefined,
    mailboxUrl: team.state.mailboxUrl,
    members: Object.values(roster.members)
      .filter(isActive)
      .map((m) => ({ id: m.id, name: m.name, role: m.role, isMe: m.id === personId }))
      .sort((a, b) => (a.role !== b.role ? (a.role === "owner" ? -1 : 1) : a.name.localeCompare(b.name))),
    hosts: itemsOf(values, "host")
      .map(([key, itemId, v]) => {
        const h = readSharedHost(v);
        return { ...h, itemId, key, credentialName: h.credentialId ? credName.get(h.credentialId) : undefined, canEdit: canEdit(key) };
      })
      .sort(byText((h) => text(h.name))),
    snippets: itemsOf(values, "snippet")
      .map(([key, itemId, v]) => ({ ...readSharedSnippet(v), itemId, key, canEdit: canEdit(key) }))
      .sort(byText((s) => text(s.title))),
    credentials,
    lastSyncAt: team.lastSyncAt,
  };
}

export function teamRows(list: TeamList, personId: string): TeamRow[] {
  return Object.entries(list)
    .map(([id, t]) => teamRow(id, t, personId))
    .sort(byText((t) => t.name));
}

// The selection stays on its team while it exists, else moves to the first.
export function keptSelection(rows: TeamRow[], selected: string | null): string | null {
  return rows.some((r) => r.id === selected) ? selected : (rows[0]?.id ?? null);
}

// ---- failures ----

// The mailbox's texts, with the one refusal that only teams meet.
export function teamErrorText(e: unknown): string {
  if (e instanceof MailboxError && e.code === "forbidden") return "Only team owners can do that.";
  return syncErrorText(e);
}
