// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createCipheriv, pbkdf2Sync, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { decodeFileBytes } from "../../hosts/import/model/decodeText";
import { lightDerive } from "../../vault/store/vaultForTests";
import {
  BACKUP_PASSWORD_MESSAGE,
  backupFileName,
  encryptFullBackup,
  openEncryptedBackup,
  parseBackupHeader,
  type FullBackup,
} from "./backupFile";

// Made by libargon2 and Node's crypto (fixtures/make-backup-v2.mjs), m 19,456, t 2, p 1.
const V2 = readFileSync(new URL("./fixtures/backup-v2.quenvel-backup", import.meta.url), "utf8");
const V2_PASSWORD = "correct horse \ufb01xture";
const V1_PASSWORD = "\ufb01ne old password";

// A version 1 file as an older version wrote it: PBKDF2-SHA-256 over the password as typed.
function v1File(payload: unknown, iterations = 100_000): string {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const createdAt = "2025-01-02T03:04:05.006Z";
  const key = pbkdf2Sync(Buffer.from(V1_PASSWORD, "utf8"), salt, iterations, 32, "sha256");
  const c = createCipheriv("aes-256-gcm", key, iv);
  c.setAAD(Buffer.from(`quenvel-backup:1:${createdAt}:${iterations}`));
  const data = Buffer.concat([c.update(JSON.stringify(payload)), c.final(), c.getAuthTag()]);
  const file = {
    format: "quenvel-backup",
    version: 1,
    createdAt,
    kdf: { name: "PBKDF2", hash: "SHA-256", iterations, salt: salt.toString("base64") },
    cipher: { name: "AES-GCM", iv: iv.toString("base64") },
    data: data.toString("base64"),
  };
  return JSON.stringify(file, null, 2) + "\n";
}

const edit = (text: string, change: (f: Record<string, any>) => void) => {
  const f = JSON.parse(text);
  change(f);
  return JSON.stringify(f);
};

const V1_PAYLOAD = { app: "quenvel", hosts: [{ id: "a", host: "a.example" }], snippets: [], vault: { hosts: { a: { password: "pw" } } } };

describe("files made apart from the page", () => {
  it("a version 2 file whose key libargon2 derived opens with its password", async () => {
    const b = await openEncryptedBackup(V2, V2_PASSWORD);
    expect(b.hosts.map((h) => h.id)).toEqual(["h-web", "h-db"]);
    expect(b.vault?.hosts).toEqual({ "h-web": { password: "web-secret" } });
    expect(b.settings).toEqual({ fontSize: 15 });
  });

  it("the same file saved as UTF-16 with a byte-order mark opens, read as a picked file is read", async () => {
    const utf16 = decodeFileBytes(new Uint8Array(Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(V2, "utf16le")])));
    expect((await openEncryptedBackup(utf16, V2_PASSWORD)).hosts.map((h) => h.id)).toEqual(["h-web", "h-db"]);
  });

  it("a version 1 file of PBKDF2 opens with the password as typed", async () => {
    const b = await openEncryptedBackup(v1File(V1_PAYLOAD), V1_PASSWORD);
    expect(b).toMatchObject({ createdAt: "2025-01-02T03:04:05.006Z", hosts: [{ id: "a" }], settings: null, vault: { hosts: { a: { password: "pw" } }, apiKeys: {}, items: [] } });
  });

  it.each([
    ["v2, wrong password", V2, "correct horse fixture!"],
    ["v2, createdAt edited", edit(V2, (f) => (f.createdAt = "2026-03-04T05:06:07.090Z")), V2_PASSWORD],
    ["v2, kdf.m edited", edit(V2, (f) => (f.kdf.m = 19_457)), V2_PASSWORD],
    ["v2, data cut", edit(V2, (f) => (f.data = f.data.slice(4))), V2_PASSWORD],
    ["v1, createdAt edited", edit(v1File(V1_PAYLOAD), (f) => (f.createdAt = "2025-01-02T03:04:05.007Z")), V1_PASSWORD],
    ["v1, iterations edited", edit(v1File(V1_PAYLOAD), (f) => (f.kdf.iterations = 100_001)), V1_PASSWORD],
    ["v1, password in its NFKC form", v1File(V1_PAYLOAD), V1_PASSWORD.normalize("NFKC")],
  ])("%s: the one password error", async (_, text, password) => {
    const e = await openEncryptedBackup(text, password).catch((x) => x);
    expect([e.name, e.message]).toEqual(["BackupPasswordError", BACKUP_PASSWORD_MESSAGE]);
  });

  it("a sealed payload that is not a Quenvel backup is damaged", async () => {
    await expect(openEncryptedBackup(v1File({ app: "other" }), V1_PASSWORD)).rejects.toThrow("The backup file is damaged.");
  });
});

