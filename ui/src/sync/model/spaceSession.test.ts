// @vitest-environment node
// Space sessions of two and three devices against the test mailbox server with the real fetch:
// members, rosters, key envelopes, rotations and revocations, and a server that lies.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { MailboxError, randomBytes, toBase64url } from "./mailboxClient";
import { deriveEpochKeys, openRecord, openRoster, recordId, sealRecord, sealRoster, signRecord, verifyRecord, unwrapKey, wrapKey, parseEnvelope, type Roster } from "./sealing";
import { EpochChangedError, SpaceSession, newIdentity, publicIdentity, resetForEpoch } from "./recordSync";
import { Device, addDevice, newSpace } from "./syncForTests";

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());

// The real fetch, running `before` ahead of each request it matches.
function hooked(match: RegExp, before: () => Promise<unknown>): typeof fetch {
  return (async (url: string, init: RequestInit) => {
    if (match.test(`${init.method} ${url}`)) await before();
    return fetch(url, init);
  }) as typeof fetch;
}

const memberIds = (s: SpaceSession) => Object.keys(s.state.roster.members).sort();

describe("a space of three devices", () => {
  it("is created, shares its members and records, and the server sees only sealed data", async () => {
    const a = await newSpace(mailbox.url, "Laptop secret-name");
    const b = await addDevice(a, "Desk", "member");
    const c = await addDevice(a, "Phone", "owner");
    expect(a.myRole).toBe("owner");
    expect(b.myRole).toBe("member");
    await b.refresh();
    await c.refresh();
    expect(memberIds(b)).toEqual(memberIds(a));
    expect(b.state.roster.serial).toBe(3);

    const [da, db, dc] = [new Device(a, { "host:1": { name: "web-prod", password: "hunter2" } }), new Device(b), new Device(c, { "snippet:9": "uptime" })];
    await da.sync();
    await dc.sync();
    await db.sync();
    await da.sync();
    for (const d of [da, db, dc]) await d.sync();
    const all = { "host:1": { name: "web-prod", password: "hunter2" }, "snippet:9": "uptime" };
    expect([da.values(), db.values(), dc.values()]).toEqual([all, all, all]);

    const dump = mailbox.dump();
    for (const secret of ["web-prod", "hunter2", "uptime", "Laptop secret-name", "Desk", "host:1", "snippet:9", a.state.key]) expect(dump).not.toContain(secret);
  });

  it("renames and sets roles through the roster, and refuses an identity that is not its key", async () => {
    const a = await newSpace(mailbox.url);
    const b = await addDevice(a, "Desk");
    await a.rename(b.me.id, "  Desk 2 ");
    await a.rename(b.me.id, "   ");
    await a.setRole(b.me.id, "owner");
    await b.refresh();
    expect(b.state.roster.members[b.me.id]).toMatchObject({ name: "Desk 2", role: "owner", addedBy: a.me.id });
    const x = publicIdentity(newIdentity("x"));
    await expect(a.addPrincipal({ ...x, id: b.me.id }, "member")).rejects.toThrow("Identity does not match its key");
  });

  it("a member cannot change the roster on the server", async () => {
    const a = await newSpace(mailbox.url);
    const b = await addDevice(a, "Desk");
    await expect(b.rename(b.me.id, "Mine")).rejects.toMatchObject({ code: "forbidden" });
  });
});

describe("rotation", () => {
  it("retries when another device writes meanwhile, and the writer follows the new epoch", async () => {
    const a0 = await newSpace(mailbox.url);
    const b = await addDevice(a0, "Desk");
    const db = new Device(b, { "host:1": "one" });
    await db.sync();
    let writes = 0;
    const a = new SpaceSession(a0.state, a0.me, hooked(/^POST .*v1\/rotate$/, async () => {
      if (writes++ > 0) return;
      db.adapter.values.set("host:2", "two");
      await db.sync();
    }));
    await a.rotate();
    expect(writes).toBe(2);
    expect(a.state.epoch).toBe(2);
    await expect(db.sync()).rejects.toThrow(EpochChangedError);
    expect((await b.refresh()).epochChanged).toBe(true);
    resetForEpoch(db.state, b.state.epoch);
    const r = await db.sync();
    expect(r.pushed).toBe(0);
    const da = new Device(a);
    await da.sync();
    expect(da.values()).toEqual({ "host:1": "one", "host:2": "two" });
  });

  it("gives up after 4 tries and the member list after 5", async () => {
    const a0 = await newSpace(mailbox.url);
    const b = await addDevice(a0, "Desk", "owner");
    const db = new Device(b);
    let n = 0;
    const writer = hooked(/^POST .*v1\/rotate$/, async () => {
      db.adapter.values.set("k", n++);
      await db.sync();
    });
    const a = new SpaceSession(a0.state, a0.me, writer);
    await expect(a.rotate()).rejects.toThrow("Could not rotate the key while other devices kept writing; try again");
    expect(n).toBe(4);
    expect(mailbox.space(a.state.spaceId)!.epoch).toBe(1);

    let renames = 0;
    const racer = hooked(/^PUT .*v1\/roster$/, () => b.rename(b.me.id, `Desk ${renames++}`));
    const a2 = new SpaceSession(a.state, a.me, racer);
    await expect(a2.rename(a.me.id, "Laptop")).rejects.toThrow("The member list kept changing; try again");
    expect(renames).toBe(5);
  });
});

