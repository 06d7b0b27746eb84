// @vitest-environment node
// Pairing a device through a slot on the test mailbox server: codes and links, the whole exchange,
// and every tampered message refused.
import { x25519 } from "@noble/curves/ed25519.js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { PAIRING_ALPHABET, PairingVersionError, codeKeyOf, newPairingCode, type PairingKind, normalizePairingCode, pairingLink, parsePairingInput, randomBytes, toBase64url } from "./mailboxClient";
import { PAIRING_TEXTS, PairingHost, PairingJoin, SpaceSession, joinMac, newIdentity, publicIdentity, type Join } from "./recordSync";
import { Device, newSpace } from "./syncForTests";

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());

describe("pairing codes", () => {
  it.each([
    ["1ei1h i1k7o p8o2m", "1E11H-11K70-P802M"],
    ["1EI1HI1K7OP8O2M", "1E11H-11K70-P802M"],
    [" 1e11h-11k70-p8 02m ", "1E11H-11K70-P802M"],
    ["lllll-00000-zzzzz", "11111-00000-ZZZZZ"],
    ["1EI1H-I1K7O-P8O2U", undefined],
    ["1EI1H-I1K7O-P8O2", undefined],
  ])("%j reads as %j", (text, code) => {
    expect(normalizePairingCode(text)).toBe(code);
  });

  it("draws fresh codes from the alphabet", () => {
    const code = normalizePairingCode(parsePairingInput(pairingLink("https://m.example/", "1E11H-11K70-P802M", "device"))!.code)!;
    expect(code).toBe("1E11H-11K70-P802M");
    for (let i = 0; i < 20; i++) expect(normalizePairingCode(newPairingCode())).toMatch(new RegExp(`^[${PAIRING_ALPHABET}]{5}(-[${PAIRING_ALPHABET}]{5}){2}$`));
  });

  it.each([
    ["quenvel-pair:v2?k=team&c=1EI1H-I1K7O-P8O2M&m=https%3A%2F%2Fm.example%2Fbox%2F", { code: "1E11H-11K70-P802M", kind: "team", mailboxUrl: "https://m.example/box/" }],
    ["quenvel-pair:v2?k=other&c=1E11H-11K70-P802M&m=", { code: "1E11H-11K70-P802M" }],
    ["quenvel-pair:v2?c=nonsense", undefined],
    ["hello, world", undefined],
  ])("parses %s", (text, input) => {
    expect(parsePairingInput(text)).toEqual(input);
  });

  it.each(["quenvel-pair:v1?k=device&c=1E11H-11K70-P802M", "quenvel-pair:v2?c=1E11H-11K70", "1e11h 11k70", "quenvel-pair:?c=x"])(
    "refuses %s as another version",
    (text) => {
      expect(() => parsePairingInput(text)).toThrow(PairingVersionError);
      expect(() => parsePairingInput(text)).toThrow("This pairing code comes from another version of Quenvel. Update Quenvel on both devices, then start again.");
    },
  );
});

async function host(kind: PairingKind = "device") {
  const session = await newSpace(mailbox.url, "Laptop");
  return { session, pairing: await PairingHost.open(session, kind) };
}

function guest(code: string, expectKind?: PairingKind) {
  const me = newIdentity("Desk");
  return { me, join: () => PairingJoin.join({ mailboxUrl: mailbox.url, code, who: publicIdentity(me), expectKind }) };
}

