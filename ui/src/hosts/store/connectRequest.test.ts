import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installVault } from "../../vault/store/vault";
import { MemoryVault } from "../../vault/store/vaultForTests";
import { isSecurityKey, JUMP_HOST_DELETED, resolveConnectRequest, sshSessionRequest, VAULT_LOCKED_CONNECT } from "./connectRequest";
import type { SavedHost } from "../model/normalise";

// An OpenSSH private key file whose public part names `type` (the private part is not read).
function keyFile(type: string): string {
  const parts: Uint8Array[] = [new TextEncoder().encode("openssh-key-v1\0")];
  const u32 = (n: number) => new Uint8Array([n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]);
  const str = (b: Uint8Array) => parts.push(u32(b.length), b);
  const enc = (s: string) => new TextEncoder().encode(s);
  str(enc("none"));
  str(enc("none"));
  str(enc(""));
  parts.push(u32(1));
  const pub = [u32(type.length), enc(type), u32(32), new Uint8Array(32)];
  str(new Uint8Array(pub.flatMap((p) => [...p])));
  const all = new Uint8Array(parts.flatMap((p) => [...p]));
  return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + btoa(String.fromCharCode(...all)) + "\n-----END OPENSSH PRIVATE KEY-----\n";
}

let v: MemoryVault;
beforeEach(() => {
  v = new MemoryVault();
  installVault(v);
});
afterEach(() => installVault(null));

const base = { hostId: "h", host: "web.example", port: 22, username: "u" };
const adv = { services: { "ssh-advanced": true } };

describe("security keys", () => {
  it.each([
    ["sk-ssh-ed25519@openssh.com", true],
    ["sk-ecdsa-sha2-nistp256@openssh.com", true],
    ["ssh-ed25519", false],
  ])("a key of type %s is a security key: %s", (type, want) => {
    expect(isSecurityKey(keyFile(type))).toBe(want);
  });
  it.each([undefined, "", "-----BEGIN OPENSSH PRIVATE KEY-----\n!!\n-----END OPENSSH PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----"])(
    "%j is not",
    (text) => expect(isSecurityKey(text)).toBe(false),
  );
});

describe("the connect request", () => {
  it("takes the vault's secrets and key item, the key path without a key, and warns of a missing password", () => {
    v.hosts.set("h", { password: "" });
    const host: SavedHost = { id: "h", name: "web", host: "web.example", username: "deploy", authType: "key_and_password", privateKeyPath: "~/.ssh/id_ed25519" };
    const r = resolveConnectRequest(base, [host], {});
    expect(r).toMatchObject({
      username: "deploy",
      engine: "builtin",
      options: { keyPath: "~/.ssh/id_ed25519" },
      credentials: { key: false, keyFile: true, password: false },
      notices: ["No password is saved for web; you’ll be asked for it if the server needs one."],
    });
    v.setLocked(true);
    expect(resolveConnectRequest(base, [host], {})).toEqual({ error: VAULT_LOCKED_CONNECT });
  });

  it("a security key switches to OpenSSH with its notice; advanced options go along and are flagged", () => {
    const host: SavedHost = {
      id: "h",
      host: "web.example",
      authType: "agent",
      sshAdvanced: {
        env: [{ name: " LANG ", value: "C" }, { name: " ", value: "x" }],
        // A wait of a day, as a synced record may carry it, goes as the editor's longest.
        loginScript: [{ expect: "$ ", send: "cd /srv\n", timeoutSec: 7 }, { expect: " ", send: "", timeoutSec: 10 }, { expect: "#", send: "x", timeoutSec: 86_400 }],
        agentForwarding: true,
      },
    };
    const r = resolveConnectRequest({ ...base, secrets: { privateKey: keyFile("sk-ssh-ed25519@openssh.com") } }, [host], adv);
    expect(r).toMatchObject({
      engine: "openssh",
      options: { env: [{ name: "LANG", value: "C" }], loginScript: [{ expect: "$ ", send: "cd /srv\n", timeoutSecs: 7 }, { expect: "#", send: "x", timeoutSecs: 600 }], agentForwarding: true },
      notices: [
        "This host uses a security key (FIDO2), so it connects with the System OpenSSH engine.",
        "Proxies, environment variables, login scripts and certificates need the built-in engine; they are skipped.",
      ],
    });
  });

  it("jump hosts in order with their own sign-in; a deleted one stops the connect", () => {
    v.hosts.set("j1", { password: "jp" });
    const j1: SavedHost = { id: "j1", host: "bastion", username: "ops", authType: "password" };
    const target: SavedHost = { id: "h", host: "web.example", authType: "agent", sshAdvanced: { jumpHostIds: ["j1", "h"] } };
    const r = resolveConnectRequest(base, [target, j1], adv);
    expect(r).toMatchObject({ options: { jumpHosts: [{ host: "bastion", port: 22, username: "ops", password: "jp" }] }, notices: ["Connecting through bastion"] });
    const gone = { ...target, sshAdvanced: { jumpHostIds: ["j1", "j9"] } };
    expect(resolveConnectRequest(base, [gone, j1], adv)).toEqual({ error: JUMP_HOST_DELETED });
  });

  it("an identity's user name, password item and key item replace the host's", () => {
    v.items.push({ id: "pw-1", kind: "password", name: "p", password: "idpw" });
    v.items.push({ id: "key-1", kind: "ssh_key", name: "k", privateKey: "KEY", passphrase: "pp", certificate: "CERT" });
    const settings = { ...adv, sshAdvanced: { identities: [{ id: "id-1", username: " admin ", passwordItemId: "pw-1", keyItemId: "key-1" }], groupIdentities: { Ops: "id-1" } } };
    const host: SavedHost = { id: "h", host: "web.example", group: "Ops", username: "u", authType: "private_key", privateKeyPath: "/k" };
    expect(resolveConnectRequest(base, [host], settings)).toMatchObject({
      username: "admin",
      secrets: { password: "idpw", privateKey: "KEY", privateKeyPassphrase: "pp" },
      options: { certificate: "CERT" },
    });
  });
});

