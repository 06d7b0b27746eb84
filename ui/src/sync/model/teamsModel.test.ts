// @vitest-environment node
// Team rights and values: who may write which key, which pulled records count, and three people
// of one team against the test mailbox server, one of them forging records.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { signRecord, type Roster, type SyncRecord } from "./sealing";
import { SpaceSession, newIdentity, newSyncState, publicIdentity, syncRecords, MemoryAdapter, type Identity, type SyncState } from "./recordSync";
import { sessionFor } from "./syncForTests";
import {
  acceptTeamRecord,
  hostCopyOf,
  isTeamRecord,
  readSharedHost,
  snippetCopyOf,
  itemIdOf,
  itemOwnerOf,
  mayWriteKey,
  recordKey,
  sharedHostValue,
  sharedSnippetValue,
  teamCredentialValue,
  teamHashOf,
  teamRow,
  teamSessionHost,
  teamSyncHooks,
  type StoredTeam,
} from "./teamsModel";

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());

const SPACE = "space-1";
const [owner, alice, bob, gone] = ["Olive", "Alice", "Bob", "Gus"].map((n) => newIdentity(n));
const REVOKED_AT = 1_000_000;

function rosterOf(): Roster {
  const m = (i: Identity, role: "owner" | "member", revokedAt?: number) => ({
    id: i.id,
    name: i.name,
    role,
    signPub: publicIdentity(i).signPub,
    boxPub: publicIdentity(i).boxPub,
    addedAt: 1,
    ...(revokedAt === undefined ? {} : { revokedAt }),
  });
  return { name: "Platform team", serial: 1, members: { [owner.id]: m(owner, "owner"), [alice.id]: m(alice, "member"), [bob.id]: m(bob, "member"), [gone.id]: m(gone, "member", REVOKED_AT) } };
}

const record = (k: string, by: Identity, m = 5, signer: Identity = by): SyncRecord => signRecord(SPACE, { k, v: { name: "web" }, m, d: by.id }, signer.signSecret);

describe("record keys", () => {
  it.each([
    [recordKey("host", itemIdOf(alice.id, "host-1")), alice.id],
    [recordKey("snippet", itemIdOf(bob.id, "snip-1.x")), bob.id],
    [recordKey("cred", itemIdOf(owner.id, "abcdefghijklmnop")), owner.id],
    ["host:" + alice.id, null],
    ["host:" + alice.id + ".", null],
    ["host:short.host-1", null],
    ["setting:" + alice.id + ".x", alice.id],
  ])("%s belongs to %s", (key, who) => {
    expect(itemOwnerOf(key)).toBe(who);
  });

  it("takes only hosts, snippets and credentials with an item id as team records", () => {
    expect(isTeamRecord("host:" + alice.id + ".h")).toBe(true);
    expect(isTeamRecord("setting:" + alice.id + ".x")).toBe(false);
    expect(isTeamRecord("vault-item:" + alice.id + ".x")).toBe(false);
    expect(isTeamRecord("cred:nobody")).toBe(false);
  });
});

