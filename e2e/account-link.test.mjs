// Signing in to sync with the backup account, on real cores as a new user would: A sets up a backup
// with "Keep my computers in sync"; C restores it and joins sync without a code; A removes C, so
// signing in is closed until A replaces the account keys; D restores before and after that. Every
// computer has its own core, browser profile and desktop keyring, and all meet on the test mailbox.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startComputer, savedHostsOf } from "./peers/computers.mjs";
import { readKit, signInToRestore, typeKitWords } from "./peers/cloudFlows.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { addHost, closeManager, openCloudWindow } from "./peers/windows.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";

const EMAIL = "grace@example.com";
const MASTER = "a long master password for the account";
const HOSTS = [{ id: "h-a", name: "link-web-host", host: "web.link-test.example", port: 22, username: "deploy", tags: [] }];
let mailbox, a, c, d;
const kits = [];

before(async () => {
  mailbox = await startMailbox();
  const settings = { services: { "cloud-backup": true }, cloudBackup: { mailboxUrl: mailbox.url }, deviceSync: { mailboxUrl: mailbox.url } };
  [a, c, d] = await Promise.all([startComputer("A", { hosts: HOSTS, settings }), startComputer("C"), startComputer("D")]);
});

after(async () => {
  await Promise.all([a, c, d].map((x) => x?.stop()));
  await mailbox?.close();
});

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);
const syncRecord = (x) => stored(x.page, "quenvel_device_sync_v1");
const space = async (x) => mailbox.space((await syncRecord(x))?.spaceId);
const cloudButton = (x) => x.page.locator("[data-sidebar-cloud]");
const done = (win) => win.getByRole("button", { name: "Done", exact: true }).last().click();

// Sync now in the open cloud window, and the end of a run that went through.
async function syncNow(x, win) {
  const before = (await syncRecord(x))?.lastSyncAt ?? 0;
  await win.getByRole("button", { name: "Sync now" }).click();
  await waitFor(async () => ((await syncRecord(x))?.lastSyncAt ?? 0) > before, `a sync run on ${x.name}`, 30_000);
}

// From the code step to the end of the kit check; answers the new kit.
async function codeAndKit(win) {
  await win.getByText("Check your email").waitFor();
  await win.getByLabel("Code", { exact: true }).fill(mailbox.backup.code(EMAIL, "setup"));
  await win.getByLabel("Master password", { exact: true }).fill(MASTER);
  await win.getByRole("button", { name: "Continue" }).click();
  await win.getByText(/^Your (new )?Emergency Kit$/).first().waitFor({ timeout: 60_000 });
  const kit = await readKit(win);
  await win.getByLabel("I’ve saved my Emergency Kit").check();
  await win.getByRole("button", { name: "Continue" }).click();
  await typeKitWords(win, kit.words);
  await win.getByRole("button", { name: "Finish and back up" }).click();
  kits.push(kit);
  return kit;
}

// Restores the latest backup with the kit, up to the preview.
async function openBackup(x, kit) {
  const win = await signInToRestore(x.page, mailbox, EMAIL, { mailboxUrl: mailbox.url });
  await win.getByLabel("Master password", { exact: true }).fill(MASTER);
  await win.getByLabel("Secret Key", { exact: true }).fill(kit.secretKey);
  await win.getByRole("button", { name: "Open backup" }).click();
  await win.getByText(/^Backup from /).waitFor({ timeout: 60_000 });
  return win;
}

// Signs in with "Keep this computer signed in" and the computer's name, and waits for the join.
async function restoreAndSignIn(x, kit, joined = "This computer is signed in: it syncs with your other device and backs up to your account.") {
  const win = await openBackup(x, kit);
  assert.equal(await win.getByLabel("Keep this computer signed in").isChecked(), true);
  await win.getByLabel("Name of this computer").fill("Computer " + x.name);
  await win.getByRole("button", { name: "Add missing and sign in" }).click();
  await win.getByText(joined).waitFor({ timeout: 60_000 });
  await done(win);
  await closeManager(x.page);
}