describe("pairing a device", () => {
  it("brings the guest into the space after both sides saw the same digits", async () => {
    const { session, pairing } = await host();
    expect(pairing.link).toBe(pairingLink(mailbox.url, pairing.code, "device"));
    expect(pairing.expiresAt).toBeGreaterThan(Date.now() + 590_000);
    const g = guest(pairing.code.toLowerCase().replace(/-/g, " "));
    const joining = await g.join();
    expect(await joining.check()).toBeUndefined();
    const seen = await pairing.poll();
    expect(seen!.joiner.id).toBe(g.me.id);
    const checked = await joining.check();
    expect(checked!.sas).toBe(seen!.sas);
    expect(checked!.sas).toMatch(/^\d{3} \d{3}$/);
    expect(checked!.preview).toEqual({ kind: "device", by: "Laptop", members: [{ name: "Laptop", role: "owner" }] });
    // Nothing that opens the space leaves the host before its user confirms.
    expect(await joining.poll()).toBeUndefined();
    expect(JSON.parse(mailbox.slot(pairing.slot)!.grant!).grant).toBeUndefined();

    await pairing.approve("owner");
    const grant = await joining.poll();
    expect(grant!.kind).toBe("device");
    const b = new SpaceSession(grant!.space, g.me);
    await joining.close(b.client.auth!);
    expect(mailbox.slot(pairing.slot)).toBeUndefined();
    expect(b.myRole).toBe("owner");
    await new Device(session, { "host:1": "one" }).sync();
    const db = new Device(b);
    await db.sync();
    expect(db.values()).toEqual({ "host:1": "one" });
  });

  it.each([
    ["a wrong secret character", (code: string) => code.slice(0, -1) + (code.endsWith("0") ? "1" : "0"), PAIRING_TEXTS.mismatch],
    ["an unknown slot", (code: string) => (code[0] === "0" ? "1" : "0") + code.slice(1), PAIRING_TEXTS.noSlot],
  ])("refuses %s", async (_name, change, message) => {
    const { pairing } = await host();
    await expect(guest(change(pairing.code)).join()).rejects.toThrow(message);
  });

  it.each([
    ["device", "team", PAIRING_TEXTS.teamCode],
    ["team", "device", PAIRING_TEXTS.deviceCode],
  ] as const)("refuses a %s code where a %s code is expected", async (expected, kind, message) => {
    const { pairing } = await host(kind);
    await expect(guest(pairing.code, expected).join()).rejects.toThrow(message);
  });

  it("takes one join per slot", async () => {
    const { pairing } = await host();
    await guest(pairing.code).join();
    await expect(guest(pairing.code).join()).rejects.toThrow(PAIRING_TEXTS.used);
  });

  it("ends the host's pairing when a join fails its MAC, and refuses approval without a join", async () => {
    const { session, pairing } = await host();
    await expect(pairing.approve("owner")).rejects.toThrow(PAIRING_TEXTS.nobody);
    const who = publicIdentity(newIdentity("Intruder"));
    const forged: Join = { v: 2, epk: toBase64url(randomBytes(32)), who, mac: joinMac(codeKeyOf("00000-00000-00000"), pairing.slot, "x", "y", who) };
    await session.client.joinPairing(pairing.slot, forged);
    await expect(pairing.poll()).rejects.toThrow(PAIRING_TEXTS.intruder);
  });

  it("a server that replaces the guest's key with its own gets nothing the guest accepts", async () => {
    const { pairing } = await host();
    const g = guest(pairing.code);
    const joining = await g.join();
    // It knows the code: it can make the MAC for its own key.
    const slot = mailbox.slot(pairing.slot)!;
    const join = slot.join as Join;
    const epk = toBase64url(x25519.getPublicKey(randomBytes(32)));
    const commit = (slot.offer as { commit: string }).commit;
    slot.join = { ...join, epk, mac: joinMac(codeKeyOf(pairing.code), pairing.slot, commit, epk, join.who) };
    expect((await pairing.poll())!.sas).toMatch(/^\d{3} \d{3}$/);
    // The host's keys are now shared with the server, not the guest: its answer does not open.
    await expect(joining.check()).rejects.toThrow(PAIRING_TEXTS.garbled);
    expect(joining.sas).toBeUndefined();
  });

  it.each([
    ["a replaced host key", (a: Record<string, unknown>) => ({ ...a, epk: toBase64url(x25519.getPublicKey(randomBytes(32))) }), PAIRING_TEXTS.interference],
    ["a damaged preview", (a: Record<string, unknown>) => ({ ...a, preview: "1.AAAA.AAAA" }), PAIRING_TEXTS.garbled],
    ["another version", (a: Record<string, unknown>) => ({ ...a, v: 3 }), "This pairing code comes from another version"],
    ["a text that is not JSON", () => "hello", "This pairing code comes from another version"],
  ])("the guest refuses an answer with %s", async (_name, change, message) => {
    const { pairing } = await host();
    const joining = await guest(pairing.code).join();
    await pairing.poll();
    const slot = mailbox.slot(pairing.slot)!;
    const changed = change(JSON.parse(slot.grant!));
    slot.grant = typeof changed === "string" ? changed : JSON.stringify(changed);
    await expect(joining.check()).rejects.toThrow(message);
  });

  it("the guest refuses a tampered offer, and a grant sealed for another slot", async () => {
    const { pairing } = await host();
    const slot = mailbox.slot(pairing.slot)!;
    const offer = slot.offer as { mac: string };
    slot.offer = { ...offer, mac: toBase64url(randomBytes(32)) };
    await expect(guest(pairing.code).join()).rejects.toThrow(PAIRING_TEXTS.mismatch);
    slot.offer = offer;
    const joining = await guest(pairing.code).join();
    await pairing.poll();
    await joining.check();
    await pairing.approve("owner");
    const answer = JSON.parse(slot.grant!);
    slot.grant = JSON.stringify({ ...answer, grant: answer.preview });
    await expect(joining.poll()).rejects.toThrow(PAIRING_TEXTS.garbled);
  });

  it("a slot lives for its time on the server", async () => {
    let skew = 0;
    const timed = await startMailbox({ now: () => Date.now() + skew });
    try {
      const session = await newSpace(timed.url);
      const pairing = await PairingHost.open(session, "device");
      skew = 601_000;
      await expect(PairingJoin.join({ mailboxUrl: timed.url, code: pairing.code, who: publicIdentity(newIdentity("x")) })).rejects.toThrow(PAIRING_TEXTS.noSlot);
    } finally {
      await timed.close();
    }
  });
});
