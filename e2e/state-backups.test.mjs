// State backups against the real core, tried as a new user would: the saved hosts are backed up
// when the page starts (without their passwords), and replacing the host list from a backup in
// the host manager leaves a backup of the list it replaced.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { waitFor } from "./peers/terminal.mjs";

let keyring, core, browser, page;
const backups = () => join(core.home, "data", "com.brastonel.client", "backups");
const list = async () => {
  const r = await core.call("list_state_backups");
  assert.equal(r.status, 200);
  return r.body;
};

before(async () => {
  keyring = await startKeyring();
  core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "" } });
  saveHosts(core, [
    { id: "host-1", name: "alpha", host: "alpha.example", port: 22, username: "ann", authType: "password", password: "alpha-secret", tags: [] },
    { id: "host-2", name: "beta", host: "beta.example", port: 2222, username: "bob", authType: "agent", tags: [] },
  ]);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await keyring?.stop();
});

const manager = () => page.locator("[data-host-manager]");
const storedHosts = () => page.evaluate(() => JSON.parse(localStorage.getItem("brastonel_saved_hosts") ?? "[]"));

test("the saved hosts are backed up at start, listed with their names and without the password", async () => {
  const [first] = await list();
  assert.equal((await list()).length, 1);
  assert.deepEqual([first.source, first.hostCount, first.hostNames], ["startup", 2, ["alpha", "beta"]]);
  const text = readFileSync(join(backups(), first.name), "utf8");
  assert.ok(!text.includes("alpha-secret"));
  assert.deepEqual(JSON.parse(text).state.savedHosts.map((h) => h.name), ["alpha", "beta"]);
});

test("replacing all hosts from a backup first backs up the list it replaces", async () => {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Manage hosts" }).click();
  await manager().waitFor();
  // A host added since the start-up backup.
  await manager().getByRole("button", { name: "Add host", exact: true }).first().click();
  const editor = page.locator("[data-host-editor]");
  await editor.getByLabel("Hostname").fill("gamma.example");
  await editor.getByLabel("Name (optional)").fill("gamma");
  await editor.getByRole("button", { name: "Add host" }).click();
  await manager().locator('[data-host-row="gamma"]').waitFor();

  await manager().getByRole("button", { name: "Import and export" }).click();
  await page.getByRole("menuitem", { name: "Restore hosts from a backup…" }).click();
  const dialog = page.locator("[data-restore-hosts]");
  await dialog.locator("[data-backup]").first().click();
  await dialog.getByText("2 in the backup, 3 saved now").waitFor();
  await dialog.getByText("Not in the backup: 1 gamma").waitFor();
  await dialog.getByRole("radio", { name: "Replace all hosts" }).click();
  await dialog.getByRole("button", { name: "Replace all hosts" }).click();
  const question = page.getByRole("dialog", { name: "Replace all hosts?" });
  await question.getByText("Your saved hosts are replaced by the 2 in this backup. 1 not in the backup will be removed: The current list is backed up first.").waitFor();
  await question.getByRole("button", { name: "Replace all hosts" }).click();
  await dialog.getByText("Replaced the host list with 2 from the backup.").waitFor();

  assert.deepEqual((await storedHosts()).map((h) => h.name), ["alpha", "beta"]);
  const kept = (await list()).find((b) => b.source === "before-restore");
  assert.ok(kept, "a before-restore backup");
  assert.deepEqual(kept.hostNames, ["alpha", "beta", "gamma"]);
  // The replaced list is written on as the current state, and the page keeps running on it.
  await waitFor(async () => {
    const state = JSON.parse(readFileSync(join(core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8"));
    return state.savedHosts?.length === 2;
  }, "the state file holds the restored list", 15_000);
});
