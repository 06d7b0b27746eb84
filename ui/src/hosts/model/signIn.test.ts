/// <reference types="node" />
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  credentialsForHost,
  identityOf,
  missingCredentialNotice,
  signInSummary,
  type CredentialPresence,
  type CredentialVault,
  type SignInHost,
  type VaultItem,
} from "./signIn";
import { isSecurityKey, keyTypeOf } from "./keyType";

const host = (o: Partial<SignInHost>): SignInHost => ({ id: "h1", name: "web", host: "web.example", username: "ann", ...o });
const present = (o: Partial<CredentialPresence> = {}): CredentialPresence => ({ password: false, key: false, ...o });

describe("sign-in summary", () => {
  const cases: [string, SignInHost, CredentialPresence, string, boolean, string][] = [
    ["agent", host({ authType: "agent" }), present(), "agent", false, "Signs in with your SSH agent (Pageant or the OpenSSH agent)"],
    [
      "key and password, key file, no password",
      host({ authType: "key_and_password", privateKeyPath: " ~/.ssh/id_ed25519 " }),
      present(),
      "keyAndPassword",
      true,
      "Signs in with the key file ~/.ssh/id_ed25519 and a password you’ll be asked for",
    ],
    [
      "key and password, both saved",
      host({ authType: "key_and_password" }),
      present({ key: true, password: true }),
      "keyAndPassword",
      false,
      "Signs in with the key saved for this host and a saved password",
    ],
    [
      "key and password, vault locked",
      host({ authType: "key_and_password" }),
      present({ key: null, password: null }),
      "keyAndPassword",
      false,
      "Signs in with a saved key (the vault is locked) and a password",
    ],
    [
      "key and password without a key",
      host({ authType: "key_and_password" }),
      present({ password: true }),
      "keyAndPassword",
      true,
      "No key saved: will try your SSH agent and default keys, then ask for a password",
    ],
    ["key, locked vault, no path", host({ authType: "private_key" }), present({ key: null }), "key", false, "Signs in with a saved key (the vault is locked)"],
    [
      "key from a named vault key",
      host({ authType: "private_key", vaultKeyId: "k1" }),
      present({ vaultKeyName: "deploy" }),
      "key",
      false,
      "Signs in with the vault key 'deploy'",
    ],
    ["key from an unnamed vault key", host({ authType: "private_key", vaultKeyId: "k1" }), present({ vaultKeyName: null }), "key", false, "Signs in with a vault key"],
    [
      "the identity comes first",
      host({ authType: "key_and_password", vaultKeyId: "k1", privateKeyPath: "/k" }),
      present({ identityName: "ops" }),
      "keyAndPassword",
      false,
      "Signs in with the identity 'ops' and a saved password",
    ],
    [
      "key missing",
      host({ authType: "private_key", privateKeyPath: "  " }),
      present(),
      "key",
      true,
      "No key saved: will try your SSH agent and default keys, then ask for a password",
    ],
    ["password saved", host({ authType: "password" }), present({ password: true }), "password", false, "Signs in with a saved password"],
    ["password, vault locked", host({ authType: "password" }), present({ password: null }), "password", false, "Signs in with a password (the vault is locked)"],
    [
      "password missing",
      host({ authType: "password" }),
      present(),
      "password",
      true,
      "No password saved: will try your SSH agent and default keys, then ask for one",
    ],
  ];
  it.each(cases)("%s", (_name, h, p, kind, missing, tooltip) => {
    expect(signInSummary(h, p)).toEqual({ kind, missing, tooltip });
  });
});

describe("missing-credential notice", () => {
  const none = { key: false, keyFile: false, password: false };
  it.each([
    ["private_key", none, "No key is saved for web, so Quenvel will try your SSH agent and default keys, then ask for a password."],
    ["key_and_password", none, "No key is saved for web, so Quenvel will try your SSH agent and default keys, then ask for a password."],
    ["key_and_password", { ...none, keyFile: true }, "No password is saved for web; you’ll be asked for it if the server needs one."],
    ["password", none, "No password is saved for web, so Quenvel will try your SSH agent and default keys, then ask for one."],
    ["password", { ...none, password: true }, null],
    ["private_key", { ...none, key: true }, null],
    ["agent", none, null],
  ] as const)("%s %j", (authType, used, want) => {
    expect(missingCredentialNotice("web", authType, used)).toBe(want);
  });
});

