import { afterEach, describe, expect, it } from "vitest";
import * as vault from "./vault";
import { MemoryVault } from "./vaultForTests";

afterEach(() => vault.installVault(null));

describe("the vault door", () => {
  it("reads nothing while locked and resolves a key item in place of the host's key once open", () => {
    const v = new MemoryVault(true);
    v.hosts.set("h", { password: "pw", privateKey: "own", privateKeyPassphrase: "ownpp" });
    v.items.push({ id: "key-1", kind: "ssh_key", name: "Deploy", privateKey: "item", passphrase: "itempp" });
    v.items.push({ id: "pw-1", kind: "password", name: "Login", password: "x" });
    vault.installVault(v);
    expect([vault.resolveHostCredentials("h"), vault.hostSecretPresence("h"), vault.getSshKey("key-1")]).toEqual([null, null, undefined]);
    v.setLocked(false);
    expect(vault.resolveHostCredentials("h", "key-1")).toEqual({ password: "pw", privateKey: "item", privateKeyPassphrase: "itempp" });
    expect(vault.resolveHostCredentials("h", "pw-1")).toEqual({ password: "pw", privateKey: "own", privateKeyPassphrase: "ownpp" });
    expect(vault.resolveHostCredentials("h", "missing")?.privateKey).toBe("own");
    expect(vault.hostSecretPresence("h")).toEqual({ password: true, privateKey: true, passphrase: true });
    expect(vault.itemName("pw-1")).toBe("Login");
    expect(vault.getSshKey("pw-1")).toBeUndefined();
  });

  it("writes while locked fail with the vault's message; listeners hear of an unlock", async () => {
    const v = new MemoryVault(true);
    let heard = 0;
    const stop = vault.subscribeVault(() => heard++);
    vault.installVault(v);
    await expect(vault.saveHostCredentials("h", { password: "p" })).rejects.toMatchObject({
      name: "VaultLockedError",
      message: "The vault is locked. Unlock it to use saved credentials.",
    });
    v.setLocked(false);
    stop();
    expect(heard).toBe(2);
  });

  it("lists host credentials, API keys and items only while open", () => {
    const v = new MemoryVault(true);
    v.hosts.set("h", { password: "pw" });
    v.apiKeys.set("openai", "sk-x");
    v.items.push({ id: "pw-1", kind: "password", name: "Login", password: "x" });
    vault.installVault(v);
    const read = () => [vault.listHostCredentialIds(), vault.listApiKeyNames(), vault.getApiKey("openai"), vault.listItems("password").length];
    expect(read()).toEqual([[], [], undefined, 0]);
    v.setLocked(false);
    expect(read()).toEqual([["h"], ["openai"], "sk-x", 1]);
    vault.installVault(null);
    expect(read()).toEqual([[], [], undefined, 0]);
  });
});
