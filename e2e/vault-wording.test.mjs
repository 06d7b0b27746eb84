// What the page says of the vault's protection, against the real core: with a desktop keyring of
// the test's own (gnome-keyring on a private bus) every place says the secrets go under its key;
// without a bus the host form says before anything is typed that a secret needs a master
// password, and a host saved with one keeps the form, everything typed and the way out.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { setMasterPassword } from "./peers/vault.mjs";

const KEYRING_SUMMARY =
  "Encrypted with AES-256-GCM under a key in the desktop keyring. Anyone using this computer account can open it; set a master password to make it need one.";
const NO_KEYRING_SUMMARY = "Secrets can’t be saved until you set a master password: this computer has no desktop keyring to protect them.";
const REFUSED =
  "Couldn’t save the host: There’s no desktop keyring on this computer to protect saved secrets. Set a master password to save them.";
const FALSE_WORDS = ["Stored unencrypted on this device.", "Vault not encrypted", "stored unencrypted"];
const MASTER = "correct horse battery staple 42";

let keyring, browser;
before(async () => {
  keyring = await startKeyring();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await keyring?.stop();
});

async function openPage(core) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1300, height: 850 });
  await openApp(page, core.url);
  return page;
}

const manager = (page) => page.locator("[data-host-manager]");
const editor = (page) => page.locator("[data-host-editor]");

async function newHostForm(page) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Manage hosts" }).click();
  await manager(page).getByRole("button", { name: "Add host", exact: true }).first().click();
  await editor(page).getByLabel("Hostname").fill("db.example.org");
  await editor(page).getByLabel("Name (optional)").fill("db");
  await editor(page).getByLabel("Username").fill("deploy");
}

const bodyText = (page) => page.evaluate(() => document.body.innerText);

test("with a desktop keyring the host form, the sidebar and the vault window name the keyring", async () => {
  const core = await startCore({ env: keyring.env });
  const page = await openPage(core);
  try {
    await page.locator("[data-sidebar-vault]").getByText("Keyring").waitFor();
    await page.locator("[data-sidebar-vault]").click();
    const win = page.locator("[data-vault-window]");
    await win.getByText("Keyring · 0 items").waitFor();
    await win.getByRole("button", { name: "Security" }).click();
    await win.getByText(/is encrypted with AES-256-GCM under a key in the desktop keyring/).waitFor();
    assert.ok(!(await bodyText(page)).includes("stored unencrypted"));
    await page.keyboard.press("Escape");
    await win.waitFor({ state: "detached" });
    await newHostForm(page);
    await editor(page).getByText(KEYRING_SUMMARY).waitFor();
    await editor(page).locator("[data-vault-state]").getByText("Keyring").waitFor();
    const shown = await bodyText(page);
    for (const w of FALSE_WORDS) assert.ok(!shown.includes(w), w);
  } finally {
    await page.close();
    await core.stop();
  }
});

test("without a keyring a password for a new host keeps the form, offers a master password and saves after it", async () => {
  const core = await startCore({ env: { DBUS_SESSION_BUS_ADDRESS: "" } });
  const page = await openPage(core);
  try {
    await page.locator("[data-sidebar-vault]").getByText("Set up").waitFor();
    await newHostForm(page);
    // Said before anything secret is typed.
    await editor(page).getByText(NO_KEYRING_SUMMARY).waitFor();
    await editor(page).locator('input[type="password"][aria-label="Password"]').fill("typed-secret-1");
    await editor(page).getByRole("button", { name: "Add host" }).click();
    const refused = editor(page).getByText(REFUSED);
    await refused.waitFor();
    // Nothing is lost and nothing is stored.
    assert.equal(await editor(page).getByLabel("Hostname").inputValue(), "db.example.org");
    assert.equal(await editor(page).locator('input[type="password"][aria-label="Password"]').inputValue(), "typed-secret-1");
    assert.equal(await manager(page).locator('[data-host-row="db"]').count(), 0);
    const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    assert.ok(!stored.includes("typed-secret-1"));

    await refused.locator("xpath=ancestor::*[.//button][1]").getByRole("button", { name: "Set master password" }).click();
    const win = page.locator("[data-vault-window]");
    await win.waitFor();
    await setMasterPassword(win, MASTER);
    await page.keyboard.press("Escape");
    await win.waitFor({ state: "detached" });
    assert.equal(await editor(page).locator('input[type="password"][aria-label="Password"]').inputValue(), "typed-secret-1");
    await editor(page).getByRole("button", { name: "Add host" }).click();
    await manager(page).locator('[data-host-row="db"]').waitFor();
    const after = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    assert.ok(!after.includes("typed-secret-1"), "the password is kept encrypted");
  } finally {
    await page.close();
    await core.stop();
  }
});