describe("revocation", () => {
  it("a removed device reads its revocation, and one left without a key reads no_key", async () => {
    const a = await newSpace(mailbox.url);
    const b = await addDevice(a, "Desk");
    const c = await addDevice(a, "Phone");
    await a.revoke(b.me.id);
    expect(a.state.epoch).toBe(2);
    expect(a.state.roster.members[b.me.id].revokedAt).toBeGreaterThan(0);
    await expect(b.refresh()).rejects.toMatchObject({ status: 403, code: "revoked" });
    // Removed from the roster while the server still knows it: no envelope for the new epoch.
    await a.updateRoster((r) => void (r.members[c.me.id].revokedAt = Date.now()));
    await a.rotate();
    const e = await c.refresh().catch((x) => x);
    expect(e).toBeInstanceOf(MailboxError);
    expect(e).toMatchObject({ status: 403, code: "no_key", message: "This device has no key for the current sync epoch" });
  });

  it("revoking this device itself does not rotate", async () => {
    const a = await newSpace(mailbox.url);
    const c = await addDevice(a, "Phone", "owner");
    await c.revoke(c.me.id);
    expect(mailbox.space(a.state.spaceId)!.epoch).toBe(1);
    expect(c.myRole).toBeUndefined();
  });

  it("takes the account members with a signed-in device, and reconciles server revocations", async () => {
    const a = await newSpace(mailbox.url);
    const acct = newIdentity("Account");
    await a.addPrincipal(publicIdentity(acct), "owner", { account: 1, covers: 1 });
    const signed = newIdentity("Tablet");
    await a.addPrincipal(publicIdentity(signed), "member", { signedIn: true });
    expect(await a.reconcileRevocations()).toBe(false);
    await a.revoke(signed.id);
    const s = mailbox.space(a.state.spaceId)!;
    expect([s.principals.get(signed.id)!.revokedAt, s.principals.get(acct.id)!.revokedAt].every((t) => t! > 0)).toBe(true);
    expect(a.state.roster.members[acct.id].revokedAt).toBeGreaterThan(0);
    expect(await a.sealAccountKeys()).toBe(false);

    const b = await addDevice(a, "Desk");
    await a.revokeOnServer(b.me.id);
    await a.revokeOnServer("nobody-at-all-here-xyz");
    expect(await a.reconcileRevocations()).toBe(true);
    expect(a.state.roster.members[b.me.id].revokedAt).toBe(s.principals.get(b.me.id)!.revokedAt! * 1000);
    expect(a.state.epoch).toBe(3);
  });

  it("seals the account keys by revoking every account member and rotating", async () => {
    const a = await newSpace(mailbox.url);
    const acct = newIdentity("Account");
    await a.addPrincipal(publicIdentity(acct), "owner", { account: 1 });
    expect(await a.sealAccountKeys()).toBe(true);
    expect(a.state.roster.members[acct.id].revokedAt).toBeGreaterThan(0);
    expect(a.state.epoch).toBe(2);
  });
});

describe("a refresh never goes back", () => {
  // A refused refresh leaves the held epoch, key and roster as they were.
  async function refused(session: SpaceSession, message: string) {
    const before = structuredClone(session.state);
    await expect(session.refresh()).rejects.toThrow(message);
    expect(session.state).toEqual(before);
  }

  it("refuses an older roster, an older epoch's envelope and another space's envelope", async () => {
    const a = await newSpace(mailbox.url);
    const b = await addDevice(a, "Desk");
    await a.rotate();
    await b.refresh();
    const space = a.state.spaceId;
    mailbox.tamper.olderEnvelope(space, 1);
    await refused(b, "Refusing an older key epoch");
    mailbox.tamper.clear(space);

    const other = await newSpace(mailbox.url);
    mailbox.tamper.keyring(space, { epoch: 3, envelope: mailbox.space(other.state.spaceId)!.keyring.get(1)!.get(other.me.id) });
    await refused(b, "Key envelope does not match");
    mailbox.tamper.clear(space);

    await a.rename(b.me.id, "Desk 2");
    expect((await b.refresh()).rosterChanged).toBe(true);
    mailbox.tamper.olderRoster(space);
    await refused(b, "Refusing an older roster");
    mailbox.tamper.clear(space);
    expect(b.state.roster.members[b.me.id].name).toBe("Desk 2");
  });

  it("refuses a new key that is not from an active owner", async () => {
    const a = await newSpace(mailbox.url);
    const b = await addDevice(a, "Desk");
    const c = await addDevice(a, "Phone");
    const envelope = wrapKey({ space: a.state.spaceId, epoch: 2, key: randomBytes(32), to: { id: c.me.id, boxPub: c.me.boxPub }, from: b.signer() });
    mailbox.tamper.keyring(a.state.spaceId, { epoch: 2, envelope });
    await refused(c, "New key is not from a trusted owner");
  });

  it("counts records moved under another id or from another space as unreadable, never applying them", async () => {
    const a = await newSpace(mailbox.url);
    const da = new Device(a, { "host:1": "one", "host:2": "two" });
    await da.sync();
    const b = await addDevice(a, "Desk");
    const db = new Device(b);
    const keys = a.keys();
    mailbox.tamper.moveRecord(a.state.spaceId, recordId(keys, "host:1"), recordId(keys, "host:3"));
    expect(await db.sync()).toMatchObject({ pulled: 2, unreadable: 1, applied: 1 });
    expect(db.values()).toEqual({ "host:2": "two" });

    const other = new Device(await newSpace(mailbox.url), { "host:9": "nine" });
    await other.sync();
    mailbox.tamper.foreignRecords(a.state.spaceId, other.session.state.spaceId);
    const fresh = new Device(b);
    expect(await fresh.sync()).toMatchObject({ pulled: 1, unreadable: 1, applied: 0 });
    expect(fresh.values()).toEqual({});
    mailbox.tamper.clear(a.state.spaceId);
  });
});

