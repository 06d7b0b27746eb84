// Device sync between real cores, tried as a new user would: each device has its own data
// folders, its own browser profile and its own desktop keyring (so the vault holds the sync keys
// without a master password), and all of them meet on the test mailbox server on loopback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startCore, launchBrowser, openApp, seedSettings, saveHosts } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";

const run = promisify(execFile);
const HOSTS = [
  { id: "h-web", name: "sync-web-host", host: "web.sync-test.example", port: 22, username: "deploy", authType: "password", password: "s3cret-web-pass", tags: [] },
  { id: "h-db", name: "sync-db-host", host: "db.sync-test.example", port: 2222, username: "dba", authType: "key", privateKeyPath: "/home/me/.ssh/sync_test_key", tags: ["db"] },
];
let mailbox, files;
const devices = [];

async function device(name, hosts) {
  const keyring = await startKeyring();
  const core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "" } });
  if (hosts) saveHosts(core, hosts);
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty", services: { "device-sync": true }, deviceSync: { mailboxUrl: mailbox.url } });
  await openApp(page, core.url);
  const d = { name, keyring, core, browser, page };
  devices.push(d);
  return d;
}

async function openCloudWindow(page) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Cloud sync and backup" }).click();
  const win = page.locator("[data-cloud-sync]");
  await win.waitFor();
  return win;
}

const stateFile = (d) => join(d.core.home, "data", "com.brastonel.client", "brastonel_state.json");
const savedHosts = (d) => {
  try {
    return JSON.parse(readFileSync(stateFile(d), "utf8")).savedHosts ?? [];
  } catch {
    return [];
  }
};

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
    await d.browser.close();
    await d.core.stop();
    await d.keyring.stop();
  }
  await mailbox?.close();
  rmSync(files, { recursive: true, force: true });
});

test("A pairs B with a code and its QR code; B gets the hosts without secrets; A removes B", async () => {
  const a = await device("A", HOSTS);
  const b = await device("B");
  const c = await device("C");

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

  // A removes B: B learns it on its next run, forgets its keys and keeps its hosts.
  await winA.getByRole("button", { name: "Done", exact: true }).first().click();
  await winA.locator("[data-device]").nth(1).waitFor();
  await winA.locator("[data-device]").nth(1).getByRole("button", { name: "Remove" }).click();
  await a.page.getByRole("button", { name: "Remove", exact: true }).last().click();
  await waitFor(async () => (await winA.locator("[data-device]").count()) === 1, "B gone from A's list", 30_000);
  await winB.getByRole("button", { name: "Sync now" }).click();
  await winB.getByText("This device was removed from sync on another device. Its data stays here.").waitFor({ timeout: 30_000 });
  assert.equal(savedHosts(b).length, 2);
  assert.equal(await b.page.evaluate(() => localStorage.getItem("quenvel_device_sync_v1")), null);
});