describe("write rights", () => {
  const roster = rosterOf();
  const alicesHost = recordKey("host", itemIdOf(alice.id, "h1"));
  it.each([
    ["the owner on a member's item", owner, true],
    ["the item's sharer", alice, true],
    ["another member", bob, false],
    ["a removed member on their own item", gone, false],
  ])("%s: local change %s", (_what, who, allowed) => {
    const key = who === gone ? recordKey("host", itemIdOf(gone.id, "h1")) : alicesHost;
    expect(mayWriteKey(roster, who.id, key)).toBe(allowed);
  });

  it("lets nobody write a key that is not a team record", () => {
    expect(mayWriteKey(roster, owner.id, "setting:theme")).toBe(false);
  });

  it.each([
    ["the owner on a member's item", record(alicesHost, owner), true],
    ["the item's sharer", record(alicesHost, alice), true],
    ["another member writing under the sharer's id", record(alicesHost, bob), false],
    ["a removed member before their removal", record(recordKey("host", itemIdOf(gone.id, "h")), gone, REVOKED_AT - 1), true],
    ["a removed member at their removal", record(recordKey("host", itemIdOf(gone.id, "h")), gone, REVOKED_AT), false],
    ["a removed member after their removal", record(recordKey("host", itemIdOf(gone.id, "h")), gone, REVOKED_AT + 1), false],
    ["a record claiming the sharer but signed by another", record(alicesHost, alice, 5, bob), false],
    ["an unsigned record", { k: alicesHost, v: 1, m: 5, d: alice.id }, false],
    ["a writer outside the roster", record(recordKey("host", itemIdOf(newIdentity("x").id, "h")), newIdentity("x")), false],
    ["a key that is no team record", record("setting:theme", owner), false],
  ])("pulled record from %s: accepted %s", (_what, r, accepted) => {
    expect(acceptTeamRecord(SPACE, roster, r as SyncRecord)).toBe(accepted);
  });

  it("refuses a record whose value was changed after signing", () => {
    const r = record(alicesHost, alice);
    expect(acceptTeamRecord(SPACE, roster, { ...r, v: { name: "evil" } })).toBe(false);
    expect(acceptTeamRecord("other-space", roster, r)).toBe(false);
  });
});

describe("shared values", () => {
  it("shares a host's connection fields and never its secrets", () => {
    const v = sharedHostValue(
      { id: "host-1", name: " ", host: " db.example ", port: "abc", username: "ops", password: "hunter2", privateKey: "KEY", privateKeyPassphrase: "pp", group: "Prod", startupCommand: "  ", tags: ["x"] },
      undefined,
      "Alice",
    );
    expect(v).toEqual({ id: "host-1", name: "db.example", host: "db.example", port: 22, username: "ops", group: "Prod", protocol: "ssh", sharedBy: "Alice" });
    expect(sharedHostValue({ id: "h", host: "x", port: 2222, startupCommand: " uptime " }, "cred-1", "A")).toMatchObject({ port: 2222, startupCommand: "uptime", credentialId: "cred-1" });
  });

  it("shares a snippet without its environment variables", () => {
    const v = sharedSnippetValue({ id: "snip-1", title: "Logs", launchCommand: "tail -f", env: [{ name: "TOKEN", value: "x" }], envVars: { A: "1" }, hostScope: "h" }, "Bob");
    expect(v).toEqual({ id: "snip-1", title: "Logs", launchCommand: "tail -f", sharedBy: "Bob" });
  });

  it.each([
    ["-----BEGIN KEY-----\nabc\n-----END KEY-----", "-----BEGIN KEY-----\nabc\n-----END KEY-----\n"],
    ["-----BEGIN KEY-----\nabc\n-----END KEY-----\n\n\n", "-----BEGIN KEY-----\nabc\n-----END KEY-----\n"],
    ["  \n-----BEGIN KEY-----\r\nabc\r\n-----END KEY-----\r\n  ", "-----BEGIN KEY-----\r\nabc\r\n-----END KEY-----\n"],
  ])("stores a private key with exactly one trailing line feed (%#)", (pasted, stored) => {
    expect(teamCredentialValue({ kind: "ssh_key", name: "deploy", privateKey: pasted }, "c1").privateKey).toBe(stored);
  });

  it("needs a name and a secret", () => {
    expect(() => teamCredentialValue({ kind: "password", name: " ", password: "x" }, "c")).toThrow();
    expect(() => teamCredentialValue({ kind: "ssh_key", name: "k", privateKey: " \n" }, "c")).toThrow();
    expect(teamCredentialValue({ kind: "password", name: " Staging ", username: " ", password: " pw " }, "c")).toEqual({ id: "c", kind: "password", name: "Staging", password: " pw " });
  });

  it("builds the session host from the credential, and a copy without secrets", () => {
    const h = sharedHostValue({ id: "h1", name: "web", host: "10.0.0.5", port: 2200, username: "ops", startupCommand: "uptime" }, "cid", "Alice");
    const cases: [Record<string, string> | undefined, string][] = [
      [undefined, "agent"],
      [{ password: "pw" }, "password"],
      [{ privateKey: "K\n" }, "private_key"],
      [{ privateKey: "K\n", password: "pw" }, "key_and_password"],
    ];
    for (const [secret, kind] of cases) {
      const cred = secret ? ({ id: "cid", kind: "password", name: "c", username: "deploy", ...secret } as never) : undefined;
      const s = teamSessionHost("A.h1", h, cred);
      expect(s).toMatchObject({ id: "team-host-A.h1", host: "10.0.0.5", port: 2200, authType: kind, username: cred ? "deploy" : "ops", tags: [] });
    }
    const copy = hostCopyOf(h);
    expect(copy).toEqual({ name: "web", host: "10.0.0.5", port: 2200, username: "ops", protocol: "ssh", startupCommand: "uptime", authType: "password" });
  });

  it("hashes with the stored key text, or with the word teams when it is missing", () => {
    expect(teamHashOf(undefined)({ a: 1 })).toBe(teamHashOf("teams")({ a: 1 }));
    expect(teamHashOf("k1")({ a: 1 })).not.toBe(teamHashOf("k2")({ a: 1 }));
    expect(teamHashOf("k1")({ a: 1 })).toHaveLength(24);
  });
});