describe("credentials for a host", () => {
  const items: Record<string, VaultItem> = {
    pw: { kind: "password", password: "idpw" },
    key: { kind: "ssh_key", privateKey: "IDKEY", passphrase: "idpass", certificate: "IDCERT" },
    vk: { kind: "ssh_key", privateKey: "VK", certificate: "VKCERT" },
    note: { kind: "note" },
  };
  const vault = (locked = false): CredentialVault => ({
    resolveHostCredentials: (_id, vaultKeyId) => (locked ? null : vaultKeyId ? { privateKey: "VK", password: "hostpw" } : { password: "hostpw" }),
    getItem: (id) => items[id] ?? null,
    getSshKey: (id) => (items[id]?.kind === "ssh_key" ? items[id] : null),
  });
  const settings = {
    identities: [
      { id: "i1", name: "ops", username: "  root ", passwordItemId: "pw", keyItemId: "key" },
      { id: "i2", name: "notes", username: " ", passwordItemId: "note", keyItemId: "pw" },
    ],
    groupIdentities: { prod: "i1" },
  };

  it("locked vault gives none", () => {
    expect(credentialsForHost(host({ authType: "password" }), null, true, vault(true), settings)).toBeNull();
  });
  it("key path only when no key text", () => {
    const h = host({ authType: "private_key", privateKeyPath: "~/.ssh/id" });
    expect(credentialsForHost(h, null, false, vault(), settings)).toEqual({ username: "ann", secrets: { password: "hostpw" }, keyPath: "~/.ssh/id" });
    expect(credentialsForHost(h, { privateKey: "GIVEN" }, false, vault(), settings)?.keyPath).toBeUndefined();
  });
  it("a vault key brings its certificate when the advanced service is on", () => {
    const h = host({ authType: "private_key", vaultKeyId: "vk" });
    expect(credentialsForHost(h, null, true, vault(), settings)).toEqual({
      username: "ann",
      secrets: { privateKey: "VK", password: "hostpw" },
      certificate: "VKCERT",
    });
    expect(credentialsForHost(h, null, false, vault(), settings)?.certificate).toBeUndefined();
  });
  it("an identity's key replaces the key path; the host's certificate wins", () => {
    const h = host({ authType: "key_and_password", group: "prod", privateKeyPath: "/k", sshAdvanced: { certificate: " HOSTCERT " } });
    expect(credentialsForHost(h, {}, true, vault(), settings)).toEqual({
      username: "root",
      secrets: { password: "idpw", privateKey: "IDKEY", privateKeyPassphrase: "idpass" },
      certificate: "HOSTCERT",
    });
  });
  it("identity items of the wrong kind and a blank user are ignored", () => {
    const h = host({ authType: "password", sshAdvanced: { identityId: "i2" } });
    expect(credentialsForHost(h, { password: "given" }, true, vault(), settings)).toEqual({ username: "ann", secrets: { password: "given" } });
  });
  it("identity of a host", () => {
    expect(identityOf(host({ sshAdvanced: { identityId: "i2" }, group: "prod" }), settings)?.name).toBe("notes");
    expect(identityOf(host({ sshAdvanced: { identityId: "gone" }, group: "prod" }), settings)).toBeNull();
    expect(identityOf(host({ group: "prod" }), settings)?.name).toBe("ops");
    expect(identityOf(host({ group: "dev" }), settings)).toBeNull();
  });
});

// ssh-keygen cannot make a security key without the device: those texts are built here in the
// same layout, with a zeroed public key.
function opensshKey(type: string, nkeys = 1): string {
  const enc = new TextEncoder();
  const str = (b: Uint8Array) => {
    const out = new Uint8Array(4 + b.length);
    new DataView(out.buffer).setUint32(0, b.length);
    out.set(b, 4);
    return out;
  };
  const u32 = (n: number) => {
    const out = new Uint8Array(4);
    new DataView(out.buffer).setUint32(0, n);
    return out;
  };
  const blob = new Uint8Array([...str(enc.encode(type)), ...str(new Uint8Array(32))]);
  const bytes = new Uint8Array([
    ...enc.encode("openssh-key-v1\0"),
    ...str(enc.encode("none")),
    ...str(enc.encode("none")),
    ...str(new Uint8Array()),
    ...u32(nkeys),
    ...str(blob),
  ]);
  const b64 = btoa(String.fromCharCode(...bytes)).replace(/(.{70})/g, "$1\r\n");
  return `\n-----BEGIN OPENSSH PRIVATE KEY-----\r\n${b64}\r\n-----END OPENSSH PRIVATE KEY-----\n`;
}

function sshKeygen(type: string, passphrase = "", extra: string[] = []): string {
  const dir = mkdtempSync(join(tmpdir(), "qv-key-"));
  try {
    execFileSync("ssh-keygen", ["-q", "-t", type, ...extra, "-N", passphrase, "-C", "", "-f", join(dir, "k")]);
    return readFileSync(join(dir, "k"), "utf8");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("key type of a private key text", () => {
  it("reads keys made by ssh-keygen, encrypted ones too", () => {
    expect(keyTypeOf(sshKeygen("ed25519"))).toBe("ssh-ed25519");
    expect(keyTypeOf(sshKeygen("ecdsa", "secret"))).toBe("ecdsa-sha2-nistp256");
    expect(keyTypeOf(sshKeygen("rsa", "", ["-b", "1024"]).replace(/\n/g, "\r\n"))).toBe("ssh-rsa");
  });
  it.each([
    [opensshKey("ssh-ed25519"), "ssh-ed25519", false],
    [opensshKey("sk-ssh-ed25519@openssh.com"), "sk-ssh-ed25519@openssh.com", true],
    [opensshKey("sk-ecdsa-sha2-nistp256@openssh.com"), "sk-ecdsa-sha2-nistp256@openssh.com", true],
    [opensshKey("ssh-ed25519", 0), null, false],
    ["-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----", null, false],
    ["-----BEGIN OPENSSH PRIVATE KEY-----\n!!!\n-----END OPENSSH PRIVATE KEY-----", null, false],
    ["-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE KEY-----", null, false],
    ["", null, false],
  ])("%#", (text, type, sk) => {
    expect(keyTypeOf(text)).toBe(type);
    expect(isSecurityKey(text)).toBe(sk);
  });
});
