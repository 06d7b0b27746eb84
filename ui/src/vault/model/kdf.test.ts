// Known answers: Argon2id against RFC 9106 and libargon2 (its command-line tool), PBKDF2 against
// `openssl kdf`; and the accepted key settings at their limits.
import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { argon2id } from "./argon2";
import { acceptedKdf, deriveVaultKey, kdfOfHeader, UNSUPPORTED_KDF, type KdfSettings } from "./kdf";
import { openJson, sealJson } from "./cipher";

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
const utf8 = (s: string) => new TextEncoder().encode(s);

function libargon2(password: string, salt: string, m: number, t: number, p: number): string {
  return execFileSync("argon2", [salt, "-id", "-t", String(t), "-k", String(m), "-p", String(p), "-l", "32", "-r"], { input: utf8(password) })
    .toString()
    .trim();
}

describe("Argon2id", () => {
  it("gives RFC 9106's tag for its Argon2id vector (secret and associated data included)", async () => {
    const tag = await argon2id({
      password: new Uint8Array(32).fill(1),
      salt: new Uint8Array(16).fill(2),
      secret: new Uint8Array(8).fill(3),
      associatedData: new Uint8Array(12).fill(4),
      memoryKiB: 32,
      passes: 3,
      lanes: 4,
    });
    expect(hex(tag)).toBe("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  });

  it.each([
    ["pässwörd €", "saltsaltsaltsalt", 8, 1, 1],
    ["x", "0123456789abcdef0123", 64, 2, 1],
    ["a longer passphrase of words", "another-salt-16b", 1_000, 3, 3],
    ["four lanes", "sixteen byte slt", 4_096, 4, 4],
  ])("equals libargon2 for %j with salt %j (m %i, t %i, p %i)", async (password, salt, m, t, p) => {
    const tag = await argon2id({ password: utf8(password), salt: utf8(salt), memoryKiB: m, passes: t, lanes: p });
    expect(hex(tag)).toBe(libargon2(password, salt, m, t, p));
  }, 60_000);
});

// The derived key is not extractable: it is compared by what it decrypts.
async function sameKey(a: CryptoKey, raw: Buffer): Promise<unknown> {
  const b = await crypto.subtle.importKey("raw", new Uint8Array(raw), "AES-GCM", false, ["encrypt", "decrypt"]);
  return openJson(b, await sealJson(a, "probe"));
}

describe("deriveVaultKey", () => {
  it("derives with PBKDF2-SHA-256 as openssl does", async () => {
    const salt = Buffer.from("00112233445566778899aabbccddeeff", "hex");
    const out = execFileSync("openssl", [
      "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:correct horse",
      "-kdfopt", "hexsalt:" + salt.toString("hex"), "-kdfopt", "iter:100000", "-binary", "PBKDF2",
    ]);
    const key = await deriveVaultKey("correct horse", salt, { name: "pbkdf2", iterations: 100_000 });
    expect(await sameKey(key, out)).toBe("probe");
  });

  it("normalises the password to NFKC for Argon2id", async () => {
    const salt = utf8("saltsaltsaltsalt");
    const settings: KdfSettings = { name: "argon2id", m: 19_456, t: 2, p: 1 };
    const key = await deriveVaultKey("ﬁle", salt, settings);
    expect(await sameKey(key, Buffer.from(libargon2("file", "saltsaltsaltsalt", 19_456, 2, 1), "hex"))).toBe("probe");
  }, 60_000);

  it("refuses settings out of range and short salts", async () => {
    await expect(deriveVaultKey("p", utf8("saltsaltsaltsalt"), { name: "argon2id", m: 16_384, t: 3, p: 1 })).rejects.toThrow(UNSUPPORTED_KDF);
    await expect(deriveVaultKey("p", utf8("short salt"), { name: "argon2id", m: 19_456, t: 2, p: 1 })).rejects.toThrow(UNSUPPORTED_KDF);
    await expect(deriveVaultKey("p", utf8("s"), { name: "pbkdf2", iterations: 99_999 })).rejects.toThrow(UNSUPPORTED_KDF);
  });
});

describe("accepted key settings", () => {
  const a = (m: number, t: number, p: number) => ({ name: "argon2id", m, t, p });
  it.each([
    [a(19_455, 3, 1), false], [a(19_456, 3, 1), true], [a(19_457, 3, 1), true],
    [a(262_143, 3, 1), true], [a(262_144, 8, 4), true], [a(262_145, 3, 1), false],
    [a(65_536, 1, 1), false], [a(65_536, 2, 1), true], [a(65_536, 9, 1), false],
    [a(65_536, 3, 0), false], [a(65_536, 3, 5), false], [a(65_536.5, 3, 1), false],
    [{ name: "pbkdf2", iterations: 99_999 }, false], [{ name: "pbkdf2", iterations: 100_000 }, true],
    [{ name: "pbkdf2", iterations: 10_000_000 }, true], [{ name: "pbkdf2", iterations: 10_000_001 }, false],
    [{ name: "scrypt", n: 1 }, false], [null, false],
  ])("%j accepted: %s", (s, ok) => expect(acceptedKdf(s)).toBe(ok));

  it("reads a header's settings: its kdf, else PBKDF2 with its iterations or 100,000", () => {
    expect(kdfOfHeader({ kdf: a(65_536, 3, 1) })).toEqual(a(65_536, 3, 1));
    expect(kdfOfHeader({ kdf: a(16_384, 3, 1) })).toBeNull();
    expect(kdfOfHeader({})).toEqual({ name: "pbkdf2", iterations: 100_000 });
    expect(kdfOfHeader({ iterations: 50_000 })).toBeNull();
  });
});
