// The credential indicator of a saved host: how it signs in, read from the vault as it is now.
import type { Settings } from "../../shell/model/settings";
import { isServiceEnabled } from "../../shell/model/services";
import * as vault from "../../vault/store/vault";
import type { SavedHost } from "../model/normalise";
import { identityOf, signInSummary, type IdentitySettings, type SignInHost, type SignInSummary } from "../model/signIn";

export { signInSummary as describeHostCredentials };

export function hostCredentialSummary(host: SavedHost, settings: Settings): SignInSummary {
  const presence = vault.hostSecretPresence(host.id);
  const identity = isServiceEnabled(settings, "ssh-advanced")
    ? identityOf(host as SignInHost, (settings.sshAdvanced ?? {}) as IdentitySettings)
    : null;
  return signInSummary(host as SignInHost, {
    password: presence ? presence.password : null,
    key: presence ? presence.privateKey : null,
    vaultKeyName: host.vaultKeyId ? (vault.itemName(host.vaultKeyId) ?? null) : undefined,
    identityName: identity?.name,
  });
}
