// Cloud backup on a real core, tried as a new user would: a computer with a desktop keyring and
// saved hosts (one with a saved password) sets up with an e-mail, a new master password and the
// code from the test mailbox's code sink, saves and checks its Emergency Kit and backs up; the
// server holds sealed data only, the window's pages show the backup, and Back up now after an
// edit adds a version.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings, saveHosts } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { openCloudWindow, renameHost } from "./peers/windows.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";

const EMAIL = "ada@example.com";
const MASTER = "a long new master password";
const HOSTS = [
  { id: "h-web", name: "backup-web-host", host: "web.backup-test.example", port: 22, username: "deploy", authType: "password", password: "s3cret-backup-pass", tags: [] },
  { id: "h-db", name: "backup-db-host", host: "db.backup-test.example", port: 2222, username: "dba", tags: [] },
];
let mailbox, keyring, core, browser, files;
const kitFile = () => join(files, "Quenvel Emergency Kit.txt");

before(async () => {
  files = mkdtempSync(join(tmpdir(), "quenvel-cloud-backup-"));
  // The headless save dialog answers with this path.
  writeFileSync(join(files, "answers"), kitFile() + "\n");
  mailbox = await startMailbox();
  keyring = await startKeyring();
  core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "", QUENVEL_TEST_DIALOG_ANSWERS: join(files, "answers") } });
  saveHosts(core, HOSTS);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await keyring?.stop();
  await mailbox?.close();
  if (files) rmSync(files, { recursive: true, force: true });
});

const versions = () => mailbox.backup.slot(EMAIL)?.versions.map((v) => v.version) ?? [];

test("sets up with an e-mail, a new master password and the code, checks the kit and backs up", async () => {
  const page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty", services: { "cloud-backup": true }, cloudBackup: { mailboxUrl: mailbox.url } });
  await openApp(page, core.url);
  const win = await openCloudWindow(page);

  await win.getByLabel("Master password", { exact: true }).fill(MASTER);
  await win.getByLabel("Repeat password", { exact: true }).fill(MASTER);
  await win.getByRole("button", { name: "Set master password" }).click();
  await win.getByText("Set up with your email").waitFor();
  await win.getByLabel("Email", { exact: true }).fill(EMAIL);
  await win.getByRole("button", { name: "Send code" }).click();
  await win.getByText("Check your email").waitFor();
  await win.getByLabel("Code", { exact: true }).fill(mailbox.backup.code(EMAIL, "setup"));
  await win.getByRole("button", { name: "Continue" }).click();
  // The key derivation runs at the full settings in the page.
  await win.getByText("Your Emergency Kit").waitFor({ timeout: 60_000 });

  const words = await win.locator("[data-kit-phrase] li").evaluateAll((els) => els.map((e) => e.textContent.replace(/^\d+\. /, "")));
  assert.equal(words.length, 24);
  const secretKey = await win.locator("[data-kit-secret-key]").textContent();
  assert.match(secretKey, /^Q1(-[0-9A-HJKMNP-TV-Z]{5}){7}$/);
  await win.getByRole("button", { name: "Save as a text file" }).click();
  await win.getByText(`Saved to ${kitFile()}. Keep the file somewhere safe; it isn’t encrypted.`).waitFor();
  const kit = readFileSync(kitFile(), "utf8");
  assert.ok(kit.startsWith("QUENVEL EMERGENCY KIT - CLOUD BACKUP\n"));
  assert.ok(kit.includes("Secret Key:     " + secretKey + "\n"));
  assert.deepEqual(kit.match(/\d+\. (\S+)/g).map((cell) => cell.replace(/^\d+\. /, "")), words);
  await win.getByLabel("I’ve saved my Emergency Kit").check();
  await win.getByRole("button", { name: "Continue" }).click();
  for (const field of await win.getByLabel(/^Word \d+$/).all()) {
    const id = await field.getAttribute("id");
    const position = Number((await win.locator(`label[for="${id}"]`).textContent()).slice(5));
    await field.fill(words[position - 1]);
  }
  await win.getByRole("button", { name: "Finish and back up" }).click();
  await win.getByText("Your first backup is on the server.").waitFor({ timeout: 30_000 });
  assert.deepEqual(versions(), [1]);

  // The server holds the key file and sealed data: no host, password, phrase or Secret Key.
  const stored = mailbox.dump();
  for (const secret of ["backup-web-host", "web.backup-test.example", "s3cret-backup-pass", MASTER, secretKey, words.slice(0, 3).join(" ")]) {
    assert.ok(!stored.includes(secret), `the server holds ${secret}`);
  }

  await win.getByRole("button", { name: "Dismiss" }).click();
  assert.deepEqual(await win.getByRole("tab").allTextContents(), ["Overview", "Devices", "Backups", "Account"]);
  await win.getByText("What is included").waitFor();
  await win.getByRole("tab", { name: "Backups" }).click();
  await win.locator('[data-backup-version="1"]', { hasText: "Latest" }).waitFor();
  await win.getByRole("tab", { name: "Account" }).click();
  await win.getByText(EMAIL, { exact: true }).waitFor();
  await win.getByRole("button", { name: "Show" }).click();
  assert.equal(await win.locator("[data-kit-secret-key]").textContent(), secretKey);
  await page.getByRole("button", { name: "Done", exact: true }).last().click();
  await renameHost(page, "backup-db-host", "backup-db-renamed");
  const again = await openCloudWindow(page);
  await again.getByRole("button", { name: "Back up now" }).click();
  await waitFor(() => versions().length === 2, "a second backup version", 30_000);
  assert.deepEqual(versions(), [1, 2]);
  await page.close();
});
