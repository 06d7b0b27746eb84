// What an SSH connect to a saved host sends: the sign-in (user name and secrets, from the
// session, the vault or the host's identity), the engine, the SSH options and the notices to
// show. Runs before every connect to a host that is not local.
import type { Settings } from "../../shell/model/settings";
import { isServiceEnabled } from "../../shell/model/services";
import { blankX11Display, pagePlatform } from "../../shell/model/generalSettings";
import * as vault from "../../vault/store/vault";
import type { SavedHost } from "../model/normalise";
import { isSecurityKey } from "../model/keyType";
import { scriptTimeout } from "../model/sshAdvanced";
import {
  credentialsForHost,
  hostLabel,
  missingCredentialNotice,
  type CredentialVault,
  type HostCredentials,
  type IdentitySettings,
  type SignInHost,
} from "../model/signIn";

export { isSecurityKey };

export const VAULT_LOCKED_CONNECT = "The vault is locked. Unlock it, then press Reconnect.";
export const JUMP_HOST_DELETED = "A jump host of this host was deleted. Choose another in the host’s Advanced settings.";
const SECURITY_KEY_NOTICE = "This host uses a security key (FIDO2), so it connects with the System OpenSSH engine.";
const OPENSSH_SKIPS_NOTICE =
  "Proxies, environment variables, login scripts and certificates need the built-in engine; they are skipped.";
const DEFAULT_PORT = 22;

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

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

// The vault as the sign-in rules read it.
const signInVault: CredentialVault = {
  resolveHostCredentials: (hostId, vaultKeyId) => vault.resolveHostCredentials(hostId, vaultKeyId),
  getItem: (id) => vault.getItem(id) ?? null,
  getSshKey: (id) => vault.getSshKey(id) ?? null,
};

// A host's sign-in; null when it needs the vault and the vault is locked.
function resolveSignIn(host: SavedHost, base: Secrets | undefined, settings: Settings, advanced: boolean): HostCredentials | null {
  const adv = (settings.sshAdvanced ?? {}) as IdentitySettings;
  return credentialsForHost(host as SignInHost, base ?? null, advanced, signInVault, adv);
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
  proxy?: { type?: string; host?: string; port?: number; credentialId?: string };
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
  const advanced = isServiceEnabled(settings, "ssh-advanced");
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
      const cred = proxy.credentialId ? vault.getItem(proxy.credentialId) : undefined;
      if (cred?.kind === "password") Object.assign(p, { username: cred.username, password: cred.password });
      options.proxy = p;
    }
    if (adv.agentForwarding === true) options.agentForwarding = true;
    const env = (adv.env ?? []).filter((e) => text(e.name).trim()).map((e) => ({ name: text(e.name).trim(), value: text(e.value) }));
    if (env.length > 0) options.env = env;
    const script = (adv.loginScript ?? [])
      .filter((s) => text(s.expect).trim() || text(s.send) !== "")
      .map((s) => ({ expect: text(s.expect), send: text(s.send), timeoutSecs: scriptTimeout(s.timeoutSec) }));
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
    const notice = missingCredentialNotice(hostLabel(host as SignInHost), text(host.authType), credentials);
    if (notice) notices.push(notice);
  }
  return { username, secrets, engine, options, notices, credentials };
}

// How the page reaches one SSH session's host (a local shell when the address is local).
export interface SshTarget {
  hostId: string;
  host: string;
  port: number;
  username: string;
  transientSecrets?: Secrets;
  vaultKeyId?: string;
  defaultDir: string | null;
  startupCommand: string | null;
  sshBackend?: string;
  x11?: boolean;
  persistentName?: string;
  // The host it was opened with, for a record that is not (or no longer) saved.
  savedHost?: SavedHost;
}

// Everything `create_ssh_session` is sent but the session id and the terminal size, with what
// the store does around it: the notices to show, whether the session runs on the System
// OpenSSH engine, and the resolved request for the sign-in offers (null for a local shell).
export interface SshSessionRequest {
  args: Record<string, unknown>;
  notices: string[];
  openSsh: boolean;
  request: ConnectRequest | null;
}

function nullIfEmpty(v: string | null | undefined): string | null {
  return v === undefined || v === null || v === "" ? null : v;
}

// One connect's request to the core for an SSH host or a local shell, or the error text that
// stops it before anything is sent.
export function sshSessionRequest(
  target: SshTarget,
  savedHosts: readonly SavedHost[],
  settings: Settings,
  local: boolean,
  platform: string = pagePlatform(),
): SshSessionRequest | { error: string } {
  let secrets = target.transientSecrets;
  if (!secrets && !local) {
    const found = vault.resolveHostCredentials(target.hostId, target.vaultKeyId);
    if (!found) return { error: VAULT_LOCKED_CONNECT };
    secrets = found;
  }
  let request: ConnectRequest | null = null;
  if (!local) {
    const known = target.savedHost && !savedHosts.some((h) => h.id === target.hostId);
    const r = resolveConnectRequest(
      { hostId: target.hostId, host: target.host, port: target.port, username: target.username, sshBackend: target.sshBackend, secrets },
      known ? [...savedHosts, target.savedHost!] : savedHosts,
      settings,
    );
    if ("error" in r) return r;
    request = r;
  }
  const x11 = settings.tunnelsPlus as { x11Display?: string } | undefined;
  const x11Display = target.x11 && isServiceEnabled(settings, "tunnels-plus") ? (x11?.x11Display ?? "").trim() || blankX11Display(platform) : null;
  const engine = request?.engine ?? (target.sshBackend === "openssh" ? "openssh" : "builtin");
  const persistentSession =
    !local && isServiceEnabled(settings, "persistent-sessions") && !target.startupCommand ? (target.persistentName ?? null) : null;
  const used = request?.secrets ?? secrets ?? {};
  const args = {
    host: target.host,
    port: target.port || DEFAULT_PORT,
    username: request?.username || target.username,
    password: nullIfEmpty(used.password),
    privateKey: nullIfEmpty(used.privateKey),
    keyPassphrase: nullIfEmpty(used.privateKeyPassphrase),
    defaultDir: nullIfEmpty(target.defaultDir),
    startupCommand: nullIfEmpty(target.startupCommand),
    backend: engine,
    x11Display,
    persistentSession,
    options: local ? null : (request?.options ?? null),
  };
  return { args, notices: request?.notices ?? [], openSsh: engine === "openssh" && !local, request };
}