test("A backs up with Keep my computers in sync; C signs in with the backup alone and syncs", async () => {
  const win = await openCloudWindow(a.page);
  await win.getByLabel("Master password", { exact: true }).fill(MASTER);
  await win.getByLabel("Repeat password", { exact: true }).fill(MASTER);
  await win.getByRole("button", { name: "Set master password" }).click();
  await win.getByText("Set up with your email").waitFor();
  assert.equal(await win.getByLabel("Keep my computers in sync").isChecked(), true);
  await win.getByLabel("Email", { exact: true }).fill(EMAIL);
  await win.getByRole("button", { name: "Send code" }).click();
  await codeAndKit(win);
  await win.getByText("Your first backup is on the server.").waitFor({ timeout: 30_000 });
  await waitFor(async () => (await space(a))?.principals.size === 2, "A and its sign-in key in the sync space", 30_000);

  await restoreAndSignIn(c, kits[0]);
  assert.deepEqual(savedHostsOf(c).map((h) => h.name), ["link-web-host"]);

  await syncNow(a, win);
  await win.locator('[data-joined="Computer C"]').getByText(/^Computer C signed in with your email, /).waitFor();
  await win.getByRole("tab", { name: "Devices" }).click();
  await win.locator('[data-device="Computer C"]').getByText("signed in", { exact: true }).waitFor();
  await done(win);

  await addHost(a.page, { name: "link-new-host", host: "new.link-test.example" });
  const winC = await openCloudWindow(c.page);
  await waitFor(async () => {
    await syncNow(c, winC);
    return savedHostsOf(c).some((h) => h.name === "link-new-host");
  }, "A's new host on C", 60_000);
  await done(winC);
});

test("A removes C: the sign-in key goes, the key is replaced, and D restores without joining", async () => {
  const before = (await space(a)).epoch;
  // The server keeps the latest four: the newest number tells a new one.
  const versions = () => Math.max(...mailbox.backup.slot(EMAIL).versions.map((v) => v.version));
  const seen = versions();
  const win = await openCloudWindow(a.page, "Devices");
  await win.locator('[data-device="Computer C"]').getByRole("button", { name: "Remove" }).click();
  await a.page.getByRole("button", { name: "Remove", exact: true }).last().click();
  await win.locator('[data-device="Computer C"]').waitFor({ state: "detached", timeout: 30_000 });
  const after = await space(a);
  assert.ok(after.epoch > before, "a new epoch on the server");
  assert.equal([...after.principals.values()].filter((p) => p.revokedAt == null).length, 1, "only A stays");
  await done(win);
  await waitFor(async () => (await cloudButton(a).innerText()).includes("Replace account keys"), "A's cloud button reads Replace account keys", 30_000);
  // The link backs up by itself a little after its state changed.
  await waitFor(async () => versions() > seen, "a backup after the removal", 30_000);

  const winD = await openBackup(d, kits[0]);
  await winD
    .getByText("Your other devices sync, but signing in to that with your email is switched off until the account keys are replaced on a computer that syncs. This computer is restored and backs up; to sync it today, pair it with a code (Add a device on a device that syncs).")
    .waitFor();
  await winD.getByRole("button", { name: "Add missing", exact: true }).click();
  await winD.getByText("This computer now backs up to your account.").waitFor({ timeout: 30_000 });
  await done(winD);
  await closeManager(d.page);
  assert.equal(await syncRecord(d), null);

  // C learns it was removed on its next run and forgets the backup too.
  const winC = await openCloudWindow(c.page);
  await winC.getByRole("button", { name: "Sync now" }).click();
  await winC
    .getByText("This computer was removed from your account on another device, so it no longer syncs or backs up. Everything on it stays. To use the account here again, sign in to restore and sync.")
    .waitFor({ timeout: 30_000 });
  await done(winC);
});

test("A replaces the account keys: D signs in with the new kit; C opens neither the backup nor the space", async () => {
  const win = await openCloudWindow(a.page);
  await win.getByRole("button", { name: "Replace account keys" }).first().click();
  await win.getByText("Replace the account keys").first().waitFor();
  await win.getByRole("button", { name: "Send code" }).click();
  const kit = await codeAndKit(win);
  assert.notEqual(kit.secretKey, kits[0].secretKey);
  await win.getByText("Your backup is on the server.").waitFor({ timeout: 30_000 });
  await done(win);
  await waitFor(async () => !(await cloudButton(a).innerText()).includes("Replace account keys"), "A's cloud button no longer asks for new keys", 30_000);

  // D already backs up with the old keys it restored before; the sign-in is what counts here.
  await restoreAndSignIn(d, kit, /^This computer is signed in: it syncs with your other device( and backs up to your account)?\.$/);
  const members = [...(await space(d)).principals.values()].filter((p) => p.revokedAt == null);
  assert.equal(members.length, 3, "A, D and the new sign-in key");

  // C still holds the old kit and a removed principal. (The server allows five codes per address
  // in ten minutes, all of them used above, so this reads the server instead of a sixth sign-in.)
  const slot = mailbox.backup.slot(EMAIL);
  const latest = slot.versions.reduce((x, y) => (y.version > x.version ? y : x));
  const ref = (k) => k.secretKey.split("-").slice(0, 2).join("-");
  assert.equal(JSON.parse(latest.keys).password.secretKey, ref(kit));
  assert.notEqual(ref(kits[0]), ref(kit));
  const removed = [...(await space(a)).principals.values()].filter((p) => p.revokedAt != null);
  assert.equal(removed.length, 2, "C and the old sign-in key removed");
});
