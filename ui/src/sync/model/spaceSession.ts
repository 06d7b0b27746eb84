// One device's view of a sync space: its epoch key and roster, how both are refreshed and
// changed, and the rotation to a new key when a member leaves. A session lives for one operation;
// the caller stores `state` afterwards.
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { MailboxClient, MailboxError, pullPages, type StoredRecord } from "./mailboxClient";
import { fromBase64url, randomBytes, randomId, toBase64url } from "./encoding";
import {
  deriveEpochKeys,
  isActive,
  isActiveOwner,
  openRecord,
  openRoster,
  parseEnvelope,
  principalIdOf,
  recordId,
  sealRecord,
  sealRoster,
  unwrapKey,
  wrapKey,
  type EpochKeys,
  type Member,
  type Role,
  type Roster,
} from "./sealing";

export const ROSTER_TRIES = 5;
export const ROTATION_TRIES = 4;

export interface Identity {
  id: string;
  name: string;
  signSecret: Uint8Array;
  signPub: Uint8Array;
  boxSecret: Uint8Array;
  boxPub: Uint8Array;
}

export interface StoredIdentity {
  id: string;
  name: string;
  signSecret: string;
  signPub: string;
  boxSecret: string;
  boxPub: string;
}

// What another device needs to know of an identity to add it.
export interface PublicIdentity {
  id: string;
  name: string;
  signPub: string;
  boxPub: string;
}

export function newIdentity(name: string): Identity {
  const signSecret = randomBytes(32);
  const boxSecret = randomBytes(32);
  const signPub = ed25519.getPublicKey(signSecret);
  return { id: principalIdOf(signPub), name, signSecret, signPub, boxSecret, boxPub: x25519.getPublicKey(boxSecret) };
}

export function storeIdentity(i: Identity): StoredIdentity {
  return {
    id: i.id,
    name: i.name,
    signSecret: toBase64url(i.signSecret),
    signPub: toBase64url(i.signPub),
    boxSecret: toBase64url(i.boxSecret),
    boxPub: toBase64url(i.boxPub),
  };
}

export function readIdentity(s: StoredIdentity): Identity {
  return {
    id: s.id,
    name: s.name,
    signSecret: fromBase64url(s.signSecret),
    signPub: fromBase64url(s.signPub),
    boxSecret: fromBase64url(s.boxSecret),
    boxPub: fromBase64url(s.boxPub),
  };
}

export function publicIdentity(i: Identity): PublicIdentity {
  return { id: i.id, name: i.name, signPub: toBase64url(i.signPub), boxPub: toBase64url(i.boxPub) };
}

export type SpaceKind = "personal" | "team";

export interface SpaceState {
  mailboxUrl: string;
  spaceId: string;
  kind: SpaceKind;
  epoch: number;
  key: string;
  roster: Roster;
  rosterVersion: number;
}

function isConflict(e: unknown): boolean {
  return e instanceof MailboxError && e.status === 409;
}

export class SpaceSession {
  readonly state: SpaceState;
  readonly me: Identity;
  readonly client: MailboxClient;

  constructor(state: SpaceState, me: Identity, fetchFn?: typeof fetch) {
    this.state = state;
    this.me = me;
    this.client = new MailboxClient(state.mailboxUrl, { spaceId: state.spaceId, principalId: me.id, signSecret: me.signSecret }, fetchFn);
  }

  static async create(mailboxUrl: string, kind: SpaceKind, name: string | undefined, me: Identity, fetchFn?: typeof fetch): Promise<SpaceSession> {
    const member: Member = { id: me.id, name: me.name, role: "owner", signPub: toBase64url(me.signPub), boxPub: toBase64url(me.boxPub), addedAt: Date.now() };
    const roster: Roster = { ...(name === undefined ? {} : { name }), members: { [me.id]: member }, serial: 1 };
    const state: SpaceState = { mailboxUrl, spaceId: randomId(16), kind, epoch: 1, key: toBase64url(randomBytes(32)), roster, rosterVersion: 0 };
    const session = new SpaceSession(state, me, fetchFn);
    const c = session.client;
    await c.createSpace(kind, { id: me.id, signPub: member.signPub }, c.auth!);
    await c.putKeyring(1, [{ principal: me.id, data: session.envelopeFor(member) }]);
    state.rosterVersion = (await c.putRoster(0, 1, sealRoster(session.keys(), roster, session.signer()))).version;
    return session;
  }

