// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CredentialVault, META_KEY, NoKeyringError, SECRETS_KEY, VERIFIER, type DeviceKeyring } from "./credentialVault";
import { NO_KEYRING_MESSAGE } from "./vault";
import { lightDerive } from "./vaultForTests";
import { toBase64, sealJson, randomBytes } from "../model/cipher";
import { deriveVaultKey, type KdfSettings } from "../model/kdf";

const LIGHT: KdfSettings = { name: "argon2id", m: 19_456, t: 2, p: 1 };

// The desktop keyring as the core answers: keys by id, or failing like a missing session bus.
class TestKeyring implements DeviceKeyring {
  keys = new Map<string, string>();
  down = false;
  async get(id: string, create: boolean) {
    if (this.down) throw new Error("Cannot autolaunch D-Bus without X11 $DISPLAY");
    if (!this.keys.has(id) && create) this.keys.set(id, toBase64(randomBytes(32)));
    return this.keys.get(id) ?? null;
  }
  async remove(id: string) {
    if (this.down) throw new Error("no bus");
    this.keys.delete(id);
  }
}

let storage: Storage;
let keyring: TestKeyring;
let clock: number;

async function open(deps: Partial<ConstructorParameters<typeof CredentialVault>[0]> = {}) {
  const v = new CredentialVault({ storage, keyring, newKeySettings: LIGHT, deriveKey: lightDerive, now: () => clock, ...deps });
  await v.ready;
  return v;
}

const meta = () => JSON.parse(storage.getItem(META_KEY) ?? "null");
const stored = () => storage.getItem(SECRETS_KEY) ?? "";

beforeEach(() => {
  localStorage.clear();
  storage = localStorage;
  keyring = new TestKeyring();
  clock = 1_000_000;
});
afterEach(() => vi.useRealTimers());

describe("without a master password", () => {
  it("starts empty and unlocked, and a saved secret is encrypted under a new keyring key", async () => {
    const v = await open();
    expect(meta()).toEqual({ version: 1, mode: "unencrypted" });
    expect(v.getVaultState()).toEqual({ isConfigured: true, mode: "unencrypted", isUnlocked: true, protectedByKeyring: false });
    await v.saveHostCredentials("h1", { password: "hunter2-secret" });
    expect(meta()).toMatchObject({ mode: "keyring", keyId: [...keyring.keys.keys()][0] });
    expect(stored()).not.toContain("hunter2-secret");
    expect(v.getVaultState().protectedByKeyring).toBe(true);
    const again = await open();
    expect(again.getHostCredentials("h1")).toEqual({ password: "hunter2-secret" });
  });

  it("refuses a secret when no keyring answers, and writes nothing", async () => {
    keyring.down = true;
    const v = await open();
    await expect(v.saveHostCredentials("h1", { password: "pw" })).rejects.toThrow(NoKeyringError);
    await expect(v.setApiKey("openai", "sk-1")).rejects.toThrow(NO_KEYRING_MESSAGE);
    expect(storage.getItem(SECRETS_KEY)).toBeNull();
    expect(v.getHostCredentials("h1")).toEqual({});
  });

  it("reads an older readable vault, and encrypts it once a keyring answers", async () => {
    storage.setItem(META_KEY, JSON.stringify({ version: 1, mode: "unencrypted" }));
    storage.setItem(SECRETS_KEY, JSON.stringify({ version: 3, hosts: { h: { password: "old-plain" } } }));
    keyring.down = true;
    const plain = await open();
    expect([plain.holdsPlainData(), plain.getHostCredentials("h")]).toEqual([true, { password: "old-plain" }]);
    expect(stored()).toContain("old-plain");
    keyring.down = false;
    const protectedNow = await open();
    expect([protectedNow.holdsPlainData(), protectedNow.getVaultState().protectedByKeyring]).toEqual([false, true]);
    expect(stored()).not.toContain("old-plain");
    expect(protectedNow.getHostCredentials("h")).toEqual({ password: "old-plain" });
  });

  it("opens locked with the keyring's error when its key is gone, never overwrites, and can be erased", async () => {
    const v = await open();
    await v.saveHostCredentials("h", { password: "pw" });
    const before = stored();
    const keyId = meta().keyId;
    keyring.down = true;
    const broken = await open();
    expect(broken.getVaultState()).toMatchObject({ isUnlocked: false, protectedByKeyring: true, keyringError: expect.stringContaining("D-Bus") });
    await expect(broken.saveHostCredentials("h", { password: "other" })).rejects.toMatchObject({ name: "VaultLockedError" });
    expect(stored()).toBe(before);
    keyring.down = false;
    await broken.eraseVault();
    expect([meta(), storage.getItem(SECRETS_KEY), keyring.keys.has(keyId)]).toEqual([{ version: 1, mode: "unencrypted" }, null, false]);
  });
});

