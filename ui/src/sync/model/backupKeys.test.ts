// @vitest-environment node
// The backup's keys: Secret Key and phrase texts as users type them, known answers from Debian's
// BIP-39 reference (python3-mnemonic), the `argon2` command and Node's HKDF, and the key file's
// boxes with every wrong secret.
import { execFileSync } from "node:child_process";
import { hkdfSync } from "node:crypto";
import { describe, expect, it } from "vitest";
import { LABELS, toBase64url, utf8 } from "./encoding";
import {
  OtherSecretKeyError,
  SECRET_KEY_PREFIX,
  TEXTS,
  checkPhrase,
  checkSecretKey,
  makePasswordBox,
  makePhraseBox,
  newPhrase,
  newSecretKey,
  openWithPassword,
  openWithPhrase,
  parseKeyFile,
  passwordKey,
  phraseCheckPositions,
  phraseFromEntropy,
  phraseWordMatches,
  secretKeyFrom,
  secretKeyKek,
  wrapWithSecretKey,
  type KeyFile,
} from "./backupKeys";

const LIGHT = { m: 19_456, t: 1, p: 1 };
const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 37 + seed) & 0xff);

// Debian's reference implementation of BIP-39, outside the pyenv interpreter on PATH.
function python(code: string): string {
  return execFileSync("/usr/bin/python3", ["-c", "import sys, mnemonic\nm = mnemonic.Mnemonic('english')\n" + code], { encoding: "utf8" }).trim();
}

describe("Secret Key", () => {
  // An id with zeros and ones, so the look-alike letters have something to stand for.
  const sk = secretKeyFrom("10A0B", bytes(16, 5));

  it("is the prefix, the id and six groups of five, and reads back as itself", () => {
    expect(sk.text).toMatch(new RegExp(`^${SECRET_KEY_PREFIX}-10A0B(-[0-9A-HJKMNP-TV-Z]{5}){6}$`));
    const fresh = newSecretKey();
    const back = checkSecretKey(fresh.text);
    expect(back.ok && back.secretKey.text).toBe(fresh.text);
    expect(back.ok && [...back.secretKey.key]).toEqual([...fresh.key]);
  });

  const body = sk.text.slice(SECRET_KEY_PREFIX.length + 1);
  const changed = (() => {
    const i = sk.text.length - 8;
    const c = sk.text[i] === "A" ? "B" : "A";
    return sk.text.slice(0, i) + c + sk.text.slice(i + 1);
  })();
  it.each([
    ["lower case with spaces", sk.text.toLowerCase().replace(/-/g, " "), null],
    ["O for zero and l for one", sk.text.replace(/0/g, "O").replace(/1/g, "l"), null],
    ["a Unicode dash", sk.text.replace(/-/g, "\u2013"), null],
    ["without the prefix", body, null],
    ["one changed character", changed, TEXTS.secretKeyTypo],
    ["a character short", sk.text.slice(0, -1), `A Secret Key has 35 letters and digits after "${SECRET_KEY_PREFIX}-" (this has 34).`],
    ["a character too many, without the prefix", body + "7", `A Secret Key has 35 letters and digits after "${SECRET_KEY_PREFIX}-" (this has 36).`],
    ["a newer prefix", SECRET_KEY_PREFIX[0] + "2" + sk.text.slice(2), TEXTS.newerSecretKey],
    ["nothing", "  - ", TEXTS.emptySecretKey],
    ["a letter outside the alphabet", sk.text.slice(0, -1) + "U", '"U" is not part of a Secret Key. Check it against your Emergency Kit.'],
  ])("%s", (_name, typed, error) => {
    const r = checkSecretKey(typed);
    if (error === null) expect(r).toMatchObject({ ok: true, secretKey: { text: sk.text } });
    else expect(r).toEqual({ ok: false, error });
  });

  it("derives its key-encryption key as Node's HKDF does", () => {
    const want = hkdfSync("sha256", sk.key, utf8(LABELS.secretKeyKek), utf8(`${SECRET_KEY_PREFIX}-${sk.id}`), 32);
    expect(toBase64url(secretKeyKek(sk))).toBe(toBase64url(new Uint8Array(want)));
  });
});

describe("recovery phrase", () => {
  const entropy = bytes(32, 11);
  const phrase = python(`print(m.to_mnemonic(bytes.fromhex('${Buffer.from(entropy).toString("hex")}')))`);
  const words = phrase.split(" ");

  it("encodes the entropy as the BIP-39 reference does, both ways", () => {
    expect(phraseFromEntropy(entropy)).toBe(phrase);
    const fresh = newPhrase();
    expect(python(`print(m.to_entropy(sys.argv[1]).hex())`.replace("sys.argv[1]", JSON.stringify(fresh.phrase)))).toBe(Buffer.from(fresh.entropy).toString("hex"));
    expect(fresh.phrase.split(" ")).toHaveLength(24);
  });

  const swapped = (() => {
    // The first neighbouring pair of different words whose swap breaks the checksum.
    for (let i = 0; i < 23; i++) {
      if (words[i] === words[i + 1]) continue;
      const w = [...words];
      [w[i], w[i + 1]] = [w[i + 1], w[i]];
      if (python(`print(m.check(${JSON.stringify(w.join(" "))}))`) === "False") return w.join(" ");
    }
    throw new Error("no pair breaks the checksum");
  })();

  it.each([
    ["numbered with full stops and punctuated", words.map((w, i) => `${i + 1}. ${w.toUpperCase()},`).join("\n"), null],
    ["numbered with brackets", words.map((w, i) => `${i + 1}) ${w}`).join("  "), null],
    ["23 words", words.slice(1).join(" "), "The recovery phrase has 24 words (this has 23)."],
    ["an unknown word", [...words.slice(0, 2), "quenvel", ...words.slice(3)].join(" "), 'Word 3 ("quenvel") is not a recovery phrase word.'],
    ["a swapped pair", swapped, TEXTS.phraseOrder],
  ])("%s", (_name, typed, error) => {
    const r = checkPhrase(typed);
    if (error === null) expect(r.ok && Buffer.from(r.entropy).toString("hex")).toBe(Buffer.from(entropy).toString("hex"));
    else expect(r).toEqual({ ok: false, error });
  });

  it.each([
    ["the first two distinct values", [30, 6, 54, 1], [7, 2]],
    ["bytes that repeat one value", [5, 29, 53, 77], [1, 6]],
    ["no bytes", [], [1, 2]],
  ])("asks for two words from %s, in order", (_name, random, [a, b]) => {
    expect(phraseCheckPositions(Uint8Array.from(random))).toEqual([Math.min(a, b), Math.max(a, b)]);
  });

  it("checks a typed word trimmed and in any case", () => {
    expect(phraseWordMatches(phrase, 5, ` ${words[4].toUpperCase()} `)).toBe(true);
    expect(phraseWordMatches(phrase, 5, words[4] + "x")).toBe(false);
  });
});

