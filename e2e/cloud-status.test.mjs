// The cloud button of the hosts sidebar and of its rail against the real core and the test
// mailbox: what it says with device sync on, syncing and switched off, and that it opens the
// "Cloud sync and backup" window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp, seedSettings } from "./peers/core.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { closeSettings } from "./peers/settings.mjs";
import { startMailbox } from "../tests/peers/mailbox/server.mjs";

let mailbox, keyring, core, browser, page;

before(async () => {
  mailbox = await startMailbox();
  keyring = await startKeyring();
  core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "" } });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty", services: { "device-sync": true }, deviceSync: { mailboxUrl: mailbox.url } });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await keyring?.stop();
  await mailbox?.close();
});

const sidebarButton = () => page.locator("[data-host-sidebar] [data-sidebar-cloud]");
const railButton = () => page.locator("[data-sidebar-rail] [data-rail-cloud]");
const cloudWindow = () => page.locator("[data-cloud-sync]");

// The button's tooltip, visible text and the colours of its icon and hint.
const faceOf = (button) =>
  button.evaluate((b) => ({
    title: b.getAttribute("title"),
    label: b.getAttribute("aria-label"),
    text: b.innerText.replace(/\s+/g, " ").trim(),
    icon: b.querySelector("svg")?.getAttribute("class") ?? "",
    hint: b.querySelector("span.text-xs")?.getAttribute("class") ?? "",
  }));

// A sync may start again right after one ends (the background's next run), so a face is read
// whole, once it shows the state looked for.
async function faceWhen(button, shows, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const face = await faceOf(button);
    if (shows(face)) return face;
    if (Date.now() > end) assert.fail("the cloud button never showed the state looked for: " + JSON.stringify(face));
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function openAndClose(button) {
  await button.click();
  await cloudWindow().waitFor();
  await cloudWindow().getByRole("button", { name: "Done", exact: true }).last().click();
  await cloudWindow().waitFor({ state: "detached" });
}

const NOT_SET_UP = "Cloud sync and backup is not set up on this computer. Nothing leaves this computer until you set it up.";
const IN_SYNC = "Your devices are in sync. Last sync just now. There is no cloud backup yet.";
const SWITCHED_OFF = "Sync is set up on this computer but switched off. Nothing is backed up or synced until it is switched on again.";

test("device sync on and unpaired, then syncing: the sidebar's cloud button tells it and opens the window", async () => {
  await sidebarButton().and(page.getByRole("button", { name: "Cloud sync and backup: " + NOT_SET_UP, exact: true })).waitFor();
  const idle = await faceOf(sidebarButton());
  assert.equal(idle.text, "Cloud sync Set up");
  assert.equal(idle.title, NOT_SET_UP);
  assert.match(idle.icon, /\btext-muted\b/);
  assert.match(idle.hint, /\btext-subtle\b/);

  await sidebarButton().click();
  await cloudWindow().getByRole("button", { name: "Start sync on this device" }).click();
  const synced = await faceWhen(sidebarButton(), (f) => f.title === IN_SYNC && f.text === "In sync just now");
  assert.match(synced.icon, /\btext-success\b/);
  await cloudWindow().getByRole("button", { name: "Done", exact: true }).last().click();
  await cloudWindow().waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Hide sidebar" }).click();
  // A slow machine may take the clock past "just now" by here.
  await railButton().waitFor();
  await faceWhen(
    railButton(),
    (f) =>
      /^In sync · (just now|\d+ min ago)$/.test(f.label) &&
      /^Your devices are in sync\. Last sync (just now|\d+ min ago)\. There is no cloud backup yet\.$/.test(f.title),
  );
  await openAndClose(railButton());
});

test("device sync switched off with its space kept: both buttons read switched off and still open the window", async () => {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  await page.locator('[data-setting-id="service:device-sync"]').getByRole("switch", { name: "Sync between devices" }).click();
  await closeSettings(page);

  await railButton().and(page.getByRole("button", { name: "Cloud switched off · Turn on", exact: true })).waitFor();
  const rail = await faceOf(railButton());
  assert.equal(rail.title, SWITCHED_OFF);
  assert.match(rail.icon, /\btext-warning\b/);
  await openAndClose(railButton());

  await page.getByRole("button", { name: "Show sidebar" }).click();
  await sidebarButton().and(page.getByRole("button", { name: "Cloud sync and backup: " + SWITCHED_OFF, exact: true })).waitFor();
  const off = await faceOf(sidebarButton());
  assert.equal(off.text, "Cloud switched off Turn on");
  assert.match(off.hint, /\btext-warning\b/);
  await openAndClose(sidebarButton());
});
