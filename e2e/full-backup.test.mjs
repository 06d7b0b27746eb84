// The encrypted backup against the real core, tried as a new user would: "Back up everything"
// writes its file through the headless dialog answers, with nothing of the hosts or the vault
// readable in it; a second core in a fresh data folder restores it from the host manager's menu,
// a wrong password changing nothing, and the restored host signs in to a real sshd with the
// password that came back in the vault.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings } from "./peers/core.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { waitFor } from "./peers/terminal.mjs";

const HOST_NAME = "backup-target-host";
const BACKUP_PASSWORD = "a long backup password";
let user, files, keyring, sshd, first, second, browser;
const backupFile = () => join(files, "everything.quenvel-backup");
const dataDir = (core) => join(core.home, "data", "com.brastonel.client");
const accepted = () => (sshd.log().match(new RegExp(`Accepted password for ${user.name}`, "g")) ?? []).length;

// An older version's state file: the host's password in plain text, moved into the vault at start.
function writeState(core) {
  mkdirSync(dataDir(core), { recursive: true });
  const host = { id: "host-b", name: HOST_NAME, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", password: user.password, tags: [] };
  const snippets = [{ id: "snip-uptime", title: "How long up", launchCommand: "uptime-of-backup-test" }];
  writeFileSync(join(dataDir(core), "brastonel_state.json"), JSON.stringify({ version: 2, savedHosts: [host], snippets, lastSavedAt: 5, origin: core.origin }));
}

async function openPage(core) {
  const page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty" });
  await openApp(page, core.url);
  return page;
}

async function menu(page, item) {
  const manager = page.locator("[data-host-manager]");
  if (!(await manager.isVisible())) {
    await page.getByRole("banner").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Manage hosts" }).click();
    await manager.waitFor();
  }
  await manager.getByRole("button", { name: "Import and export" }).click();
  await page.getByRole("menu", { name: "Import and export" }).getByRole("menuitem", { name: item }).click();
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);

before(async () => {
  user = testUser();
  files = mkdtempSync(join(tmpdir(), "quenvel-full-backup-"));
  writeFileSync(join(files, "answers"), backupFile() + "\n");
  [keyring, sshd] = await Promise.all([startKeyring(), startSshd(PASSWORD_ONLY)]);
  const env = { ...keyring.env, SSH_AUTH_SOCK: "", QUENVEL_TEST_DIALOG_ANSWERS: join(files, "answers") };
  [first, second] = await Promise.all([startCore({ env }), startCore({ env })]);
  writeState(first);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([first?.stop(), second?.stop()]);
  await Promise.all([sshd?.stop(), keyring?.stop()]);
  rmSync(files, { recursive: true, force: true });
});

test("Back up everything writes one sealed file; a fresh data folder gets everything back from it", async () => {
  const page = await openPage(first);
  const state = () => readFileSync(join(dataDir(first), "brastonel_state.json"), "utf8");
  await waitFor(async () => !state().includes(user.password), "the password moved into the vault", 15_000);

  await menu(page, "Back up everything");
  const dialog = page.locator("[data-backup-dialog]");
  assert.deepEqual(await dialog.locator("[data-backup-summary] li").allInnerTexts(), ["1 host", "1 snippet", "Settings", "Vault: 1 host credential, 0 vault items, 0 API keys"]);
  await dialog.getByLabel("Backup password", { exact: true }).fill(BACKUP_PASSWORD);
  await dialog.getByLabel("Repeat password").fill(BACKUP_PASSWORD);
  await dialog.getByRole("button", { name: "Save backup" }).click();
  await dialog.getByText(`Backup saved to ${backupFile()}. Keep the password: it can’t be recovered.`).waitFor({ timeout: 60_000 });
  const text = readFileSync(backupFile(), "utf8");
  for (const clear of [HOST_NAME, user.name, user.password, "uptime-of-backup-test"]) assert.ok(!text.includes(clear), `the file shows ${clear}`);
  assert.deepEqual(Object.keys(JSON.parse(text)), ["format", "version", "createdAt", "kdf", "cipher", "data"]);
  await page.close();

  const fresh = await openPage(second);
  await menu(fresh, "Restore a backup");
  const restore = fresh.locator("[data-restore-backup]");
  const [chooser] = await Promise.all([fresh.waitForEvent("filechooser"), restore.getByRole("button", { name: "Choose file" }).click()]);
  await chooser.setFiles(backupFile());
  await restore.getByText(/^everything\.quenvel-backup · made /).waitFor();
  await restore.getByLabel("Backup password", { exact: true }).fill("not the backup password");
  await restore.getByRole("button", { name: "Open backup" }).click();
  await restore.getByText("The password is wrong, or the backup file is damaged.").waitFor({ timeout: 60_000 });
  assert.equal(((await stored(fresh, "brastonel_saved_hosts")) ?? []).length, 0);

  await restore.getByLabel("Backup password", { exact: true }).fill(BACKUP_PASSWORD);
  await restore.getByRole("button", { name: "Open backup" }).click();
  await restore.getByText("Adds 1 host, 1 snippet, 1 key or password and 0 API keys.").waitFor({ timeout: 60_000 });
  await restore.getByRole("button", { name: "Merge", exact: true }).click();
  await restore.getByText("Added 1 host and 1 snippet.").waitFor();
  assert.deepEqual((await stored(fresh, "brastonel_saved_hosts")).map((h) => [h.name, h.password]), [[HOST_NAME, undefined]]);
  assert.ok((await stored(fresh, "brastonel_snippets_v1")).some((s) => s.id === "snip-uptime"));
  await restore.getByRole("button", { name: "Done" }).click();

  // The restored host signs in with the password the vault got back.
  const manager = fresh.locator("[data-host-manager]");
  await manager.locator(`[data-host-row="${HOST_NAME}"] button`).first().click();
  await manager.getByRole("button", { name: "Connect", exact: true }).click();
  const trust = fresh.getByRole("alertdialog", { name: "Trust this host?" });
  await trust.waitFor({ timeout: 20_000 });
  await trust.getByRole("button", { name: "Connect and remember" }).click();
  await fresh.locator('[data-pane-id][data-session-status="connected"]').waitFor({ timeout: 20_000 });
  assert.equal(accepted(), 1);
});
