// What an SSH connect to a saved host sends: the sign-in (user name and secrets, from the
// session, the vault or the host's identity), the engine, the SSH options and the notices to
// show. Runs before every connect to a host that is not local.
import type { Settings } from "../shell/settings";
import * as vault from "../vault/vault";
import type { SavedHost } from "./normalise";

export const VAULT_LOCKED_CONNECT = "The vault is locked. Unlock it, then press Reconnect.";
export const JUMP_HOST_DELETED = "A jump host of this host was deleted. Choose another in the host’s Advanced settings.";
const SECURITY_KEY_NOTICE = "This host uses a security key (FIDO2), so it connects with the System OpenSSH engine.";
const OPENSSH_SKIPS_NOTICE =
  "Proxies, environment variables, login scripts and certificates need the built-in engine; they are skipped.";
const DEFAULT_PORT = 22;
const KEY_METHODS: readonly string[] = ["private_key", "key_and_password"];

export interface Secrets {
  password?: string;
  privateKey?: string;
  privateKeyPassphrase?: string;
}

export interface ConnectInput {
  hostId: string;
  host: string;
  port: number;
  username: string;
  sshBackend?: string;
  secrets?: Secrets;
}

export interface ConnectRequest {
  username: string;
  secrets: Secrets;
  engine: "openssh" | "builtin";
  options: Record<string, unknown>;
  notices: string[];
  credentials: { key: boolean; keyFile: boolean; password: boolean };
}