  keys(): EpochKeys {
    return deriveEpochKeys(this.state.spaceId, this.state.epoch, fromBase64url(this.state.key));
  }

  get myRole(): Role | undefined {
    const m = this.state.roster.members[this.me.id];
    return isActive(m) ? m.role : undefined;
  }

  signer(): { id: string; signSecret: Uint8Array } {
    return { id: this.me.id, signSecret: this.me.signSecret };
  }

  envelopeFor(member: Member, keys: EpochKeys = this.keys()): string {
    return wrapKey({
      space: this.state.spaceId,
      epoch: keys.epoch,
      key: keys.key,
      to: { id: member.id, boxPub: fromBase64url(member.boxPub) },
      from: this.signer(),
    });
  }

  async refresh(): Promise<{ epochChanged: boolean; rosterChanged: boolean }> {
    const ring = await this.client.getKeyring();
    let epochChanged = false;
    if (ring.epoch !== this.state.epoch) {
      if (!ring.envelope) throw new MailboxError(403, "no_key", "This device has no key for the current sync epoch");
      const envelope = parseEnvelope(ring.envelope);
      if (envelope.epoch !== ring.epoch || envelope.space !== this.state.spaceId) throw new Error("Key envelope does not match");
      if (envelope.epoch < this.state.epoch) throw new Error("Refusing an older key epoch");
      const roster = this.state.roster;
      if (!isActiveOwner(roster, envelope.from)) throw new Error("New key is not from a trusted owner");
      const key = unwrapKey(envelope, {
        me: this.me,
        signPubOf: (id) => (isActiveOwner(roster, id) ? fromBase64url(roster.members[id].signPub) : undefined),
      });
      this.state.epoch = envelope.epoch;
      this.state.key = toBase64url(key);
      epochChanged = true;
    }
    return { epochChanged, rosterChanged: await this.refreshRoster() };
  }

  async refreshRoster(): Promise<boolean> {
    const r = await this.client.getRoster();
    if (!r.data || r.version === this.state.rosterVersion || r.epoch !== this.state.epoch) return false;
    const roster = openRoster(this.keys(), r.data, this.state.roster);
    if (roster.serial < this.state.roster.serial) throw new Error("Refusing an older roster");
    this.state.roster = roster;
    this.state.rosterVersion = r.version;
    return true;
  }

  async updateRoster(change: (roster: Roster) => void): Promise<Roster> {
    for (let attempt = 0; attempt < ROSTER_TRIES; attempt++) {
      await this.refreshRoster();
      const copy = structuredClone(this.state.roster);
      change(copy);
      copy.serial = this.state.roster.serial + 1;
      try {
        const { version } = await this.client.putRoster(this.state.rosterVersion, this.state.epoch, sealRoster(this.keys(), copy, this.signer()));
        this.state.roster = copy;
        this.state.rosterVersion = version;
        return copy;
      } catch (e) {
        if (!isConflict(e)) throw e;
      }
    }
    throw new Error("The member list kept changing; try again");
  }

  async addPrincipal(identity: PublicIdentity, role: Role, extra: Partial<Member> = {}): Promise<Member> {
    if (principalIdOf(fromBase64url(identity.signPub)) !== identity.id) throw new Error("Identity does not match its key");
    await this.client.addPrincipal({ id: identity.id, signPub: identity.signPub, role });
    const member: Member = {
      id: identity.id,
      name: identity.name,
      role,
      signPub: identity.signPub,
      boxPub: identity.boxPub,
      addedAt: Date.now(),
      addedBy: this.me.id,
      ...extra,
    };
    await this.client.putKeyring(this.state.epoch, [{ principal: member.id, data: this.envelopeFor(member) }]);
    await this.updateRoster((r) => {
      r.members[member.id] = member;
    });
    return member;
  }

  async rename(id: string, name: string): Promise<Roster> {
    return this.updateRoster((r) => {
      const m = r.members[id];
      if (m && name.trim()) m.name = name.trim();
    });
  }

