// For unit tests only: devices of one space and sync runs against a mailbox.
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { canonicalJson, toHex, utf8 } from "./encoding";
import { newIdentity, publicIdentity, SpaceSession, syncRecords, newSyncState, MemoryAdapter, type Identity, type SyncOptions, type SyncState } from "./recordSync";

const HASH_KEY = utf8("test hash key");

// A keyed hash as the services use, so hashes tell the server nothing.
export function hashValue(value: unknown): string {
  return toHex(hmac(sha256, HASH_KEY, utf8(canonicalJson(value)))).slice(0, 24);
}

// The space as another device receives it when it joins (the grant carries this state).
export function sessionFor(of: SpaceSession, me: Identity, fetchFn?: typeof fetch): SpaceSession {
  return new SpaceSession(structuredClone(of.state), me, fetchFn);
}

// A device: its session, its values and its sync state.
export class Device {
  session: SpaceSession;
  readonly adapter: MemoryAdapter;
  state: SyncState;

  constructor(session: SpaceSession, values: Record<string, unknown> = {}) {
    this.session = session;
    this.adapter = new MemoryAdapter(values);
    this.state = newSyncState(session.state.epoch);
  }

  get id(): string {
    return this.session.me.id;
  }

  sync(extra: Partial<SyncOptions> = {}) {
    return syncRecords({
      client: this.session.client,
      keys: this.session.keys(),
      me: this.id,
      adapter: this.adapter,
      state: this.state,
      hash: hashValue,
      ...extra,
    });
  }

  values(): Record<string, unknown> {
    return Object.fromEntries([...this.adapter.values].sort(([a], [b]) => (a < b ? -1 : 1)));
  }
}

export async function newSpace(mailboxUrl: string, name = "laptop", fetchFn?: typeof fetch): Promise<SpaceSession> {
  return SpaceSession.create(mailboxUrl, "personal", undefined, newIdentity(name), fetchFn);
}

// A second device added by the space's owner and holding the space as the owner gave it.
export async function addDevice(owner: SpaceSession, name: string, role: "owner" | "member" = "member", fetchFn?: typeof fetch): Promise<SpaceSession> {
  const me = newIdentity(name);
  await owner.addPrincipal(publicIdentity(me), role);
  return sessionFor(owner, me, fetchFn);
}
