// @vitest-environment node
// The record sync engine between devices of one space on the test mailbox server: the merge, the
// conflicts, the deletion guard, paging and push rounds.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { EpochChangedError, mergeMissing, newSyncState, seedSyncState, type DeletionGuard, type SpaceSession } from "./recordSync";
import { Device, addDevice, hashValue, newSpace, sessionFor } from "./syncForTests";

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());

const MINUTE = 60_000;

function hosts(n: number): Record<string, unknown> {
  return Object.fromEntries(Array.from({ length: n }, (_, i) => [`host:${i + 1}`, { name: `h${i + 1}` }]));
}

function guard(extra: Partial<DeletionGuard> = {}): DeletionGuard {
  return { categoryOf: (k) => (k.startsWith("host:") ? "hosts" : null), allow: new Set(), ...extra };
}

// What the server holds, as a device with nothing of its own reads it.
async function onServer(session: SpaceSession): Promise<Record<string, unknown>> {
  const reader = new Device(session);
  await reader.sync();
  return reader.values();
}

// The real fetch, running `before` ahead of each record push.
function beforePush(before: (n: number) => Promise<unknown>): typeof fetch {
  let n = 0;
  return (async (url: string, init: RequestInit) => {
    if (init.method === "POST" && url.endsWith("v1/records")) await before(n++);
    return fetch(url, init);
  }) as typeof fetch;
}

describe("the deletion guard", () => {
  it.each([
    [2, 2, {}, "mass"],
    [4, 4, {}, "mass"],
    [1, 1, {}, null],
    [5, 3, {}, null],
    [10, 4, {}, null],
    [10, 6, {}, "mass"],
    [3, 1, { holdCategory: () => true }, "startup-empty"],
    [2, 2, { allow: new Set(["hosts"]) }, null],
  ] as const)("%i hosts, %i of them deleted (%j): held as %s", async (total, missing, extra, reason) => {
    const a = await newSpace(mailbox.url);
    const d = new Device(a, { ...hosts(total), "note:x": "x" });
    await d.sync();
    await d.sync();
    for (let i = 1; i <= missing; i++) d.adapter.values.delete(`host:${i}`);
    const r = await d.sync({ deletionGuard: guard(extra as Partial<DeletionGuard>) });
    const gone = Array.from({ length: missing }, (_, i) => `host:${i + 1}`);
    expect(r.held).toEqual(reason ? [{ category: "hosts", keys: gone, total, reason }] : []);
    const server = await onServer(a);
    for (const k of gone) expect(k in server, k).toBe(!!reason);
  });

  it("holds every missing key of a fresh state, and never deletes a held key of a seeded state", async () => {
    const a = await newSpace(mailbox.url);
    const da = new Device(a, hosts(3));
    await da.sync({ now: () => Date.now() - 10 * MINUTE });
    const b = await addDevice(a, "Desk");
    const db = new Device(b, { "host:1": { name: "h1" } });
    // Restored data, older than the space's and newer by its restore time: the local side wins
    // the race for host:2, which is missing here.
    db.state = seedSyncState(b.state.epoch, { "host:1": { name: "h1" }, "host:2": { name: "old" }, "host:3": { name: "h3" } }, hashValue, Date.now());
    const r = await db.sync({ deletionGuard: guard() });
    expect(r.held).toEqual([{ category: "hosts", keys: ["host:2", "host:3"], total: 3, reason: "fresh-state" }]);
    expect(r.pushed).toBe(0);
    expect(await onServer(a)).toEqual(hosts(3));
    db.adapter.values.set("host:2", { name: "back" });
    await db.sync({ deletionGuard: guard() });
    expect((await onServer(a))["host:2"]).toEqual({ name: "back" });
  });
});

