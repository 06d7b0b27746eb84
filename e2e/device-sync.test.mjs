// Device sync between real cores, tried as a new user would: each device has its own data
// folders, its own browser profile and its own desktop keyring (so the vault holds the sync keys
// without a master password), and all of them meet on the test mailbox server on loopback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { openApp } from "./peers/core.mjs";
import { savedHostsOf, startComputer } from "./peers/computers.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { closeManager, openCloudWindow, openManager, renameHost } from "./peers/windows.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";

const run = promisify(execFile);
const HOSTS = [
  { id: "h-web", name: "sync-web-host", host: "web.sync-test.example", port: 22, username: "deploy", authType: "password", password: "s3cret-web-pass", tags: [] },
  { id: "h-db", name: "sync-db-host", host: "db.sync-test.example", port: 2222, username: "dba", authType: "key", privateKeyPath: "/home/me/.ssh/sync_test_key", tags: ["db"] },
];
let mailbox, files;
const devices = [];

async function device(name, hosts) {
  const d = await startComputer(name, { hosts, settings: { services: { "device-sync": true }, deviceSync: { mailboxUrl: mailbox.url } } });
  devices.push(d);
  return d;
}

const savedHosts = savedHostsOf;

// Sync stops reaching the mailbox (every request of the page to it fails), or reaches it again.
async function offline(d, on) {
  const all = mailbox.url + "**";
  if (on) await d.browser.context.route(all, (route) => route.abort());
  else await d.browser.context.unroute(all);
}

const lastSyncAt = (d) => d.page.evaluate(() => JSON.parse(localStorage.getItem("quenvel_device_sync_v1") ?? "{}").lastSyncAt ?? 0);

// Sync now in the open cloud window, and the end of a run that went through.
async function syncNow(d) {
  const before = await lastSyncAt(d);
  await d.page.locator("[data-cloud-sync]").getByRole("button", { name: "Sync now" }).click();
  await waitFor(async () => (await lastSyncAt(d)) > before, `a sync run on ${d.name}`, 30_000);
}

// Closes the cloud window (its own "Done" comes after a pairing panel's).
const done = (win) => win.getByRole("button", { name: "Done", exact: true }).last().click();
const dialog = (page, name) => page.getByRole("dialog", { name }).or(page.getByRole("alertdialog", { name }));

async function openVault(page) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const win = page.locator("[data-vault-window]");
  await win.waitFor();
  return win;
}

const vaultEntry = (win, name) => win.locator("[data-vault-entry]", { has: win.page().getByText(name, { exact: true }) });

// Adds a password item, or edits the username of the one named `name`, through the vault window.
async function savePassword(page, name, username) {
  const win = await openVault(page);
  if (await vaultEntry(win, name).count()) {
    await vaultEntry(win, name).click();
    await win.getByRole("button", { name: "Edit", exact: true }).click();
  } else {
    await win.getByRole("button", { name: "Add password" }).click();
    await win.getByLabel("Name", { exact: true }).fill(name);
    await win.getByLabel("Password", { exact: true }).fill("pw-of-" + name);
  }
  await win.getByLabel("Username", { exact: true }).fill(username);
  await win.locator('[data-vault-editor="password"] button[type="submit"]').click();
  await vaultEntry(win, name).filter({ hasText: username }).waitFor();
  await win.locator("[data-vault-editor]").waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await win.waitFor({ state: "detached" });
}

async function deleteHosts(page, names) {
  const manager = await openManager(page);
  for (const name of names) {
    await manager.locator(`[data-host-row="${name}"] button`).first().click();
    await manager.getByRole("button", { name: "Delete host" }).click();
    await dialog(page, "Delete host?").getByRole("button", { name: "Delete", exact: true }).click();
    await manager.locator(`[data-host-row="${name}"]`).waitFor({ state: "detached" });
  }
  await closeManager(page);
}

// Deleted records of the space's current epoch, as the server holds them.
function deletedOnServer(d) {
  return d.page.evaluate(() => JSON.parse(localStorage.getItem("quenvel_device_sync_v1")).spaceId).then((id) => {
    const s = mailbox.space(id);
    return [...s.records.values()].filter((r) => r.epoch === s.epoch && r.deleted).length;
  });
}

async function typeCode(win, code) {
  await win.locator("[data-pairing-input]").fill(code);
  await win.getByRole("button", { name: "Pair", exact: true }).click();
}

// The QR code as the page draws it, read back by a real decoder.
async function readQr(win) {
  const png = join(files, `qr-${Date.now()}.png`);
  await win.locator("[data-pairing-qr]").screenshot({ path: png });
  const { stdout } = await run("zbarimg", ["--quiet", "--raw", png]);
  return stdout.trim();
}