describe("master password", () => {
  it("proves keys with a fixed 21-character verifier", () => expect(VERIFIER).toMatch(/^[\x20-\x7e]{21}$/));

  it("set-up re-encrypts and deletes the device key; wrong and right passwords; removal returns to the keyring", async () => {
    const v = await open();
    await v.saveHostCredentials("h", { password: "pw-1" });
    const told: string[] = [];
    v.onMasterPasswordSet((pw) => told.push(pw));
    expect(await v.setupMasterPassword("eleven-char")).toBe(true);
    expect([v.isMasterPasswordShort(), keyring.keys.size, meta().mode, meta().kdf]).toEqual([true, 0, "encrypted", LIGHT]);
    await vi.waitFor(() => expect(told).toEqual(["eleven-char"]));
    const reopened = await open();
    expect([reopened.isLocked(), reopened.getHostCredentials("h")]).toEqual([true, null]);
    expect(await reopened.unlockVault("wrong password")).toBe(false);
    expect(await reopened.unlockVault("eleven-char")).toBe(true);
    expect(reopened.getHostCredentials("h")).toEqual({ password: "pw-1" });
    reopened.lockVault();
    expect([reopened.isLocked(), reopened.isMasterPasswordShort()]).toEqual([true, false]);
    keyring.down = true;
    await expect(reopened.disableMasterPassword("eleven-char")).rejects.toThrow(NoKeyringError);
    expect(meta().mode).toBe("encrypted");
    keyring.down = false;
    expect(await reopened.disableMasterPassword("eleven-char")).toBe(true);
    expect([meta().mode, keyring.keys.size, reopened.getVaultState().mode]).toEqual(["keyring", 1, "unencrypted"]);
    expect((await open()).getHostCredentials("h")).toEqual({ password: "pw-1" });
  }, 60_000);

  it("upgrades a PBKDF2 vault at unlock, refuses weak headers and plain data under an encrypted header", async () => {
    const salt = randomBytes(16);
    const key = await deriveVaultKey("old password", salt, { name: "pbkdf2", iterations: 100_000 });
    const verifier = await sealJson(key, VERIFIER);
    const header = { version: 2, mode: "encrypted", salt: toBase64(salt), iv: verifier.iv, verifierCipher: verifier.cipher };
    storage.setItem(META_KEY, JSON.stringify(header));
    storage.setItem(SECRETS_KEY, JSON.stringify(await sealJson(key, { version: 3, apiKeys: { openai: "sk" } })));
    const v = await open();
    expect(await v.changeMasterPassword("wrong", "whatever")).toBe(false);
    expect(await v.unlockVault("old password")).toBe(true);
    expect(meta().kdf).toEqual(LIGHT);
    expect(meta().salt).not.toBe(header.salt);
    expect((await open()).getVaultState().isUnlocked).toBe(false);
    const again = await open();
    expect(await again.unlockVault("old password")).toBe(true);
    expect(again.getApiKey("openai")).toBe("sk");

    storage.setItem(META_KEY, JSON.stringify({ ...meta(), kdf: { name: "argon2id", m: 16_384, t: 3, p: 1 } }));
    expect(await (await open()).unlockVault("old password")).toBe(false);
    storage.setItem(META_KEY, JSON.stringify({ ...meta(), kdf: LIGHT }));
    storage.setItem(SECRETS_KEY, JSON.stringify({ version: 3, apiKeys: { openai: "plain" } }));
    expect(await (await open()).unlockVault("old password")).toBe(false);
    expect(stored()).toContain("plain");
  }, 60_000);

  it("removes host credentials deleted while locked at the next unlock, and writes the vault", async () => {
    const v = await open();
    await v.saveHostCredentials("h1", { password: "a", privateKey: "k" });
    await v.saveHostCredentials("h2", { password: "b" });
    await v.setupMasterPassword("a long master password");
    v.lockVault();
    const before = stored();
    await v.deleteHostCredentials("h1");
    expect(stored()).toBe(before);
    await v.unlockVault("a long master password");
    expect(v.listHostCredentialIds()).toEqual(["h2"]);
    expect(stored()).not.toBe(before);
  }, 60_000);

  it("locks after the idle time since the last key press, and never while unencrypted", async () => {
    const events = new EventTarget();
    const v = await open({ events: events as unknown as Window });
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    v.setAutoLockMinutes(5);
    vi.advanceTimersByTime(6 * 60_000);
    expect(v.isLocked()).toBe(false);
    vi.useRealTimers();
    await v.setupMasterPassword("a long master password");
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    v.setAutoLockMinutes(5);
    const step = (ms: number) => {
      clock += ms;
      vi.advanceTimersByTime(ms);
    };
    step(4 * 60_000);
    events.dispatchEvent(new Event("keydown"));
    step(4 * 60_000 + 45_000);
    expect(v.isLocked()).toBe(false);
    step(30_000);
    expect(v.isLocked()).toBe(true);
    expect(v.getAutoLockMinutes()).toBe(5);
  }, 60_000);
});