describe("the merge", () => {
  it("settles an edit at the same time for the greater principal id on both devices", async () => {
    const a = await newSpace(mailbox.url);
    const b = await addDevice(a, "Desk");
    const t = Date.now();
    const [da, db] = [new Device(a, { k: "from a" }), new Device(b, { k: "from b" })];
    await da.sync({ now: () => t });
    const rb = await db.sync({ now: () => t });
    await da.sync({ now: () => t });
    const winner = a.me.id > b.me.id ? "from a" : "from b";
    expect([da.values().k, db.values().k]).toEqual([winner, winner]);
    expect(rb.conflicts).toEqual([
      { key: "k", winner: winner === "from a" ? "remote" : "local", local: "from b", remote: "from a", remoteBy: a.me.id, remoteAt: t, localAt: t },
    ]);
  });

  it.each([
    ["later remote edit wins", -MINUTE, "from a", "remote"],
    ["later local edit wins", MINUTE, "from b", "local"],
  ])("%s, and the conflict is told to the adapter", async (_name, bAhead, value, winner) => {
    const a = await newSpace(mailbox.url);
    const b = await addDevice(a, "Desk");
    const [da, db] = [new Device(a, { k: "from a" }), new Device(b, { k: "from b" })];
    const t = Date.now();
    await da.sync({ now: () => t });
    await db.sync({ now: () => t + bAhead });
    await da.sync();
    expect([da.values().k, db.values().k]).toEqual([value, value]);
    expect(db.adapter.conflicts.map((c) => c.winner)).toEqual([winner]);
    const quiet = new Device(sessionFor(b, b.me), { k: "again" });
    expect((await quiet.sync({ reportConflict: () => false })).conflicts).toEqual([]);
  });

  it("takes a record 11 minutes ahead at this device's time, or refuses it when told", async () => {
    const a = await newSpace(mailbox.url);
    await new Device(a, { k: "future" }).sync({ now: () => Date.now() + 11 * MINUTE });
    const b = await addDevice(a, "Desk");
    const now = Date.now();
    const db = new Device(b);
    expect(await db.sync({ now: () => now })).toMatchObject({ applied: 1, refused: 0 });
    expect(db.state.meta.k).toEqual({ h: hashValue("future"), m: now });
    const strict = new Device(b);
    expect(await strict.sync({ refuseFuture: true })).toMatchObject({ applied: 0, refused: 1 });
    expect(strict.values()).toEqual({});
  });

  it("writes its own value over a refused record it may write, and leaves one it may not", async () => {
    const a = await newSpace(mailbox.url);
    await new Device(a, { k: "theirs", j: "theirs" }).sync();
    const b = await addDevice(a, "Desk");
    const db = new Device(b, { k: "mine", j: "mine" });
    const r = await db.sync({ acceptRecord: (rec) => rec.d !== a.me.id, mayWrite: (key) => key === "k" });
    expect(r).toMatchObject({ refused: 2, applied: 0, pushed: 1 });
    expect(db.state.base.j.h).toBe(hashValue("mine"));
    expect(await onServer(a)).toEqual({ k: "mine", j: "theirs" });
  });

  it("merges the record a lost put meets and pushes again while still newer, at most 4 rounds", async () => {
    const a = await newSpace(mailbox.url);
    const b0 = await addDevice(a, "Desk");
    const da = new Device(a, { k: 0 });
    await da.sync({ now: () => Date.now() - 10 * MINUTE });
    const b = sessionFor(b0, b0.me, beforePush(async (n) => {
      if (n === 0) da.adapter.values.set("k", "older edit");
      await da.sync({ now: () => Date.now() - 5 * MINUTE });
    }));
    const db = new Device(b, { k: 0 });
    await db.sync();
    db.adapter.values.set("k", "newer edit");
    const r = await db.sync();
    expect(r).toMatchObject({ pushed: 1, conflicts: [{ key: "k", winner: "local", remote: "older edit" }] });
    await da.sync();
    expect(da.values().k).toBe("newer edit");

    // A device that keeps writing older values before every push: the run stops after 4 rounds.
    let writes = 0;
    const c0 = await addDevice(a, "Phone");
    const dc = new Device(sessionFor(c0, c0.me, beforePush(async () => {
      da.adapter.values.set("k", `older ${writes++}`);
      await da.sync({ now: () => Date.now() - 5 * MINUTE });
    })), { k: "newest" });
    expect(await dc.sync()).toMatchObject({ pushed: 0 });
    expect(writes).toBe(4);
  });
});

describe("paging and rounds", () => {
  it("pulls pages of 500 and pushes batches of 100", async () => {
    const sent: string[] = [];
    const counting = (async (url: string, init: RequestInit) => {
      sent.push(`${init.method} ${url.replace(/^.*\/v1\//, "")}`);
      return fetch(url, init);
    }) as typeof fetch;
    const a = await newSpace(mailbox.url, "laptop", counting);
    const many = Object.fromEntries(Array.from({ length: 501 }, (_, i) => [`n:${i}`, i]));
    expect((await new Device(a, many).sync()).pushed).toBe(501);
    expect(sent.filter((s) => s === "POST records")).toHaveLength(6);
    sent.length = 0;
    const db = new Device(sessionFor(a, a.me, counting));
    expect(await db.sync()).toMatchObject({ pulled: 501, applied: 501, pushed: 0 });
    expect(sent).toEqual(["GET records?since=0&limit=500", expect.stringMatching(/^GET records\?since=\d+&limit=500$/)]);
  });

  it("ends a pull whose page says more without moving on, keeping the stored sequence", async () => {
    const a = await newSpace(mailbox.url);
    const d = new Device(a, { k: 1 });
    await d.sync();
    await d.sync();
    const seq = d.state.lastSeq;
    expect(seq).toBeGreaterThan(0);
    mailbox.tamper.stallPages(a.state.spaceId);
    d.adapter.values.set("k", 2);
    expect(await d.sync()).toMatchObject({ pulled: 0, pushed: 1 });
    expect(d.state.lastSeq).toBe(seq);
    mailbox.tamper.clear(a.state.spaceId);
  });

  it("refuses a state of another epoch", async () => {
    const a = await newSpace(mailbox.url);
    const d = new Device(a);
    d.state = newSyncState(2);
    await expect(d.sync()).rejects.toThrow(new EpochChangedError());
    await expect(d.sync()).rejects.toMatchObject({ name: "EpochChangedError", message: "The sync key changed on another device" });
  });
});

describe("adding what is missing", () => {
  it("adds values this device lacks, overwriting and deleting nothing here", async () => {
    const a = await newSpace(mailbox.url);
    const da = new Device(a, { k1: "theirs", k2: "two", k3: "three", skip: "s" });
    await da.sync();
    da.adapter.values.delete("k3");
    await da.sync();
    const b = await addDevice(a, "Desk");
    const db = new Device(b, { k1: "mine" });
    db.state.meta.k3 = { h: hashValue("three"), m: 1 };
    const r = await mergeMissing({ client: b.client, keys: b.keys(), adapter: db.adapter, state: db.state, hash: hashValue, only: (k) => k !== "skip" });
    expect(r).toMatchObject({ added: ["k2"], unreadable: 0 });
    expect(db.values()).toEqual({ k1: "mine", k2: "two" });
    expect(db.state.meta.k3.h).toBe("-");
    expect(db.state.lastSeq).toBe(0);
  });
});
