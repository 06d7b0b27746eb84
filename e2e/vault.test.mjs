// The credential vault against the real core: a private session bus with gnome-keyring-daemon
// holds the device key of a vault without a master password, a real sshd takes the password
// that moved out of a state file, and a core with no session bus refuses to keep a secret.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { setMasterPassword } from "./peers/vault.mjs";

const HOST_NAME = "vault-host";
const MASTER = "correct horse battery staple";
let keyring;
let sshd;
let user;
let core;
let browser;
let page;

before(async () => {
  user = testUser();
  [keyring, sshd] = await Promise.all([startKeyring(), startSshd(PASSWORD_ONLY)]);
  core = await startCore({ args: ["--host", HOST_NAME], env: { ...keyring.env, SHELL: "/bin/sh", SSH_AUTH_SOCK: "" } });
  // An older version's state file: the host's password in plain text.
  saveHosts(core, [
    { id: "host-vault", name: HOST_NAME, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", password: user.password },
  ]);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await Promise.all([sshd?.stop(), keyring?.stop()]);
});

const stateFile = () => readFileSync(join(core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8");
const storage = () => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
const meta = async () => JSON.parse((await storage()).brastonel_vault_meta);

async function openVault() {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
}

test("a plain password of a state file moves into the keyring-protected vault and still signs in", async () => {
  const hostKey = page.getByRole("alertdialog", { name: "Trust this host?" });
  await hostKey.waitFor({ timeout: 20_000 });
  await hostKey.getByRole("button", { name: "Connect and remember" }).click();
  await page.locator('[data-pane-id][data-session-status="connected"]').waitFor({ timeout: 20_000 });
  assert.match(sshd.log(), new RegExp(`Accepted password for ${user.name}`));

  await waitFor(async () => !stateFile().includes(user.password), "the state file rewritten without the password", 15_000);
  assert.equal(JSON.parse(stateFile()).savedHosts[0].name, HOST_NAME);
  const stored = await storage();
  for (const [key, value] of Object.entries(stored)) assert.ok(!value.includes(user.password), `${key} holds the password`);
  const { mode, keyId } = await meta();
  assert.equal(mode, "keyring");
  assert.match(await keyring.items(keyId), /schema = com\.brastonel\.client\.VaultDeviceKey/);

  await openVault();
  const win = page.locator("[data-vault-window]");
  await win.getByText("Keyring · 1 item").waitFor({ timeout: 10_000 });
  await win.locator('[data-vault-entry="host-vault"]').click();
  await win.getByRole("button", { name: "Show password" }).click();
  await win.locator('[data-vault-value="Password"] [data-value]').getByText(user.password).waitFor();
});

test("a master password replaces the keyring key; after a reload a wrong one is refused and the right one unlocks", async () => {
  const win = page.locator("[data-vault-window]");
  const { keyId } = await meta();
  await setMasterPassword(win, MASTER);
  assert.equal((await meta()).mode, "encrypted");
  assert.equal(await keyring.items(keyId), "");

  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');
  await openVault();
  const unlock = page.locator("[data-vault-unlock]");
  await unlock.getByLabel("Master password").fill("not the password");
  await unlock.getByRole("button", { name: "Unlock" }).click();
  await unlock.getByText("Incorrect master password.").waitFor({ timeout: 60_000 });
  await unlock.getByLabel("Master password").fill(MASTER);
  await unlock.getByRole("button", { name: "Unlock" }).click();
  await page.locator("[data-vault-window]").getByText("Encrypted · 1 item").waitFor({ timeout: 60_000 });
});

test("a header edited to weaker key settings stays locked", async () => {
  await page.evaluate(() => {
    const m = JSON.parse(localStorage.getItem("brastonel_vault_meta"));
    m.kdf.m = 16_384;
    localStorage.setItem("brastonel_vault_meta", JSON.stringify(m));
  });
  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');
  await openVault();
  const unlock = page.locator("[data-vault-unlock]");
  await unlock.getByLabel("Master password").fill(MASTER);
  await unlock.getByRole("button", { name: "Unlock" }).click();
  await unlock.getByText("Incorrect master password.").waitFor({ timeout: 60_000 });
});

test("with no session bus a secret is refused and nothing is written", async () => {
  const bare = await startCore({ env: { DBUS_SESSION_BUS_ADDRESS: "" } });
  const p = await browser.context.newPage();
  try {
    // A fresh origin (another port), so this page's storage is its own.
    await openApp(p, bare.url);
    await p.getByRole("banner").getByRole("button", { name: "More" }).click();
    await p.getByRole("menuitem", { name: /^Vault/ }).click();
    const win = p.locator("[data-vault-window]");
    await win.getByText("Not encrypted · 0 items").waitFor();
    await win.getByRole("button", { name: "Add password" }).click();
    await win.getByLabel("Password", { exact: true }).fill("never-stored-secret");
    await win.locator('[data-vault-editor="password"]').getByRole("button", { name: "Add password" }).click();
    await win
      .getByText("Couldn’t save: There’s no desktop keyring on this computer to protect saved secrets. Set a master password to save them.")
      .waitFor({ timeout: 10_000 });
    // The way out the form offers: a master password, which needs no keyring.
    await win.getByRole("button", { name: "Set master password" }).first().click();
    await p.getByRole("button", { name: "Discard", exact: true }).click();
    await win.locator('[data-vault-section="master-password"]').waitFor();
    const stored = await p.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    assert.ok(!stored.includes("never-stored-secret"), stored);
    assert.equal(await p.evaluate(() => localStorage.getItem("brastonel_vault_secrets")), null);
  } finally {
    await p.close();
    await bare.stop();
  }
});
