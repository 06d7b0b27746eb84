// Cloud backup on a real core, tried as a new user would: a computer with a desktop keyring and
// saved hosts (one with a saved password) sets up with an e-mail, a new master password and the
// code from the test mailbox's code sink, saves and checks its Emergency Kit and backs up; the
// server holds sealed data only, the window's pages show the backup, and Back up now after an
// edit adds a version. A fresh computer then signs in with the e-mail, the code and the kit,
// refusing a wrong Secret Key, and its restored host signs in to a real sshd with the password
// that came back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings, saveHosts } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { openCloudWindow, renameHost } from "./peers/windows.mjs";
import { readKit, signInToRestore as signInWith, typeKitWords } from "./peers/cloudFlows.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";

const EMAIL = "ada@example.com";
const MASTER = "a long new master password";
const HOSTS = [
  { id: "h-web", name: "backup-web-host", host: "web.backup-test.example", port: 22, username: "deploy", authType: "password", password: "s3cret-backup-pass", tags: [] },
  { id: "h-db", name: "backup-db-host", host: "db.backup-test.example", port: 2222, username: "dba", tags: [] },
];
const SSH_HOST = "backup-ssh-host";
let mailbox, keyring, core, fresh, sshd, user, browser, files;
// The first computer's page stays open with its vault unlocked.
let firstPage;
// What the first computer's Emergency Kit holds.
const kit = { secretKey: "", words: [] };
const kitFile = () => join(files, "Quenvel Emergency Kit.txt");

before(async () => {
  user = testUser();
  files = mkdtempSync(join(tmpdir(), "quenvel-cloud-backup-"));
  // The headless save dialog answers with this path.
  writeFileSync(join(files, "answers"), kitFile() + "\n");
  [mailbox, keyring, sshd] = await Promise.all([startMailbox(), startKeyring(), startSshd(PASSWORD_ONLY)]);
  const env = { ...keyring.env, SSH_AUTH_SOCK: "" };
  [core, fresh] = await Promise.all([startCore({ env: { ...env, QUENVEL_TEST_DIALOG_ANSWERS: join(files, "answers") } }), startCore({ env })]);
  const sshHost = { id: "h-ssh", name: SSH_HOST, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", password: user.password, tags: [] };
  saveHosts(core, [...HOSTS, sshHost]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await Promise.all([core?.stop(), fresh?.stop()]);
  await Promise.all([keyring?.stop(), sshd?.stop(), mailbox?.close()]);
  if (files) rmSync(files, { recursive: true, force: true });
});

const accepted = () => (sshd.log().match(new RegExp(`Accepted password for ${user.name}`, "g")) ?? []).length;
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);

// A Secret Key of the same backup id with a valid check but another key: the typed text passes,
// only opening the backup can tell it is wrong.
const ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const LABELS = JSON.parse(readFileSync(new URL("../ui/src/sync/model/labels.json", import.meta.url), "utf8"));
function otherSecretKey(secretKey) {
  const [prefix, id] = secretKey.split("-");
  const key = randomBytes(16);
  const framed = Buffer.concat([LABELS.secretKeyCheck, prefix, id, key].flatMap((p) => {
    const b = Buffer.from(p);
    const n = Buffer.alloc(4);
    n.writeUInt32BE(b.length);
    return [n, b];
  }));
  const bytes = Buffer.concat([key, createHash("sha256").update(framed).digest().subarray(0, 3)]);
  let body = "";
  for (let at = 0; at < 150; at += 5) {
    let v = 0;
    for (let b = at; b < at + 5; b++) v = (v << 1) | ((bytes[b >> 3] >> (7 - (b & 7))) & 1);
    body += ALPHABET[v];
  }
  return [prefix, id, ...body.match(/.{5}/g)].join("-");
}

const signInToRestore = (page, options) => signInWith(page, mailbox, EMAIL, options);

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
  // This user only backs up; keeping computers in sync has a test of its own.
  await win.getByLabel("Keep my computers in sync").uncheck();
  await win.getByLabel("Email", { exact: true }).fill(EMAIL);
  await win.getByRole("button", { name: "Send code" }).click();
  await win.getByText("Check your email").waitFor();
  await win.getByLabel("Code", { exact: true }).fill(mailbox.backup.code(EMAIL, "setup"));
  await win.getByRole("button", { name: "Continue" }).click();
  // The key derivation runs at the full settings in the page.
  await win.getByText("Your Emergency Kit").waitFor({ timeout: 60_000 });

  const { words, secretKey } = await readKit(win);
  assert.equal(words.length, 24);
  assert.match(secretKey, /^Q1(-[0-9A-HJKMNP-TV-Z]{5}){7}$/);
  Object.assign(kit, { secretKey, words });
  await win.getByRole("button", { name: "Save as a text file" }).click();
  await win.getByText(`Saved to ${kitFile()}. Keep the file somewhere safe; it isn’t encrypted.`).waitFor();
  const saved = readFileSync(kitFile(), "utf8");
  assert.ok(saved.startsWith("QUENVEL EMERGENCY KIT - CLOUD BACKUP\n"));
  assert.ok(saved.includes("Secret Key:     " + secretKey + "\n"));
  assert.deepEqual(saved.match(/\d+\. (\S+)/g).map((cell) => cell.replace(/^\d+\. /, "")), words);
  await win.getByLabel("I’ve saved my Emergency Kit").check();
  await win.getByRole("button", { name: "Continue" }).click();
  await typeKitWords(win, words);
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
  firstPage = page;
});