describe("contents", () => {
  it("host credential patches, items and their checks", async () => {
    const v = await open();
    await v.saveHostCredentials("h", { password: "p", privateKey: "k" });
    await v.saveHostCredentials("h", { password: undefined, privateKey: "" });
    expect(v.getHostCredentials("h")).toEqual({ password: "p" });
    await v.saveHostCredentials("h", { password: null });
    expect(v.listHostCredentialIds()).toEqual([]);

    const key = await v.saveItem({ kind: "ssh_key", name: "  ", privateKey: "  PRIVATE\n\n", publicKey: " ssh-ed25519 AAA " });
    expect(key).toMatchObject({ name: "SSH key", privateKey: "PRIVATE\n", publicKey: "ssh-ed25519 AAA" });
    expect(key.id).toMatch(/^key-/);
    clock += 10;
    const edited = await v.saveItem({ kind: "ssh_key", name: "Deploy", privateKey: "PRIVATE" }, key.id);
    expect([edited.createdAt, edited.updatedAt, v.listItems().length]).toEqual([key.createdAt, key.createdAt + 10, 1]);
    await expect(v.saveItem({ kind: "password", password: "x" }, key.id)).rejects.toThrow("That vault item no longer exists.");
    const pw = await v.saveItem({ kind: "password", username: " root ", password: " spaced " });
    expect(pw).toMatchObject({ name: "Password", username: "root", password: " spaced " });
    expect(v.resolveHostCredentials("nohost", key.id)).toEqual({ password: undefined, privateKey: "PRIVATE\n", privateKeyPassphrase: undefined });
  });

  it("a failed write leaves the vault as it was", async () => {
    const v = await open();
    await v.saveItem({ kind: "password", name: "one", password: "1" });
    keyring.down = true;
    const fresh = await open();
    await expect(fresh.saveItem({ kind: "password", name: "two", password: "2" })).rejects.toThrow();
    expect(fresh.listItems()).toEqual([]);
  });

  it("a failed write takes back only its own change, not one queued behind it", async () => {
    const v = await open();
    await v.saveItem({ kind: "password", name: "kept", password: "0" });
    const real = Storage.prototype.setItem;
    let fail = true;
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k, value) {
      if (k === SECRETS_KEY && fail) {
        fail = false;
        throw new Error("QuotaExceededError");
      }
      real.call(this, k, value);
    });
    const first = v.saveHostCredentials("a", { password: "lost" });
    const second = v.saveHostCredentials("b", { password: "queued" });
    await expect(first).rejects.toThrow("QuotaExceededError");
    await second;
    spy.mockRestore();
    expect(v.listHostCredentialIds()).toEqual(["b"]);
    const again = await open();
    expect([again.listHostCredentialIds(), again.listItems().map((i) => i.name)]).toEqual([["b"], ["kept"]]);
  });

  it("restores: replace, merge and cloud overwrite", async () => {
    const v = await open();
    const item = (id: string, name: string) => ({ id, kind: "password", name, password: "x", createdAt: 1, updatedAt: 1 });
    const seed = async () => {
      await v.restoreContents({ hosts: { a: { password: "own" } }, apiKeys: { openai: "own" }, items: [item("pw-1", "own")] }, "replace");
      await v.setSyncSecrets({ s: "own", t: "own" });
    };
    const incoming = { hosts: { a: { password: "in" }, b: { password: "in" } }, apiKeys: { openai: "in", xai: "in" }, items: [item("pw-1", "in"), item("pw-2", "in")], sync: { s: "in", u: "in" } };
    await seed();
    await v.restoreContents(incoming, "merge");
    let c = v.exportFullContents()!;
    expect([c.hosts.a.password, c.hosts.b.password, c.apiKeys.openai, c.items.map((i) => i.name), c.sync]).toEqual(["own", "in", "own", ["own", "in"], { s: "own", t: "own" }]);
    await v.restoreContents({ hosts: {}, apiKeys: {}, items: [item("pw-9", "only")] }, "replace");
    c = v.exportFullContents()!;
    expect([c.hosts, c.apiKeys, c.items.map((i) => i.id), c.sync]).toEqual([{}, {}, ["pw-9"], undefined]);
    await seed();
    await v.restoreCloudContents(incoming, "overwrite");
    c = v.exportFullContents()!;
    expect([c.hosts.a.password, c.apiKeys.openai, c.items.map((i) => i.name), c.sync]).toEqual(["in", "in", ["in", "in"], { s: "own", t: "own", u: "in" }]);
  });

  it("applies synced changes in place", async () => {
    const v = await open();
    const a = await v.saveItem({ kind: "password", name: "a", password: "1" });
    const b = await v.saveItem({ kind: "password", name: "b", password: "2" });
    await v.saveHostCredentials("h", { password: "p" });
    await v.applySyncedChanges({
      removeItems: [a.id],
      upsertItems: [{ ...b, name: "b2" }, { id: "pw-new", kind: "password", name: "n", password: "3" }, { bad: true }],
      hosts: { h: {}, g: { password: "q" } },
      apiKeys: { openai: "sk", gone: "" },
    });
    expect(v.listItems().map((i) => i.name)).toEqual(["b2", "n"]);
    expect([v.listHostCredentialIds(), v.listApiKeyNames()]).toEqual([["g"], ["openai"]]);
  });
});