before(async () => {
  files = mkdtempSync(join(tmpdir(), "quenvel-device-sync-"));
  mailbox = await startMailbox();
});

after(async () => {
  for (const d of devices) {
    await d.stop();
  }
  await mailbox?.close();
  rmSync(files, { recursive: true, force: true });
});

test("A pairs B with a code and its QR code; B gets the hosts without secrets; edits on both conflict; deletions are held until Restore or Delete everywhere; A removes B", async () => {
  const a = await device("A", HOSTS);
  const b = await device("B");
  const c = await device("C");
  await savePassword(a.page, "deploy-db", "first-user");

  const winA = await openCloudWindow(a.page);
  await winA.getByRole("button", { name: "Start sync on this device" }).click();
  await winA.getByRole("button", { name: "Add a device" }).click();
  const code = (await winA.locator("[data-pairing-code]").innerText()).trim();
  assert.match(code, /^[0-9A-Z]{5}-[0-9A-Z]{5}-[0-9A-Z]{5}$/);
  assert.equal(await readQr(winA), `quenvel-pair:v2?k=device&c=${encodeURIComponent(code)}&m=${encodeURIComponent(mailbox.url)}`);

  // One wrong secret character: the offer's MAC does not verify.
  const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const last = code.at(-1);
  const wrong = code.slice(0, -1) + alphabet[(alphabet.indexOf(last) + 1) % alphabet.length];
  const winB = await openCloudWindow(b.page);
  await typeCode(winB, wrong);
  await winB.getByText("That code does not match. Check it and try again.").waitFor();
  await winB.getByRole("button", { name: "Cancel" }).click();

  await typeCode(winB, code.toLowerCase().replaceAll("-", " "));
  const sasB = (await winB.locator("[data-sas]").innerText({ timeout: 30_000 })).trim();
  const sasA = (await winA.locator("[data-sas]").innerText({ timeout: 30_000 })).trim();
  assert.match(sasA, /^\d{3} \d{3}$/);
  assert.equal(sasB, sasA);
  assert.match(await winB.locator("[data-pairing-preview]").innerText(), /^Sync space of .+ on the mailbox 127\.0\.0\.1:\d+\. Devices in it: /);

  // A third device with the same code finds the slot taken.
  const winC = await openCloudWindow(c.page);
  await typeCode(winC, code);
  await winC.getByText("Another device already used this code. Start again with a new code.").waitFor();

  await winA.getByRole("button", { name: "They match" }).click();
  await winA.getByText(/ is paired\.$/).waitFor({ timeout: 30_000 });
  await winB.getByRole("button", { name: "They match" }).click();
  await winB.getByText("This device is paired. Hosts, snippets and settings are syncing; the vault stays off until you turn it on under What to sync.").waitFor({ timeout: 30_000 });
  await winB.getByRole("button", { name: "Done", exact: true }).first().click();
  await winA.getByRole("button", { name: "Done", exact: true }).first().click();
  await winA.locator("[data-device]").nth(1).waitFor();

  await waitFor(async () => savedHosts(b).length === 2, "A's hosts saved on B", 30_000);
  const got = Object.fromEntries(savedHosts(b).map((h) => [h.id, h]));
  assert.equal(got["h-web"].name, "sync-web-host");
  assert.equal(got["h-web"].password, undefined);
  assert.equal(got["h-db"].privateKeyPath, undefined);
  assert.deepEqual(got["h-db"].tags, ["db"]);
  const include = await b.page.evaluate(() => JSON.parse(localStorage.getItem("brastonel_app_settings")).deviceSync.include);
  assert.equal(include.vault, false);
  await winB.locator("[data-vault-off]").waitFor();

  const server = mailbox.dump();
  for (const secret of ["sync-web-host", "web.sync-test.example", "s3cret-web-pass", "sync_test_key"]) assert.equal(server.includes(secret), false, secret);

  // Vault sync turned on on B pulls everything again, A's vault item too.
  await winB.getByRole("switch", { name: "Vault" }).click();
  await winB.locator("[data-vault-off]").waitFor({ state: "detached" });
  await syncNow(b);
  await done(winB);
  const vaultB = await openVault(b.page);
  await vaultEntry(vaultB, "deploy-db").waitFor({ timeout: 30_000 });
  await b.page.keyboard.press("Escape");
  await vaultB.waitFor({ state: "detached" });

  // Both change one vault item and one host before syncing; B's changes are the newer ones.
  await done(winA);
  await offline(a, true);
  await offline(b, true);
  await savePassword(a.page, "deploy-db", "user-from-a");
  await renameHost(a.page, "sync-db-host", "db-renamed-on-a");
  await savePassword(b.page, "deploy-db", "user-from-b");
  await renameHost(b.page, "sync-db-host", "db-renamed-on-b");
  await offline(a, false);
  await openCloudWindow(a.page);
  await syncNow(a);
  await offline(b, false);
  await openCloudWindow(b.page);
  await syncNow(b);
  const conflictRun = await lastSyncAt(b);
  const conflicts = winB.locator("[data-sync-section=conflicts]");
  await conflicts
    .locator("[data-conflict='Vault item “deploy-db”']", { hasText: "Kept the version from this device. The other version was saved as “deploy-db (conflict copy)” in the vault." })
    .waitFor();
  await conflicts.locator("[data-conflict='Host db-renamed-on-b']", { hasText: "Kept the version from this device." }).waitFor();
  // B sends the copy on a run of its own; then A's next run brings the newer edits and the copy.
  await waitFor(async () => (await lastSyncAt(b)) > conflictRun, "B's run after the conflict copy", 30_000);
  await done(winB);
  await syncNow(a);
  await waitFor(async () => savedHosts(a).some((h) => h.name === "db-renamed-on-b"), "B's host name on A", 30_000);
  await done(winA);
  const vaultA = await openVault(a.page);
  await vaultEntry(vaultA, "deploy-db").filter({ hasText: "user-from-b" }).waitFor();
  await vaultEntry(vaultA, "deploy-db (conflict copy)").filter({ hasText: "user-from-a" }).waitFor();
  await a.page.keyboard.press("Escape");
  await vaultA.waitFor({ state: "detached" });

  // B starts again with an empty host list: the deletions are held, and Restore brings the hosts back.
  await offline(b, true);
  await deleteHosts(b.page, ["sync-web-host", "db-renamed-on-b"]);
  await waitFor(async () => savedHosts(b).length === 0, "B's hosts deleted on its disk", 30_000);
  await offline(b, false);
  // The restore offer at start is the backups' own subject: marked as made, so only sync asks here.
  await b.page.evaluate(() => localStorage.setItem("brastonel_restore_offered", JSON.stringify(["sync-after-empty-start"])));
  await openApp(b.page, b.core.url);
  const missing = dialog(b.page, "Missing on this device");
  await missing
    .getByText("2 hosts and 1 vault entry are missing on this device. Restore them from your synced devices, or delete them everywhere? Until you choose, nothing is deleted on your other devices.")
    .waitFor({ timeout: 30_000 });
  assert.equal(savedHosts(a).length, 2);
  assert.equal(await deletedOnServer(a), 0);
  await missing.getByRole("button", { name: "Restore" }).click();
  await dialog(b.page, "Restored").getByText("Added 2 hosts, 1 vault entry from your synced devices.").waitFor({ timeout: 30_000 });
  await b.page.getByRole("button", { name: "OK" }).click();
  await waitFor(async () => savedHosts(b).length === 2, "B's hosts restored", 30_000);

  // A removes B: B learns it on its next run, forgets its keys and keeps its hosts.
  await openCloudWindow(a.page, "Devices");
  await winA.locator("[data-device]").nth(1).getByRole("button", { name: "Remove" }).click();
  await a.page.getByRole("button", { name: "Remove", exact: true }).last().click();
  await waitFor(async () => (await winA.locator("[data-device]").count()) === 1, "B gone from A's list", 30_000);
  await openCloudWindow(b.page);
  await winB.getByRole("button", { name: "Sync now" }).click();
  await winB.getByText("This device was removed from sync on another device. Its data stays here.").waitFor({ timeout: 30_000 });
  assert.equal(savedHosts(b).length, 2);
  assert.equal(await b.page.evaluate(() => localStorage.getItem("quenvel_device_sync_v1")), null);

  // A deletes every host: held until A chooses to delete them everywhere.
  await done(winA);
  await offline(a, true);
  await deleteHosts(a.page, ["sync-web-host", "db-renamed-on-b"]);
  await offline(a, false);
  await openCloudWindow(a.page);
  await syncNow(a);
  assert.equal(await deletedOnServer(a), 0);
  const missingA = dialog(a.page, "Missing on this device");
  await missingA.getByRole("button", { name: "Delete everywhere" }).click();
  const sure = dialog(a.page, "Delete everywhere?");
  await sure.getByText("2 hosts and 1 vault entry will be deleted on all your synced devices.").waitFor();
  await sure.getByRole("button", { name: "Delete everywhere" }).click();
  await waitFor(async () => (await deletedOnServer(a)) === 3, "the deletions on the server", 30_000);
  assert.equal(savedHosts(b).length, 2);
});
