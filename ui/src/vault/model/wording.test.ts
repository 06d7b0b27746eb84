import { describe, expect, it } from "vitest";
import {
  KEYRING_SUMMARY,
  NO_KEYRING_SUMMARY,
  protectionLabel,
  protectionOf,
  protectionText,
  secretStorageNote,
  vaultButtonWording,
  vaultHeaderLabel,
  vaultStatusLabel,
  type ProtectionState,
} from "./wording";

const plain: ProtectionState = { mode: "unencrypted", isUnlocked: true, protectedByKeyring: false };

describe("the vault's one wording", () => {
  it.each([
    // A vault that saved nothing yet on a computer with a keyring: its first secret goes there.
    ["fresh, keyring answers", plain, "keyring", "Keyring", "Keyring", "Keyring", "Vault", KEYRING_SUMMARY],
    ["keyring", { ...plain, protectedByKeyring: true }, "keyring", "Keyring", "Keyring", "Keyring", "Vault", KEYRING_SUMMARY],
    ["no keyring", { ...plain, keyringMissing: true }, "none", "Not encrypted", "No keyring", "No keyring", "Vault needs a master password", NO_KEYRING_SUMMARY],
    ["unlocked", { mode: "encrypted", isUnlocked: true, protectedByKeyring: false }, "encrypted", "Encrypted", "Unlocked", "Encrypted", "Vault", null],
    ["locked", { mode: "encrypted", isUnlocked: false, protectedByKeyring: false }, "encrypted", "Encrypted", "Locked", "Vault locked", "Vault locked", null],
  ] as const)("%s", (_, state, protection, label, status, header, button, note) => {
    expect(protectionOf(state)).toBe(protection);
    expect(protectionLabel(state)).toBe(label);
    expect(vaultStatusLabel(state)).toBe(status);
    expect(vaultHeaderLabel(state)).toBe(header);
    expect(vaultButtonWording(state).label).toBe(button);
    expect(secretStorageNote(state)).toBe(note);
  });

  it("never says a secret is stored in the clear", () => {
    for (const s of [plain, { ...plain, keyringMissing: true }, { ...plain, protectedByKeyring: true }])
      expect([protectionText(s), protectionLabel(s), vaultButtonWording(s).label, secretStorageNote(s)].join(" ")).not.toMatch(/stored unencrypted|Stored unencrypted/);
  });
});