describe("key file", () => {
  it("derives the password key with Argon2id as the argon2 command does, after NFKC", async () => {
    const salt = "saltsaltsaltsalt";
    const want = execFileSync("argon2", [salt, "-id", "-t", "1", "-k", "19456", "-p", "1", "-l", "32", "-r"], { input: "pässword", encoding: "utf8" }).trim();
    // "a" and a combining diaeresis is the same password after NFKC.
    const key = await passwordKey("pa\u0308ssword", { alg: "argon2id", ...LIGHT, salt: toBase64url(utf8(salt)) });
    expect(Buffer.from(key).toString("hex")).toBe(want);
  });

  const dataKey = bytes(32, 99);
  const sk = newSecretKey();
  const other = newSecretKey();
  const { phrase, entropy } = newPhrase();
  const made = (async () => {
    const inner = await makePasswordBox(dataKey, "correct horse", undefined, LIGHT);
    const form2: KeyFile = { v: 2, password: wrapWithSecretKey(inner, sk), phrase: makePhraseBox(dataKey, entropy) };
    const form1: KeyFile = { v: 1, password: inner, phrase: form2.phrase };
    return { form1, form2 };
  })();

  it("opens with the password and the Secret Key, or with the phrase alone", async () => {
    const { form1, form2 } = await made;
    const progress: number[] = [];
    expect([...(await openWithPassword(form2, "correct horse", sk, (d) => progress.push(d)))]).toEqual([...dataKey]);
    expect(progress.at(-1)).toBe(1);
    expect([...(await openWithPassword(form1, "correct horse"))]).toEqual([...dataKey]);
    expect([...openWithPhrase(form2, phrase.toUpperCase())]).toEqual([...dataKey]);
    expect(parseKeyFile(JSON.stringify(form2))).toEqual(form2);
  });

  it("refuses every wrong secret with its own text", async () => {
    const { form1, form2 } = await made;
    const fails = (p: Promise<unknown> | (() => unknown)) =>
      (typeof p === "function" ? Promise.resolve().then(p) : p).then(
        () => "opened",
        (e: Error) => e.message,
      );
    expect(await fails(openWithPassword(form2, "wrong horse", sk))).toBe(TEXTS.wrongPasswordOrKey);
    expect(await fails(openWithPassword(form2, "correct horse"))).toBe(TEXTS.needsSecretKey);
    expect(await fails(openWithPassword(form1, "wrong horse"))).toBe(TEXTS.wrongPassword);
    expect(await fails(() => openWithPhrase(form2, newPhrase().phrase))).toBe(TEXTS.wrongPhrase);
    const otherKit = await openWithPassword(form2, "correct horse", other).catch((e) => e);
    expect(otherKit).toBeInstanceOf(OtherSecretKeyError);
    expect(otherKit.message).toBe(
      `This Secret Key is for another backup or an older Emergency Kit. The Secret Key of this backup starts with ${SECRET_KEY_PREFIX}-${sk.id}.`,
    );
    // Same id, other key: the Secret Key box does not open.
    const sameId = secretKeyFrom(sk.id, bytes(16, 1));
    expect(await fails(openWithPassword(form2, "correct horse", sameId))).toBe(TEXTS.wrongPasswordOrKey);
  });

  it.each([
    ["too little memory", { m: 19_455 }],
    ["too many passes", { t: 9 }],
    ["too many lanes", { p: 5 }],
    ["a short salt", { salt: toBase64url(bytes(15, 0)) }],
    ["a fraction", { t: 1.5 }],
  ])("refuses key settings with %s", async (_name, change) => {
    const { form1 } = await made;
    const bad = { ...form1, password: { ...form1.password, kdf: { ...form1.password.kdf, ...change } } } as KeyFile;
    await expect(openWithPassword(bad, "correct horse")).rejects.toThrow(TEXTS.unsupportedKdf);
  });

  it.each([
    ["not JSON", "{"],
    ["form 3", JSON.stringify({ v: 3, password: { kdf: {}, box: "x" }, phrase: { salt: "s", box: "x" } })],
    ["no phrase box", JSON.stringify({ v: 1, password: { kdf: {}, box: "x" } })],
    ["form 2 without its Secret Key id", JSON.stringify({ v: 2, password: { kdf: {}, box: "x" }, phrase: { salt: "s", box: "x" } })],
  ])("calls a key file with %s damaged", (_name, text) => {
    expect(() => parseKeyFile(text)).toThrow(TEXTS.damagedKeys);
  });
});
