// The page's one vault, created and installed on first use (the root asks for it at load), with
// the desktop keyring reached through the core.
import { invokeCommand } from "../../bridge/bridge";
import { CredentialVault, type DeviceKeyring, type VaultState } from "./credentialVault";
import { installVault } from "./vault";

export const coreKeyring: DeviceKeyring = {
  get: (keyId, create) => invokeCommand<string | null>("get_vault_device_key", { keyId, create }),
  remove: (keyId) => invokeCommand<void>("delete_vault_device_key", { keyId }),
};

// Whether the desktop keyring answers at all, asked once per page load with a lookup of a key
// that never exists: an empty vault has not needed the keyring yet, so its state cannot tell.
let keyringProbe: Promise<boolean> | null = null;
export function keyringAnswers(): Promise<boolean> {
  keyringProbe ??= coreKeyring.get("quenvel-keyring-probe", false).then(
    () => true,
    () => false,
  );
  return keyringProbe;
}

let vault: CredentialVault | null = null;

export function pageVault(): CredentialVault {
  if (!vault) {
    vault = new CredentialVault({ storage: localStorage, keyring: coreKeyring });
    installVault(vault);
  }
  return vault;
}

// Resolves once the vault has read its header (and asked the keyring when it needs to).
export function pageVaultReady(): Promise<void> {
  return pageVault().ready;
}

export function getVaultState(): VaultState {
  return pageVault().getVaultState();
}

// For view tests: a vault of the test's own in place of the page's.
export function replacePageVaultForTests(v: CredentialVault): void {
  vault = v;
  installVault(v);
}
