// The vault window's steps that several tests share.

// Sets a master password through the open vault window's Security page and waits until the
// vault has re-encrypted everything under it.
export async function setMasterPassword(win, password) {
  await win.getByRole("button", { name: "Security" }).click();
  await win.getByRole("button", { name: "Set master password" }).click();
  await win.getByLabel("Master password", { exact: true }).fill(password);
  await win.getByLabel("Confirm password").fill(password);
  await win.locator('[data-vault-form="setup"]').getByRole("button", { name: "Set master password" }).click();
  await win.getByText("Master password set. Saved credentials and API keys are now encrypted with AES-256-GCM.").waitFor({ timeout: 60_000 });
}