  async setRole(id: string, role: Role): Promise<Roster> {
    return this.updateRoster((r) => {
      if (r.members[id]) r.members[id].role = role;
    });
  }

  // Marks members removed in the roster; a removed member that signed in through the account
  // takes every active account member with it. Returns the account members it took.
  private async revokeInRoster(times: Map<string, number>): Promise<string[]> {
    let accounts: string[] = [];
    await this.updateRoster((r) => {
      accounts = [];
      let signedIn = false;
      for (const [id, at] of times) {
        const m = r.members[id];
        if (!m) continue;
        m.revokedAt = at;
        signedIn ||= !!m.signedIn;
      }
      if (!signedIn) return;
      const at = Math.max(...times.values());
      for (const m of Object.values(r.members)) {
        if (isActive(m) && typeof m.account === "number") {
          m.revokedAt = at;
          accounts.push(m.id);
        }
      }
    });
    return accounts;
  }

  async revoke(id: string): Promise<void> {
    const accounts = await this.revokeInRoster(new Map([[id, Date.now()]]));
    await this.revokeOnServer(id);
    for (const a of accounts) await this.revokeOnServer(a);
    if (id !== this.me.id) await this.rotate();
  }

  async revokeOnServer(id: string): Promise<void> {
    try {
      await this.client.revokePrincipal(id);
    } catch (e) {
      if (!(e instanceof MailboxError && e.status === 404)) throw e;
    }
  }

  async sealAccountKeys(): Promise<boolean> {
    const accounts = Object.values(this.state.roster.members).filter((m) => isActive(m) && typeof m.account === "number");
    if (!accounts.length) return false;
    const now = Date.now();
    await this.updateRoster((r) => {
      for (const m of Object.values(r.members)) if (isActive(m) && typeof m.account === "number") m.revokedAt = now;
    });
    for (const m of accounts) await this.revokeOnServer(m.id);
    await this.rotate();
    return true;
  }

  async reconcileRevocations(): Promise<boolean> {
    if (this.myRole !== "owner") return false;
    const { principals } = await this.client.getSpace();
    const now = Date.now();
    const gone = principals.filter((p) => p.revokedAt !== undefined && p.revokedAt !== null && isActive(this.state.roster.members[p.id]));
    if (!gone.length) return false;
    const accounts = await this.revokeInRoster(new Map(gone.map((p) => [p.id, p.revokedAt ? p.revokedAt * 1000 : now])));
    for (const a of accounts) await this.revokeOnServer(a);
    await this.rotate();
    return true;
  }

  async pullAll(): Promise<{ records: StoredRecord[]; seq: number }> {
    const records: StoredRecord[] = [];
    const seq = await pullPages(this.client, 0, this.state.epoch, () => new Error("The key changed during the download; try again"), (r) => records.push(r));
    return { records, seq };
  }

  async rotate(): Promise<void> {
    for (let attempt = 0; attempt < ROTATION_TRIES; attempt++) {
      await this.refresh();
      const keys = this.keys();
      const { records, seq } = await this.pullAll();
      const epoch = keys.epoch + 1;
      const next = deriveEpochKeys(this.state.spaceId, epoch, randomBytes(32));
      const resealed: { id: string; deleted: boolean; data: string }[] = [];
      for (const r of records) {
        let record;
        try {
          record = openRecord(keys, r.id, r.data);
        } catch {
          continue;
        }
        const id = recordId(next, record.k);
        resealed.push({ id, deleted: r.deleted, data: sealRecord(next, id, record) });
      }
      const roster = structuredClone(this.state.roster);
      roster.serial += 1;
      const keyring = Object.values(roster.members)
        .filter(isActive)
        .map((m) => ({ principal: m.id, data: this.envelopeFor(m, next) }));
      try {
        await this.client.rotate({ fromEpoch: keys.epoch, epoch, expectSeq: seq, keyring, roster: sealRoster(next, roster, this.signer()), records: resealed });
      } catch (e) {
        if (isConflict(e)) continue;
        throw e;
      }
      this.state.epoch = epoch;
      this.state.key = toBase64url(next.key);
      this.state.roster = roster;
      this.state.rosterVersion = (await this.client.getRoster()).version;
      return;
    }
    throw new Error("Could not rotate the key while other devices kept writing; try again");
  }
}