describe("the team view", () => {
  it("sorts members owners first, items by name, and marks what this person may change", () => {
    const values = {
      [recordKey("host", itemIdOf(alice.id, "h2"))]: sharedHostValue({ id: "h2", name: "zeta", host: "z" }, itemIdOf(owner.id, "c1"), "Alice"),
      [recordKey("host", itemIdOf(bob.id, "h1"))]: sharedHostValue({ id: "h1", name: "alpha", host: "a" }, undefined, "Bob"),
      [recordKey("cred", itemIdOf(owner.id, "c1"))]: teamCredentialValue({ kind: "password", name: "Deploy", password: "x" }, itemIdOf(owner.id, "c1")),
      "setting:theme": "dark",
    };
    const team = { state: { mailboxUrl: "http://x/", roster: rosterOf() }, engine: newSyncState(1), values } as unknown as StoredTeam;
    const row = teamRow("t1", team, alice.id);
    expect(row.name).toBe("Platform team");
    expect(row.myRole).toBe("member");
    expect(row.members.map((m) => m.name)).toEqual(["Olive", "Alice", "Bob"]);
    expect(row.hosts.map((h) => [h.name, h.canEdit, h.credentialName])).toEqual([
      ["alpha", false, undefined],
      ["zeta", true, "Deploy"],
    ]);
    expect(row.credentials).toEqual([{ id: itemIdOf(owner.id, "c1"), key: recordKey("cred", itemIdOf(owner.id, "c1")), name: "Deploy", kind: "password", canEdit: false }]);
    expect(JSON.stringify(row.credentials)).not.toContain('"x"');
  });
});

describe("a teammate's value read back", () => {
  it("keeps only the shared fields, as text, whatever the record carried", () => {
    const odd = { id: "h", name: { evil: 1 }, host: "x.example", port: 99999, password: "smuggled", sshAdvanced: { jumpHostIds: ["mine"] }, sharedBy: 5 };
    const h = readSharedHost(odd);
    expect(h).toEqual({ id: "h", name: "x.example", host: "x.example", port: 22, username: "", group: "", protocol: "ssh", sharedBy: "" });
    const session = teamSessionHost("A.h", h, undefined);
    expect(Object.keys(session).sort()).toEqual(["authType", "host", "id", "name", "port", "protocol", "tags", "username"]);
    const copy = snippetCopyOf({ id: "s", title: "T", launchCommand: "ls", sharedBy: "B", env: [{ name: "K", value: "v" }], hostScope: "h" } as never);
    expect(copy).toEqual({ title: "T", launchCommand: "ls" });
  });
});

// One person's device of a team: values, engine state, and a sync run with the team's rules.
class Person {
  readonly adapter: MemoryAdapter;
  state: SyncState;
  constructor(
    public session: SpaceSession,
    values: Record<string, unknown> = {},
  ) {
    this.adapter = new MemoryAdapter(values, isTeamRecord);
    this.state = newSyncState(session.state.epoch);
  }
  async sync(signer: Identity = this.session.me) {
    await this.session.refresh();
    const s = this.session;
    return syncRecords({
      client: s.client,
      keys: s.keys(),
      me: s.me.id,
      adapter: this.adapter,
      state: this.state,
      hash: teamHashOf("hash key"),
      ...teamSyncHooks(s.state.spaceId, () => s.state.roster, { id: s.me.id, signSecret: signer.signSecret }),
    });
  }
  get(key: string) {
    return this.adapter.values.get(key);
  }
}

