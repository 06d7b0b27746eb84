// How the page names the vault's protection, in one place: the vault window, the title bar's
// hint, the master-password section, the host editor and the sidebar all say it so.
export interface ProtectionState {
  mode: "unencrypted" | "encrypted";
  isUnlocked: boolean;
  protectedByKeyring: boolean;
  // No master password and no desktop keyring: secrets are refused.
  keyringMissing?: boolean;
}

// "none": neither a master password nor a desktop keyring, so nothing secret can be saved. A
// vault that has saved nothing yet, on a computer with a keyring, is "keyring": its first
// secret goes under the keyring's key.
export type Protection = "encrypted" | "keyring" | "none";

export function protectionOf(s: ProtectionState): Protection {
  if (s.mode === "encrypted") return "encrypted";
  return s.protectedByKeyring || s.keyringMissing !== true ? "keyring" : "none";
}

// "Encrypted", "Keyring" or "Not encrypted".
export function protectionLabel(s: ProtectionState): string {
  const p = protectionOf(s);
  return p === "encrypted" ? "Encrypted" : p === "keyring" ? "Keyring" : "Not encrypted";
}

// The master-password status: "Unlocked", "Locked", "Keyring" or "No keyring"; also the title
// bar's hint for its "Vault" entry.
export function vaultStatusLabel(s: ProtectionState): string {
  const p = protectionOf(s);
  if (p === "encrypted") return s.isUnlocked ? "Unlocked" : "Locked";
  return p === "keyring" ? "Keyring" : "No keyring";
}

// The host editor's authentication header.
export function vaultHeaderLabel(s: ProtectionState): string {
  const p = protectionOf(s);
  if (p === "encrypted") return s.isUnlocked ? "Encrypted" : "Vault locked";
  return p === "keyring" ? "Keyring" : "No keyring";
}

// The sidebar's vault button: its name, the action beside it and the rail's short form.
export function vaultButtonWording(s: ProtectionState): { label: string; action: string; short: string } {
  const p = protectionOf(s);
  if (p === "encrypted") return s.isUnlocked ? { label: "Vault", action: "Unlocked", short: "Unlocked" } : { label: "Vault locked", action: "Unlock", short: "Locked" };
  if (p === "keyring") return { label: "Vault", action: "Keyring", short: "Keyring" };
  return { label: "Vault needs a master password", action: "Set up", short: "No keyring" };
}

export const KEYRING_SUMMARY =
  "Encrypted with AES-256-GCM under a key in the desktop keyring. Anyone using this computer account can open it; set a master password to make it need one.";

// Where no desktop keyring protects the vault and no master password is set.
export const NO_KEYRING_MESSAGE =
  "There’s no desktop keyring on this computer to protect saved secrets. Set a master password to save them.";

// Where API keys live when no master password is set: the vault is encrypted under the keyring's key.
export const KEYRING_API_KEYS_NOTE =
  "API keys are stored in your vault, encrypted under a key in the desktop keyring. Anyone using this computer account can use them; set a master password in the vault to make them need one.";

export const NO_KEYRING_SUMMARY =
  "Secrets can’t be saved until you set a master password: this computer has no desktop keyring to protect them.";

// What a form that takes a secret says of where it goes, without a master password.
export function secretStorageNote(s: ProtectionState): string | null {
  const p = protectionOf(s);
  return p === "encrypted" ? null : p === "keyring" ? KEYRING_SUMMARY : NO_KEYRING_SUMMARY;
}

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
      " is encrypted with AES-256-GCM under a key in the desktop keyring and stored in the app’s local storage. Anyone using this computer account can open it. Set a master password to make it need one."
    );
  return (
    CONTENTS +
    " can’t be saved until you set a master password: this computer has no desktop keyring to protect it. A master password encrypts it with AES-256-GCM."
  );
}

export const REMOVE_MASTER_TEXT =
  "Your saved credentials and API keys will be decrypted and then encrypted again under a key in the desktop keyring. They are not deleted.";
export const REMOVED_MASTER_TEXT =
  "Master password removed. Saved credentials and API keys are now encrypted under a key in the desktop keyring.";