describe("sealed formats", () => {
  const me = newIdentity("me");
  const member = newIdentity("member");
  const keys = deriveEpochKeys("space", 1, randomBytes(32));
  const roster: Roster = {
    serial: 1,
    members: {
      [me.id]: { id: me.id, name: "me", role: "owner", signPub: toBase64url(me.signPub), boxPub: toBase64url(me.boxPub), addedAt: 1 },
      [member.id]: { id: member.id, name: "m", role: "member", signPub: toBase64url(member.signPub), boxPub: toBase64url(member.boxPub), addedAt: 1 },
    },
  };

  it("refuses records whose id or contents do not hold", () => {
    expect(() => openRecord(keys, recordId(keys, "b"), sealRecord(keys, recordId(keys, "b"), { k: "a", v: 1, m: 1, d: me.id }))).toThrow(
      "Record id does not match its contents",
    );
    const id = recordId(keys, "a");
    expect(() => openRecord(keys, id, sealRecord(keys, id, { k: "a", v: 1, d: me.id } as never))).toThrow("Malformed record");
    expect(openRecord(keys, id, sealRecord(keys, id, { k: "a", v: [1], m: 5, d: me.id }))).toEqual({ k: "a", v: [1], m: 5, d: me.id });
    expect(recordId(keys, "a")).toHaveLength(32);
    expect(recordId(deriveEpochKeys("space", 2, randomBytes(32)), "a")).not.toBe(id);
  });

  it("signs records over their key, value, time and writer", () => {
    const signed = signRecord("space", { k: "a", v: { x: 1 }, m: 5, d: me.id }, me.signSecret);
    expect(verifyRecord("space", signed, me.signPub)).toBe(true);
    for (const bad of [{ ...signed, v: { x: 2 } }, { ...signed, m: 6 }, { ...signed, d: member.id }, { ...signed, s: undefined }]) {
      expect(verifyRecord("space", bad, me.signPub)).toBe(false);
    }
    expect(verifyRecord("other space", signed, me.signPub)).toBe(false);
    expect(verifyRecord("space", signed, member.signPub)).toBe(false);
  });

  it.each([
    ["a member", () => sealRoster(keys, roster, { id: member.id, signSecret: member.signSecret }), roster, "Roster signed by someone who is not an owner"],
    [
      "an owner held as revoked",
      () => sealRoster(keys, roster, { id: me.id, signSecret: me.signSecret }),
      { ...roster, members: { ...roster.members, [me.id]: { ...roster.members[me.id], revokedAt: 5 } } },
      "Roster signed by someone who is not an owner",
    ],
    ["another key", () => sealRoster(keys, roster, { id: me.id, signSecret: member.signSecret }), roster, "Roster signature is invalid"],
  ])("refuses a roster signed by %s", (_name, seal, held, message) => {
    expect(() => openRoster(keys, seal(), held as Roster)).toThrow(message);
  });

  it("opens key envelopes only for their recipient and from a trusted signer", () => {
    const key = randomBytes(32);
    const text = wrapKey({ space: "space", epoch: 1, key, to: { id: member.id, boxPub: member.boxPub }, from: { id: me.id, signSecret: me.signSecret } });
    const trusted = (id: string) => (id === me.id ? me.signPub : undefined);
    expect(unwrapKey(parseEnvelope(text), { me: member, signPubOf: trusted })).toEqual(key);
    expect(() => unwrapKey(parseEnvelope(text), { me, signPubOf: trusted })).toThrow("Key envelope is not addressed to this device");
    expect(() => unwrapKey(parseEnvelope(text), { me: member, signPubOf: () => member.signPub })).toThrow("Key envelope is not signed by a trusted device");
    const moved = { ...parseEnvelope(text), epoch: 2 };
    expect(() => unwrapKey(moved, { me: member, signPubOf: trusted })).toThrow("Key envelope is not signed by a trusted device");
  });
});
