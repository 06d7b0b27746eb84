// The account identity against Node's own HKDF, Ed25519 and X25519, and the link state over rosters.
import { createHash, createPrivateKey, createPublicKey, hkdfSync } from "node:crypto";
import { describe, expect, it } from "vitest";
import { ACCOUNT_NAME, accountIdentity, covered, linkState, mayHoldAccount, otherDevices, removedSignedIn } from "./accountLink";
import { LABELS, toBase64url } from "./encoding";
import type { Member, Roster } from "./sealing";
import type { SpaceState } from "./spaceSession";

const DATA_KEY = Uint8Array.from({ length: 32 }, (_, i) => i * 7 + 1);
const OTHER_KEY = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);
const SPACE = "c3BhY2UtaWQtZm9yLXRlc3Rz";

// Raw 32-byte keys wrapped in PKCS#8 so that Node derives the public halves itself.
const pkcs8 = (prefix: string, seed: Uint8Array) =>
  createPrivateKey({ key: Buffer.concat([Buffer.from(prefix, "hex"), seed]), format: "der", type: "pkcs8" });
const rawPublic = (key: ReturnType<typeof createPrivateKey>) => new Uint8Array((createPublicKey(key).export({ format: "der", type: "spki" }) as Buffer).subarray(-32));

describe("accountIdentity", () => {
  it.each([1, 2, 17])("derives account %i as Node's crypto does", (n) => {
    const node = (info: string) => new Uint8Array(hkdfSync("sha256", DATA_KEY, Buffer.from(LABELS.account), Buffer.from(`${info}${SPACE}|${n}`), 32));
    const seed = node(LABELS.accountSignInfo);
    const box = node(LABELS.accountBoxInfo);
    const signPub = rawPublic(pkcs8("302e020100300506032b657004220420", seed));
    const boxPub = rawPublic(pkcs8("302e020100300506032b656e04220420", box));
    const id = toBase64url(createHash("sha256").update(LABELS.principal).update(signPub).digest().subarray(0, 16));

    const a = accountIdentity(DATA_KEY, SPACE, n);
    expect(a).toEqual({ id, name: ACCOUNT_NAME, signSecret: seed, signPub, boxSecret: box, boxPub });
  });

  it("differs by number, space and data key, and its info texts end with a bar", () => {
    const ids = new Set([
      accountIdentity(DATA_KEY, SPACE, 1).id,
      accountIdentity(DATA_KEY, SPACE, 2).id,
      accountIdentity(DATA_KEY, SPACE + "x", 1).id,
      accountIdentity(OTHER_KEY, SPACE, 1).id,
    ]);
    expect(ids.size).toBe(4);
    expect([LABELS.account.length, LABELS.accountSignInfo.length, LABELS.accountBoxInfo.length]).toEqual([18, 5, 4]);
    expect(LABELS.accountSignInfo.endsWith("|") && LABELS.accountBoxInfo.endsWith("|")).toBe(true);
  });
});

// A roster from short member notes: d = device, s = signed-in device, a<n>/<covers> = account n.
// A leading "-" marks a removed member; "k" marks an account derived from another data key.
function roster(notes: string[]): Roster {
  const members: Record<string, Member> = {};
  notes.forEach((note, i) => {
    const removed = note.startsWith("-");
    const body = removed ? note.slice(1) : note;
    const base = { name: body, role: "owner" as const, signPub: "", boxPub: "", addedAt: i, ...(removed ? { revokedAt: 100 + i } : {}) };
    const account = /^(k?)a(\d+)\/(\d+)$/.exec(body);
    if (account) {
      const n = Number(account[2]);
      const id = accountIdentity(account[1] ? OTHER_KEY : DATA_KEY, SPACE, n).id;
      members[id] = { ...base, id, account: n, covers: Number(account[3]) };
    } else members[`dev${i}`] = { ...base, id: `dev${i}`, ...(body === "s" ? { signedIn: true } : {}) };
  });
  return { serial: 1, members };
}

describe("linkState", () => {
  it.each([
    [["d"], "none", 0, 0],
    [["d", "-d"], "none", 0, 0],
    [["d", "a1/0"], "linked", 0, 0],
    [["d", "s", "a1/0"], "linked", 0, 0],
    [["d", "-s", "-a1/0"], "needs-rekey", 1, 0],
    [["d", "-s", "-a1/0", "a2/1"], "linked", 1, 1],
    [["d", "-s", "-a1/0", "-a2/1"], "none", 1, 1],
    [["d", "-s", "-a1/0", "a2/1", "-s"], "needs-rekey", 2, 1],
    [["d", "-s", "-s", "-a1/0", "a2/2"], "linked", 2, 2],
    [["d", "ka1/0"], "stale", 0, 0],
    [["d", "-a1/0", "ka2/0"], "stale", 0, 0],
    [["d", "-ka1/0", "a2/0"], "linked", 0, 0],
    [["d", "-d", "a1/0"], "linked", 0, 0],
  ])("reads %j as %s", (notes, state, removed, cover) => {
    const r = roster(notes);
    expect([linkState(r, SPACE, DATA_KEY), removedSignedIn(r), covered(r)]).toEqual([state, removed, cover]);
  });

  it("counts the other active devices without the account principals", () => {
    expect(otherDevices(roster(["d", "s", "-s", "a1/0"]), "dev0")).toBe(1);
  });
});

describe("mayHoldAccount", () => {
  const space = (kind: "personal" | "team", role: "owner" | "member", removed = false): SpaceState => ({
    mailboxUrl: "http://127.0.0.1:1",
    spaceId: SPACE,
    kind,
    epoch: 1,
    key: "",
    rosterVersion: 1,
    roster: { serial: 1, members: { me: { id: "me", name: "me", role, signPub: "", boxPub: "", addedAt: 0, ...(removed ? { revokedAt: 1 } : {}) } } },
  });
  it.each([
    ["personal", "owner", false, true],
    ["personal", "member", false, false],
    ["team", "owner", false, false],
    ["team", "member", false, false],
    ["personal", "owner", true, false],
  ] as const)("a %s space where this device is %s (removed %s): %s", (kind, role, removed, may) => {
    expect(mayHoldAccount(space(kind, role, removed), "me")).toBe(may);
  });
});
