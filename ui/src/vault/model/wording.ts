// How the page names the vault's protection, in one place: the vault window, the title bar's
// hint, the master-password section (and later the host editor and sidebar) all say it so.
export interface ProtectionState {
  mode: "unencrypted" | "encrypted";
  isUnlocked: boolean;
  protectedByKeyring: boolean;
}

export type Protection = "encrypted" | "keyring" | "plain";

export function protectionOf(s: ProtectionState): Protection {
  if (s.mode === "encrypted") return "encrypted";
  return s.protectedByKeyring ? "keyring" : "plain";
}

// "Encrypted", "Keyring" or "Not encrypted".
export function protectionLabel(s: ProtectionState): string {
  const p = protectionOf(s);
  return p === "encrypted" ? "Encrypted" : p === "keyring" ? "Keyring" : "Not encrypted";
}

// The master-password status: "Unlocked", "Locked", "Keyring" or "Not encrypted"; also the
// title bar's hint for its "Vault" entry.
export function vaultStatusLabel(s: ProtectionState): string {
  const p = protectionOf(s);
  if (p === "encrypted") return s.isUnlocked ? "Unlocked" : "Locked";
  return p === "keyring" ? "Keyring" : "Not encrypted";
}

export const KEYRING_SUMMARY =
  "Encrypted with AES-256-GCM under a key kept in the desktop keyring. Anyone using this computer account can open it; set a master password to make it need one.";

// Where no desktop keyring protects the vault and no master password is set.
export const NO_KEYRING_MESSAGE =
  "There’s no desktop keyring on this computer to protect saved secrets. Set a master password to save them.";

// Where API keys live when no master password is set: the vault is encrypted under the keyring's key.
export const KEYRING_API_KEYS_NOTE =
  "API keys are stored in your vault, encrypted under a key in the desktop keyring. Anyone using this computer account can use them; set a master password in the vault to make them need one.";

export const PLAIN_WARNING = "Not encrypted. Anyone with access to this device can read it.";

const CONTENTS = "Everything in the vault (host passwords, SSH keys, passphrases, saved passwords and API keys)";

export function protectionText(s: ProtectionState): string {
  const p = protectionOf(s);
  if (p === "encrypted")
    return (
      CONTENTS +
      " is encrypted with AES-256-GCM (key derived from your master password with Argon2id, 64 MiB, 3 passes) and stored in the app’s local storage. Unlock the vault to use it."
    );
  if (p === "keyring")
    return (
      CONTENTS +
      " is encrypted with AES-256-GCM under a key kept in the desktop keyring and stored in the app’s local storage. Anyone using this computer account can open it. Set a master password to make it need one."
    );
  return (
    CONTENTS +
    " is stored unencrypted in the app’s local storage on this device. Set a master password to encrypt it with AES-256-GCM."
  );
}

export const REMOVE_MASTER_TEXT =
  "Your saved credentials and API keys will be decrypted and then encrypted again under a key in the desktop keyring. They are not deleted.";
export const REMOVED_MASTER_TEXT =
  "Master password removed. Saved credentials and API keys are now encrypted under a key in the desktop keyring.";
