// How a saved host signs in: the summary its sign-in icon shows, the notice written when a
// connect starts without a needed credential, and the credentials a connect sends.

export type AuthType = "password" | "private_key" | "key_and_password" | "agent";

export interface HostSshAdvanced {
  identityId?: string;
  certificate?: string;
  [key: string]: unknown;
}

// The saved-host fields the sign-in rules read.
export interface SignInHost {
  id: string;
  name?: string;
  host?: string;
  username?: string;
  group?: string;
  authType?: AuthType | string;
  vaultKeyId?: string;
  privateKeyPath?: string;
  sshAdvanced?: HostSshAdvanced;
  [key: string]: unknown;
}

export interface Identity {
  id: string;
  name: string;
  username?: string;
  passwordItemId?: string;
  keyItemId?: string;
}

export interface IdentitySettings {
  identities?: Identity[];
  groupIdentities?: Record<string, string>;
}

// Which of the host's credentials exist: null when the vault is locked.
export interface CredentialPresence {
  password: boolean | null;
  key: boolean | null;
  vaultKeyName?: string | null;
  identityName?: string;
}

export interface SignInSummary {
  kind: "agent" | "keyAndPassword" | "key" | "password";
  missing: boolean;
  tooltip: string;
}

// What a connect actually sent.
export interface CredentialsUsed {
  key: boolean;
  keyFile: boolean;
  password: boolean;
}

export function usesKey(host: SignInHost): boolean {
  return host.authType === "private_key" || host.authType === "key_and_password";
}

export function usesPassword(host: SignInHost): boolean {
  return host.authType === "password" || host.authType === "key_and_password";
}

export function hostLabel(host: SignInHost): string {
  return host.name ? host.name : (host.host ?? "");
}

const NO_KEY_TOOLTIP = "No key saved: will try your SSH agent and default keys, then ask for a password";

// The key phrase, null when the key is missing.
function keyPhrase(host: SignInHost, p: CredentialPresence): string | null {
  if (p.identityName) return `the identity '${p.identityName}'`;
  if (host.vaultKeyId) return p.vaultKeyName ? `the vault key '${p.vaultKeyName}'` : "a vault key";
  if (p.key === true) return "the key saved for this host";
  const path = (host.privateKeyPath ?? "").trim();
  if (path) return `the key file ${path}`;
  if (p.key === null) return "a saved key (the vault is locked)";
  return null;
}

function passwordState(p: CredentialPresence): "ok" | "unknown" | "missing" {
  if (p.identityName || p.password === true) return "ok";
  if (p.password === null) return "unknown";
  return "missing";
}

export function signInSummary(host: SignInHost, presence: CredentialPresence): SignInSummary {
  if (host.authType === "agent")
    return { kind: "agent", missing: false, tooltip: "Signs in with your SSH agent (Pageant or the OpenSSH agent)" };
  if (host.authType === "key_and_password") {
    const key = keyPhrase(host, presence);
    if (key === null) return { kind: "keyAndPassword", missing: true, tooltip: NO_KEY_TOOLTIP };
    const pw = passwordState(presence);
    const tail = pw === "ok" ? "a saved password" : pw === "unknown" ? "a password" : "a password you’ll be asked for";
    return { kind: "keyAndPassword", missing: pw === "missing", tooltip: `Signs in with ${key} and ${tail}` };
  }
  if (host.authType === "private_key") {
    const key = keyPhrase(host, presence);
    if (key === null) return { kind: "key", missing: true, tooltip: NO_KEY_TOOLTIP };
    return { kind: "key", missing: false, tooltip: `Signs in with ${key}` };
  }
  const pw = passwordState(presence);
  if (pw === "missing")
    return {
      kind: "password",
      missing: true,
      tooltip: "No password saved: will try your SSH agent and default keys, then ask for one",
    };
  return {
    kind: "password",
    missing: false,
    tooltip: pw === "unknown" ? "Signs in with a password (the vault is locked)" : "Signs in with a saved password",
  };
}

export function missingCredentialNotice(label: string, authType: string | undefined, used: CredentialsUsed): string | null {
  const keyHost = authType === "private_key" || authType === "key_and_password";
  if (keyHost && !used.key && !used.keyFile)
    return `No key is saved for ${label}, so Quenvel will try your SSH agent and default keys, then ask for a password.`;
  if (authType === "password" && !used.password)
    return `No password is saved for ${label}, so Quenvel will try your SSH agent and default keys, then ask for one.`;
  if (authType === "key_and_password" && !used.password)
    return `No password is saved for ${label}; you’ll be asked for it if the server needs one.`;
  return null;
}

export function identityOf(host: SignInHost, settings: IdentitySettings): Identity | null {
  const identities = settings.identities ?? [];
  const id = host.sshAdvanced?.identityId;
  if (id) return identities.find((i) => i.id === id) ?? null;
  const group = host.group;
  const assigned = group !== undefined ? settings.groupIdentities?.[group] : undefined;
  if (assigned) return identities.find((i) => i.id === assigned) ?? null;
  return null;
}

export interface HostSecrets {
  password?: string;
  privateKey?: string;
  privateKeyPassphrase?: string;
}

export interface VaultItem {
  kind: string; // "password", "ssh_key", ...
  password?: string;
  privateKey?: string;
  passphrase?: string;
  certificate?: string;
}

// The vault operations the credentials need.
export interface CredentialVault {
  resolveHostCredentials(hostId: string, vaultKeyId?: string): HostSecrets | null;
  getItem(id: string): VaultItem | null;
  getSshKey(id: string): VaultItem | null;
}

export interface HostCredentials {
  username: string;
  secrets: HostSecrets;
  keyPath?: string;
  certificate?: string;
}

export function credentialsForHost(
  host: SignInHost,
  given: HostSecrets | null,
  advancedOn: boolean,
  vault: CredentialVault,
  settings: IdentitySettings,
): HostCredentials | null {
  const keyHost = usesKey(host);
  const secrets = given ?? vault.resolveHostCredentials(host.id, keyHost ? host.vaultKeyId : undefined);
  if (!secrets) return null;
  const out: HostCredentials = { username: host.username ?? "", secrets: { ...secrets } };
  if (keyHost && !(out.secrets.privateKey ?? "").trim() && (host.privateKeyPath ?? "").trim()) out.keyPath = host.privateKeyPath;
  if (!advancedOn) return out;
  if (keyHost && host.vaultKeyId) {
    const cert = vault.getSshKey(host.vaultKeyId)?.certificate;
    if (cert) out.certificate = cert;
  }
  const identity = identityOf(host, settings);
  if (identity) {
    const user = (identity.username ?? "").trim();
    if (user) out.username = user;
    const pw = identity.passwordItemId ? vault.getItem(identity.passwordItemId) : null;
    if (pw && pw.kind === "password") out.secrets.password = pw.password;
    const key = identity.keyItemId ? vault.getItem(identity.keyItemId) : null;
    if (key && key.kind === "ssh_key") {
      out.secrets.privateKey = key.privateKey;
      out.secrets.privateKeyPassphrase = key.passphrase;
      delete out.keyPath;
      out.certificate = key.certificate;
    }
  }
  const own = (host.sshAdvanced?.certificate ?? "").trim();
  if (own) out.certificate = own;
  return out;
}