test("a fresh computer signs in with the kit, refuses a wrong Secret Key and its host signs in with the restored password", async () => {
  const page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty" });
  await openApp(page, fresh.url);
  const win = await signInToRestore(page, { mailboxUrl: mailbox.url });

  await win.getByLabel("Master password", { exact: true }).fill(MASTER);
  await win.getByLabel("Secret Key", { exact: true }).fill(otherSecretKey(kit.secretKey));
  await win.getByRole("button", { name: "Open backup" }).click();
  await win.getByText("The master password or Secret Key is wrong.").waitFor({ timeout: 60_000 });
  assert.equal(((await stored(page, "brastonel_saved_hosts")) ?? []).length, 0);

  await win.getByLabel("Secret Key", { exact: true }).fill(kit.secretKey);
  await win.getByRole("button", { name: "Open backup" }).click();
  await win.getByText(/^Backup from /).waitFor({ timeout: 60_000 });
  await win.getByText("This computer’s vault gets the same master password, so the restored passwords and keys stay encrypted.").waitFor();
  await win.getByRole("button", { name: "Add missing", exact: true }).click();
  await win.getByText(/^Added 3 hosts, /).waitFor({ timeout: 30_000 });
  await win.getByText("This computer now backs up to your account.").waitFor();
  assert.deepEqual((await stored(page, "brastonel_saved_hosts")).map((h) => [h.name, h.password]).sort(), [
    ["backup-db-renamed", undefined],
    [SSH_HOST, undefined],
    ["backup-web-host", undefined],
  ].sort());
  await win.getByRole("button", { name: "Done" }).click();
  await win.waitFor({ state: "hidden" });

  // The restored host signs in with the password the vault got back; the host manager the
  // window was opened from is still open.
  const manager = page.locator("[data-host-manager]");
  await manager.locator(`[data-host-row="${SSH_HOST}"] button`).first().click();
  await manager.getByRole("button", { name: "Connect", exact: true }).click();
  const trust = page.getByRole("alertdialog", { name: "Trust this host?" });
  await trust.waitFor({ timeout: 20_000 });
  await trust.getByRole("button", { name: "Connect and remember" }).click();
  await page.locator('[data-pane-id][data-session-status="connected"]').waitFor({ timeout: 20_000 });
  assert.equal(accepted(), 1);
  await page.close();
});

test("the recovery phrase alone opens the backup, and the first computer reads Backed up", async () => {
  const page = await browser.context.newPage();
  await openApp(page, fresh.url);
  // The backup server typed last time is kept.
  const win = await signInToRestore(page);
  await win.getByRole("radio", { name: "Recovery phrase" }).click();
  await win.getByLabel("Recovery phrase", { exact: true }).fill(kit.words.join(" "));
  await win.getByRole("button", { name: "Open backup" }).click();
  await win.getByText(/^Backup from /).waitFor({ timeout: 30_000 });
  await page.close();

  const cloud = firstPage.locator("[data-sidebar-cloud]");
  await waitFor(async () => (await cloud.locator("span").first().textContent()) === "Backed up", "the first computer's cloud button reads Backed up", 20_000);
});