interface Identity {
  id: string;
  name?: string;
  username?: string;
  passwordItemId?: string;
  keyItemId?: string;
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function serviceOn(settings: Settings, id: string): boolean {
  return settings.services?.[id] === true;
}

// True when the key text is an OpenSSH private key of a security-key (sk-) type.
export function isSecurityKey(key: string | undefined): boolean {
  const m = /-----BEGIN OPENSSH PRIVATE KEY-----([\s\S]*?)-----END OPENSSH PRIVATE KEY-----/.exec(key ?? "");
  if (!m) return false;
  let bytes: Uint8Array;
  try {
    bytes = Uint8Array.from(atob(m[1].replace(/\s+/g, "")), (c) => c.charCodeAt(0));
  } catch {
    return false;
  }
  const magic = "openssh-key-v1\0";
  if (new TextDecoder().decode(bytes.subarray(0, magic.length)) !== magic) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = magic.length;
  const field = (): Uint8Array | null => {
    if (at + 4 > bytes.length) return null;
    const n = view.getUint32(at);
    if (at + 4 + n > bytes.length) return null;
    const out = bytes.subarray(at + 4, at + 4 + n);
    at += 4 + n;
    return out;
  };
  for (let i = 0; i < 3; i++) if (!field()) return false; // cipher, kdf, kdf options
  if (at + 4 > bytes.length) return false;
  at += 4; // number of keys
  const pub = field();
  if (!pub || pub.length < 4) return false;
  const typeLen = new DataView(pub.buffer, pub.byteOffset, pub.byteLength).getUint32(0);
  const type = new TextDecoder().decode(pub.subarray(4, 4 + typeLen));
  return type.startsWith("sk-");
}

interface SignIn {
  username: string;
  secrets: Secrets;
  keyPath?: string;
  certificate?: string;
}

// A host's sign-in; null when it needs the vault and the vault is locked.
function resolveSignIn(host: SavedHost, base: Secrets | undefined, settings: Settings, advanced: boolean): SignIn | null {
  const keyMethod = KEY_METHODS.includes(text(host.authType));
  const secrets = base ?? vault.resolveHostCredentials(host.id, keyMethod ? host.vaultKeyId : undefined);
  if (!secrets) return null;
  const out: SignIn = { username: text(host.username), secrets: { ...secrets } };
  if (keyMethod && !text(out.secrets.privateKey).trim() && text(host.privateKeyPath).trim()) out.keyPath = text(host.privateKeyPath);
  if (!advanced) return out;
  if (keyMethod && host.vaultKeyId) out.certificate = vault.getSshKey(host.vaultKeyId)?.certificate;
  const adv = (settings.sshAdvanced ?? {}) as { identities?: Identity[]; groupIdentities?: Record<string, string> };
  const group = text(host.group).trim();
  const identityId = host.sshAdvanced?.identityId ?? (group ? adv.groupIdentities?.[group] : undefined);
  const identity = identityId ? adv.identities?.find((i) => i.id === identityId) : undefined;
  if (identity) {
    if (text(identity.username).trim()) out.username = text(identity.username).trim();
    const pw = identity.passwordItemId ? vault.getItem(identity.passwordItemId) : undefined;
    if (pw?.kind === "password") out.secrets.password = pw.password;
    const key = identity.keyItemId ? vault.getItem(identity.keyItemId) : undefined;
    if (key) {
      out.secrets.privateKey = key.privateKey;
      out.secrets.privateKeyPassphrase = key.passphrase;
      delete out.keyPath;
      out.certificate = key.certificate;
    }
  }
  const cert = text(host.sshAdvanced?.certificate).trim();
  if (cert) out.certificate = cert;
  return out;
}

function jumpHosts(host: SavedHost, all: readonly SavedHost[], settings: Settings): Record<string, unknown>[] | string {
  const ids = Array.isArray(host.sshAdvanced?.jumpHostIds) ? (host.sshAdvanced.jumpHostIds as unknown[]) : [];
  const out: Record<string, unknown>[] = [];
  for (const id of ids) {
    if (id === host.id) continue;
    const jump = all.find((h) => h.id === id);
    if (!jump) return JUMP_HOST_DELETED;
    const s = resolveSignIn(jump, undefined, settings, true);
    if (!s) return VAULT_LOCKED_CONNECT;
    const j: Record<string, unknown> = { host: text(jump.host), port: Number(jump.port) || DEFAULT_PORT, username: s.username };
    if (s.secrets.password) j.password = s.secrets.password;
    if (s.secrets.privateKey) j.privateKey = s.secrets.privateKey;
    if (s.secrets.privateKeyPassphrase) j.keyPassphrase = s.secrets.privateKeyPassphrase;
    if (s.keyPath) j.keyPath = s.keyPath;
    if (s.certificate) j.certificate = s.certificate;
    out.push(j);
  }
  return out;
}

interface AdvancedExtras {
  proxy?: { type?: string; host?: string; port?: number; credentialItemId?: string };
  agentForwarding?: boolean;
  env?: { name?: string; value?: string }[];
  loginScript?: { expect?: string; send?: string; timeoutSec?: number }[];
}

// The request for one connect, or the error text that stops it before anything is sent.
export function resolveConnectRequest(
  input: ConnectInput,
  savedHosts: readonly SavedHost[],
  settings: Settings,
): ConnectRequest | { error: string } {
  const advanced = serviceOn(settings, "ssh-advanced");
  const options: Record<string, unknown> = {};
  const notices: string[] = [];
  let username = input.username;
  let secrets: Secrets = { ...input.secrets };
  const host = savedHosts.find((h) => h.id === input.hostId);
  if (host) {
    const s = resolveSignIn(host, input.secrets, settings, advanced);
    if (!s) return { error: VAULT_LOCKED_CONNECT };
    username = s.username || username;
    secrets = s.secrets;
    if (s.keyPath) options.keyPath = s.keyPath;
    if (s.certificate) options.certificate = s.certificate;
  }
  const adv = host?.sshAdvanced as (AdvancedExtras & Record<string, unknown>) | undefined;
  if (advanced && host && adv) {
    const jumps = jumpHosts(host, savedHosts, settings);
    if (typeof jumps === "string") return { error: jumps };
    if (jumps.length > 0) {
      options.jumpHosts = jumps;
      notices.push("Connecting through " + jumps.map((j) => j.host).join(" → "));
    }
    const proxy = adv.proxy;
    if (proxy && text(proxy.host).trim() && Number(proxy.port)) {
      const p: Record<string, unknown> = { kind: proxy.type, host: text(proxy.host).trim(), port: Number(proxy.port) };
      const cred = proxy.credentialItemId ? vault.getItem(proxy.credentialItemId) : undefined;
      if (cred?.kind === "password") Object.assign(p, { username: cred.username, password: cred.password });
      options.proxy = p;
    }
    if (adv.agentForwarding === true) options.agentForwarding = true;
    const env = (adv.env ?? []).filter((e) => text(e.name).trim()).map((e) => ({ name: text(e.name).trim(), value: text(e.value) }));
    if (env.length > 0) options.env = env;
    const script = (adv.loginScript ?? [])
      .filter((s) => text(s.expect).trim() || text(s.send) !== "")
      .map((s) => ({ expect: text(s.expect), send: text(s.send), timeoutSecs: s.timeoutSec }));
    if (script.length > 0) options.loginScript = script;
  }
  let engine: "openssh" | "builtin" = input.sshBackend === "openssh" ? "openssh" : "builtin";
  if (engine === "builtin" && isSecurityKey(secrets.privateKey)) {
    engine = "openssh";
    notices.push(SECURITY_KEY_NOTICE);
  }
  if (engine === "openssh" && (options.proxy || options.env || options.loginScript || options.certificate)) notices.push(OPENSSH_SKIPS_NOTICE);
  const credentials = {
    key: text(secrets.privateKey).trim() !== "",
    keyFile: typeof options.keyPath === "string",
    password: text(secrets.password) !== "",
  };
  if (host) {
    const name = text(host.name) || text(host.host);
    const method = text(host.authType);
    if (KEY_METHODS.includes(method) && !credentials.key && !credentials.keyFile)
      notices.push("No key is saved for " + name + ", so Quenvel will try your SSH agent and default keys, then ask for a password.");
    else if (method === "password" && !credentials.password)
      notices.push("No password is saved for " + name + ", so Quenvel will try your SSH agent and default keys, then ask for one.");
    else if (method === "key_and_password" && !credentials.password)
      notices.push("No password is saved for " + name + "; you’ll be asked for it if the server needs one.");
  }
  return { username, secrets, engine, options, notices, credentials };
}
