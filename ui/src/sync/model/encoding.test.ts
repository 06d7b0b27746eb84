// @vitest-environment node
// Known answers: the primitives against Node's own crypto (OpenSSL) and XChaCha20-Poly1305
// against libsodium (Debian's python3-nacl), plus the encodings and formats every device shares.
import { spawnSync } from "node:child_process";
import { createHmac, createPrivateKey, createPublicKey, diffieHellman, hkdfSync, sign, createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import {
  LABELS,
  canonicalJson,
  constantTimeEqual,
  framed,
  fromBase64url,
  fromHex,
  openString,
  pad,
  randomBytes,
  sealString,
  toBase64url,
  toHex,
  unpad,
  utf8,
} from "./mailboxClient";

const b = (bytes: Uint8Array) => Buffer.from(bytes);

describe("labels", () => {
  // The byte lengths every device and the mailbox agree on.
  const LENGTHS: Record<keyof typeof LABELS, number> = {
    sync: 15, principal: 26, record: 22, recordSignature: 26, envelope: 24, wrap: 20, roster: 22,
    recordKeyInfo: 10, recordIdInfo: 9, rosterKeyInfo: 10, slot: 21, codeKeySalt: 16, codeKeyInfo: 8,
    commit: 22, offer: 21, join: 20, transcript: 26, session: 23, sas: 19, grant: 21, preview: 23,
    backup: 17, backupData: 22, backupWrap: 22, phraseKek: 28, secretKeyCheck: 34, secretKeyWrap: 22,
    secretKeyKek: 32, payloadInfo: 7, changeHashInfo: 11, passwordTag: 8, phraseTag: 6, secretKeyTag: 19,
    account: 18, accountSignInfo: 5, accountBoxInfo: 4, promptDigest: 37,
  };

  it("are ASCII texts of their fixed lengths, all different", () => {
    expect(Object.keys(LABELS).sort()).toEqual(Object.keys(LENGTHS).sort());
    for (const [name, text] of Object.entries(LABELS)) {
      expect(/^[\x20-\x7e]*$/.test(text), name).toBe(true);
      expect(utf8(text).length, name).toBe(LENGTHS[name as keyof typeof LABELS]);
    }
    expect(new Set(Object.values(LABELS)).size).toBe(Object.keys(LABELS).length);
  });
});

describe("encodings", () => {
  it("base64url and hex round-trip every length and refuse foreign characters", () => {
    for (let n = 0; n < 40; n++) {
      const bytes = randomBytes(n);
      expect(toBase64url(bytes)).toBe(b(bytes).toString("base64url"));
      expect(fromBase64url(toBase64url(bytes))).toEqual(bytes);
      expect(fromHex(toHex(bytes))).toEqual(bytes);
    }
    for (const bad of ["ab+c", "ab/c", "abc=", "ab c", "a"]) expect(() => fromBase64url(bad), bad).toThrow("Invalid base64url");
    expect(() => fromHex("AB")).toThrow();
  });

  it.each([
    [{ b: 1, a: [1, null], c: undefined }, '{"a":[1,null],"b":1}'],
    [[undefined, () => 1, NaN, Infinity, "x"], '[null,null,null,null,"x"]'],
    [{ "é": 1, Z: { y: true, x: "\u2028" }, a: -0.5 }, '{"Z":{"x":"\\u2028","y":true},"a":-0.5,"é":1}'],
    [{ f: () => 1, n: null }, '{"n":null}'],
  ])("canonical JSON of %j", (value, text) => {
    expect(canonicalJson(value)).toBe(text.replace("\\u2028", "\u2028"));
  });

  it("frames each part with its big-endian length", () => {
    expect(toHex(framed("ab", new Uint8Array([1]), ""))).toBe("00000002" + "6162" + "00000001" + "01" + "00000000");
  });

  it.each([
    [[1, 2, 3], [1, 2, 3], true],
    [[1, 2, 3], [1, 2, 4], false],
    [[1, 2, 3], [1, 2], false],
    [[], [], true],
  ])("constant-time comparison of %j and %j", (x, y, same) => {
    expect(constantTimeEqual(new Uint8Array(x), new Uint8Array(y))).toBe(same);
  });

  it.each([
    [0, 256],
    [255, 256],
    [256, 512],
    [300, 512],
  ])("pads %i bytes to %i and back", (n, padded) => {
    const bytes = randomBytes(n).map((x) => x | 1);
    const p = pad(bytes);
    expect(p.length).toBe(padded);
    expect(unpad(p)).toEqual(bytes);
  });

  it("refuses padding without its marker", () => {
    expect(() => unpad(new Uint8Array(256))).toThrow("Bad padding");
    expect(() => unpad(new Uint8Array([1, 2, 0]))).toThrow("Bad padding");
  });

  it.each(["2.AAAA.AAAA", "1.AAAA", "1.a.b.c"])("refuses the sealed text %s", (text) => {
    expect(() => openString(new Uint8Array(32), text, new Uint8Array())).toThrow("Unknown ciphertext format");
  });
});

describe("primitives against Node's crypto", () => {
  const msg = utf8("the quick brown fox");
  const key = randomBytes(32);

  it("SHA-256, HMAC-SHA-256 and HKDF-SHA-256", () => {
    expect(b(sha256(msg))).toEqual(createHash("sha256").update(msg).digest());
    expect(b(hmac(sha256, key, msg))).toEqual(createHmac("sha256", key).update(msg).digest());
    const salt = randomBytes(13);
    expect(b(hkdf(sha256, key, salt, utf8(LABELS.wrap), 32))).toEqual(Buffer.from(hkdfSync("sha256", key, salt, utf8(LABELS.wrap), 32)));
  });

  it("Ed25519 keys and signatures", () => {
    const seed = randomBytes(32);
    const pub = ed25519.getPublicKey(seed);
    const jwk = { kty: "OKP", crv: "Ed25519", d: toBase64url(seed), x: toBase64url(pub) };
    const nodeKey = createPrivateKey({ key: jwk, format: "jwk" });
    expect(createPublicKey(nodeKey).export({ format: "jwk" }).x).toBe(toBase64url(pub));
    expect(b(ed25519.sign(msg, seed))).toEqual(sign(null, msg, nodeKey));
  });

  it("X25519 shared secrets", () => {
    const [a, c] = [randomBytes(32), randomBytes(32)];
    const priv = (s: Uint8Array) =>
      createPrivateKey({ key: { kty: "OKP", crv: "X25519", d: toBase64url(s), x: toBase64url(x25519.getPublicKey(s)) }, format: "jwk" });
    const pub = (s: Uint8Array) => createPublicKey({ key: { kty: "OKP", crv: "X25519", x: toBase64url(x25519.getPublicKey(s)) }, format: "jwk" });
    expect(b(x25519.getSharedSecret(a, x25519.getPublicKey(c)))).toEqual(diffieHellman({ privateKey: priv(a), publicKey: pub(c) }));
  });
});

// libsodium through Debian's Python (not the pyenv one on PATH).
function sodium(op: "seal" | "open", key: Uint8Array, nonce: Uint8Array, data: Uint8Array, aad: Uint8Array): Uint8Array {
  const script = `
import sys, json, base64
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as enc, crypto_aead_xchacha20poly1305_ietf_decrypt as dec
a = json.loads(sys.stdin.read()); d = lambda k: base64.b64decode(a[k])
f = enc if a["op"] == "seal" else dec
sys.stdout.write(base64.b64encode(f(d("data"), d("aad"), d("nonce"), d("key"))).decode())`;
  const input = JSON.stringify({ op, key: b(key).toString("base64"), nonce: b(nonce).toString("base64"), data: b(data).toString("base64"), aad: b(aad).toString("base64") });
  const r = spawnSync("/usr/bin/python3", ["-c", script], { input, encoding: "utf8" });
  if (r.status !== 0) throw new Error(r.stderr);
  return new Uint8Array(Buffer.from(r.stdout, "base64"));
}

describe("XChaCha20-Poly1305 against libsodium", () => {
  const key = randomBytes(32);
  const aad = framed(LABELS.record, "space", "1", "id");
  const plain = randomBytes(77);

  it("opens in libsodium what the page sealed", () => {
    const [, nonce, body] = sealString(key, plain, aad).split(".");
    expect(sodium("open", key, fromBase64url(nonce), fromBase64url(body), aad)).toEqual(plain);
  });

  it("opens in the page what libsodium sealed, and refuses other associated data", () => {
    const nonce = randomBytes(24);
    const sealed = sodium("seal", key, nonce, plain, aad);
    const text = `1.${toBase64url(nonce)}.${toBase64url(sealed)}`;
    expect(openString(key, text, aad)).toEqual(plain);
    expect(() => openString(key, text, framed(LABELS.record, "space", "2", "id"))).toThrow();
    expect(sealed).toEqual(xchacha20poly1305(key, nonce, aad).encrypt(plain));
  });
});