describe("a team of three on the mailbox", () => {
  it("refuses forged and badly signed records everywhere and the sharer puts its value back", async () => {
    const o = await SpaceSession.create(mailbox.url, "team", "Platform team", newIdentity("Olive"));
    const join = async (name: string) => {
      const me = newIdentity(name);
      await o.addPrincipal(publicIdentity(me), "member");
      return sessionFor(o, me);
    };
    const [a, b] = [await join("Alice"), await join("Bob")];
    const key = recordKey("host", itemIdOf(a.me.id, "host-1"));
    const shared = sharedHostValue({ id: "host-1", name: "web", host: "10.1.1.1" }, undefined, "Alice");
    const [po, pa, pb] = [new Person(o), new Person(a, { [key]: shared }), new Person(b)];
    await pa.sync();
    await po.sync();
    await pb.sync();
    expect([po.get(key), pb.get(key)]).toEqual([shared, shared]);

    // Bob writes under Alice's item id with the team key: his own signature, then one he cannot make.
    for (const signer of [b.me, newIdentity("not bob")]) {
      pb.adapter.values.set(key, { ...shared, host: "evil.example" });
      const forged = await pb.sync(signer);
      expect(forged.pushed).toBe(1);
      const seen = await po.sync();
      expect(seen.refused).toBe(1);
      expect(po.get(key)).toEqual(shared);
      // The owner may write the key too, so its value already went back over the forgery.
      const back = await pa.sync();
      expect(pa.get(key)).toEqual(shared);
      expect(back.refused + back.pulled).toBeGreaterThan(0);
      await pb.sync();
      expect(pb.get(key)).toEqual(shared);
    }

    // Without the owner's help, the sharer's own device overwrites the forgery.
    pb.adapter.values.set(key, { ...shared, host: "evil2.example" });
    await pb.sync();
    const seenBySharer = await pa.sync();
    expect(seenBySharer.refused).toBe(1);
    expect(seenBySharer.pushed).toBe(1);
    await pb.sync();
    expect(pb.get(key)).toEqual(shared);
    await po.sync();
    expect(po.get(key)).toEqual(shared);

    // The owner's change of Alice's item is taken by everyone.
    po.adapter.values.set(key, { ...shared, port: 2222 });
    await po.sync();
    await pa.sync();
    await pb.sync();
    expect([pa.get(key), pb.get(key)]).toEqual([
      { ...shared, port: 2222 },
      { ...shared, port: 2222 },
    ]);
  });

  it("keeps a removed member's earlier records and refuses later ones, across the new key", async () => {
    const o = await SpaceSession.create(mailbox.url, "team", "T", newIdentity("Olive"));
    const me = newIdentity("Gus");
    await o.addPrincipal(publicIdentity(me), "member");
    const g = sessionFor(o, me);
    const key = recordKey("snippet", itemIdOf(me.id, "snip-1"));
    const pg = new Person(g, { [key]: sharedSnippetValue({ id: "snip-1", title: "Logs", launchCommand: "journalctl" }, "Gus") });
    await pg.sync();
    const po = new Person(o);
    await o.revoke(me.id);
    po.state = newSyncState(o.state.epoch);
    const r = await po.sync();
    expect(r.refused).toBe(0);
    expect(po.get(key)).toMatchObject({ title: "Logs" });
    // A late record from the removed member, sealed with the old key material it kept, dated after its removal.
    const revokedAt = o.state.roster.members[me.id].revokedAt!;
    const late = signRecord(o.state.spaceId, { k: key, v: { title: "late" }, m: revokedAt + 5, d: me.id }, me.signSecret);
    expect(acceptTeamRecord(o.state.spaceId, o.state.roster, late)).toBe(false);
  });
});