describe("the header checks", () => {
  const NOT = "This isn't a Quenvel backup file.";
  const BAD = "The backup file is damaged or uses unsupported settings.";
  const v1 = v1File(V1_PAYLOAD);
  it.each([
    ["not JSON", "{", NOT],
    ["another format", edit(V2, (f) => (f.format = "quenvel-hosts")), NOT],
    ["version 3", edit(V2, (f) => (f.version = 3)), "This backup was made by a newer version of Quenvel."],
    ["version 2 with m 8,192", edit(V2, (f) => (f.kdf.m = 8_192)), BAD],
    ["m above 262,144", edit(V2, (f) => (f.kdf.m = 262_145)), BAD],
    ["t 1", edit(V2, (f) => (f.kdf.t = 1)), BAD],
    ["p 5", edit(V2, (f) => (f.kdf.p = 5)), BAD],
    ["a 15-byte salt", edit(V2, (f) => (f.kdf.salt = Buffer.alloc(15).toString("base64"))), BAD],
    ["another kdf name", edit(V2, (f) => (f.kdf.name = "argon2i")), BAD],
    ["another cipher", edit(V2, (f) => (f.cipher.name = "AES-CBC")), BAD],
    ["no data", edit(V2, (f) => delete f.data), BAD],
    ["createdAt a number", edit(V2, (f) => (f.createdAt = 5)), BAD],
    ["v1 with 99,999 iterations", edit(v1, (f) => (f.kdf.iterations = 99_999)), BAD],
    ["v1 with 10,000,001 iterations", edit(v1, (f) => (f.kdf.iterations = 10_000_001)), BAD],
    ["v1 with SHA-1", edit(v1, (f) => (f.kdf.hash = "SHA-1")), BAD],
  ])("%s", (_, text, message) => {
    expect(() => parseBackupHeader(text)).toThrow(message);
  });

  it("a leading byte-order mark is removed", () => {
    expect(parseBackupHeader("\ufeff" + V2).kdf).toEqual({ name: "argon2id", m: 19_456, t: 2, p: 1 });
  });
});

describe("a new file", () => {
  const payload: FullBackup = {
    app: "quenvel",
    version: 1,
    createdAt: "2026-05-06T07:08:09.010Z",
    hosts: [{ id: "h", host: "secret-host.example", name: "secret-name" }],
    snippets: [{ id: "s", title: "t", launchCommand: "c", extra: [1] }],
    settings: { theme: "dark" },
    vault: { hosts: { h: { password: "hunter2" } }, apiKeys: {}, items: [] },
  };

  it("has its members in order, the vault's settings, 2-space indentation and a final line feed, and nothing readable", async () => {
    const text = await encryptFullBackup(payload, "a long backup password", undefined, lightDerive);
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(["format", "version", "createdAt", "kdf", "cipher", "data"]);
    expect(file).toMatchObject({ format: "quenvel-backup", version: 2, createdAt: payload.createdAt, kdf: { name: "argon2id", m: 65_536, t: 3, p: 1 }, cipher: { name: "AES-GCM" } });
    expect([Buffer.from(file.kdf.salt, "base64").length, Buffer.from(file.cipher.iv, "base64").length]).toEqual([16, 12]);
    expect(text).toBe(JSON.stringify(file, null, 2) + "\n");
    expect(text).not.toMatch(/secret|hunter2|theme/);
    expect(await openEncryptedBackup(text, "a long backup password", lightDerive)).toEqual(payload);
  });

  it("reads back normalized: hosts with a text id and host, snippets with a text id, objects where objects belong", async () => {
    const odd = { app: "quenvel", createdAt: 5, hosts: [{ id: "a", host: "h" }, { id: 1, host: "h" }, { id: "b" }, "x"], snippets: [{ id: "s" }, { title: "no id" }], settings: [1], vault: { hosts: [], items: {} } };
    expect(await openEncryptedBackup(v1File(odd), V1_PASSWORD)).toEqual({
      app: "quenvel",
      version: 1,
      createdAt: "2025-01-02T03:04:05.006Z",
      hosts: [{ id: "a", host: "h" }],
      snippets: [{ id: "s" }],
      settings: null,
      vault: { hosts: {}, apiKeys: {}, items: [] },
    });
  });

  it("is named by the local date", () => {
    expect(backupFileName(new Date(2026, 0, 9, 23, 59))).toBe("quenvel-backup-2026-01-09.quenvel-backup");
  });
});