describe("the connect request's edge cases", () => {
  const key = { id: "key-1", kind: "ssh_key" as const, name: "k", privateKey: "IDKEY", passphrase: "pp", certificate: "IDCERT" };
  const proxyPw = { id: "pw-p", kind: "password" as const, name: "proxy", username: "pu", password: "ppw" };
  const ident = (extra = {}) => ({ ...adv, sshAdvanced: { identities: [{ id: "id-1", name: "i", keyItemId: "key-1" }], groupIdentities: { Ops: "id-1" } }, ...extra });
  const host = (extra: Partial<SavedHost> = {}): SavedHost => ({ id: "h", host: "web.example", group: "Ops", username: "u", authType: "private_key", privateKeyPath: "/k", ...extra });
  it.each<[string, SavedHost, Record<string, unknown>, Record<string, unknown>, string[]]>([
    ["an identity key replaces the key path and brings its certificate", host(), ident(), { certificate: "IDCERT" }, ["keyPath"]],
    ["the host's own certificate wins", host({ sshAdvanced: { certificate: " OWN " } }), ident(), { certificate: "OWN" }, ["keyPath"]],
    ["a deleted own identity uses none, not the group's", host({ sshAdvanced: { identityId: "gone" } }), ident(), { keyPath: "/k" }, ["certificate"]],
    ["with the service off only the key path goes", host({ sshAdvanced: { proxy: { type: "http", host: "p", port: 8080 }, certificate: "C" } }), { sshAdvanced: ident().sshAdvanced }, { keyPath: "/k" }, ["proxy", "certificate"]],
    ["a proxy with port 0 is not sent", host({ sshAdvanced: { proxy: { type: "http", host: "p", port: 0 } } }), adv, {}, ["proxy"]],
    ["a proxy with its credential item", host({ sshAdvanced: { proxy: { type: "socks5", host: " p ", port: 1080, credentialId: "pw-p" } } }), adv,
      { proxy: { kind: "socks5", host: "p", port: 1080, username: "pu", password: "ppw" } }, []],
  ])("%s", (_n, h, settings, want, absent) => {
    v.items.push(key, proxyPw);
    const r = resolveConnectRequest(base, [h], settings);
    if ("error" in r) throw new Error(r.error);
    expect(r.options).toMatchObject(want);
    for (const k of absent) expect(r.options).not.toHaveProperty(k);
  });
});

describe("the SSH session request", () => {
  const target = { hostId: "h", host: "web.example", port: 0, username: "u", transientSecrets: {}, defaultDir: "", startupCommand: null };
  const tunnels = { services: { "tunnels-plus": true, "persistent-sessions": true }, tunnelsPlus: { x11Display: " :1 " } };

  it.each([
    ["defaults", target, {}, false, { port: 22, defaultDir: null, backend: "builtin", x11Display: null, persistentSession: null, options: {} }],
    ["X11 and a persistent session with their services on", { ...target, x11: true, persistentName: "quenvel-h-1" }, tunnels, false,
      { x11Display: ":1", persistentSession: "quenvel-h-1" }],
    ["X11's default display", { ...target, x11: true }, { services: { "tunnels-plus": true } }, false, { x11Display: "127.0.0.1:6000" }, "Win32"],
    ["a Linux desktop's own display", { ...target, x11: true }, { services: { "tunnels-plus": true } }, false, { x11Display: "" }, "Linux x86_64"],
    ["no persistent session beside a startup command", { ...target, persistentName: "p", startupCommand: "top" }, tunnels, false,
      { persistentSession: null, startupCommand: "top" }],
    ["a local shell sends no options", { ...target, host: "localhost", sshBackend: "openssh" }, {}, true, { backend: "openssh", options: null }],
  ])("%s", (_n, t, settings, local, want, platform = "Win32") => {
    const r = sshSessionRequest(t, [], settings, local, platform);
    expect("args" in r && r.args).toMatchObject(want);
  });

  it("stops on a locked vault for a host without secrets, and counts OpenSSH sessions that are not local", () => {
    installVault(new MemoryVault(true));
    expect(sshSessionRequest({ ...target, transientSecrets: undefined }, [], {}, false)).toEqual({ error: VAULT_LOCKED_CONNECT });
    const r = sshSessionRequest({ ...target, sshBackend: "openssh" }, [], {}, false);
    expect("openSsh" in r && r.openSsh).toBe(true);
  });
});
