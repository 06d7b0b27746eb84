// The settings dialog against the real core: what "Reset to defaults" writes and keeps, the
// page it reopens on, the X server field's check and what it stores, and the mark a jump
// leaves on its setting. Stored values are read back from the core's state file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";

const SAVED = {
  uiFontSizePx: 18,
  uiFontSize: "xlarge",
  soundEnabled: false,
  services: { "serial-telnet": true, "tunnels-plus": true },
};

let core;
let browser;
let page;

before(async () => {
  core = await startCore();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.addInitScript((s) => {
    if (!localStorage.getItem("brastonel_app_settings")) localStorage.setItem("brastonel_app_settings", s);
  }, JSON.stringify(SAVED));
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  assert.equal(await core?.stop(), 0);
});

function storedSettings() {
  try {
    return JSON.parse(readFileSync(join(core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8")).settings ?? {};
  } catch {
    return {}; // not written yet, or being replaced
  }
}

// Waits until the core's state file holds settings for which `check` holds.
async function waitForStored(check, what) {
  const end = Date.now() + 10_000;
  let last;
  while (Date.now() < end) {
    last = storedSettings();
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the stored settings never showed ${what}: ${JSON.stringify(last)}`);
}

const dialog = () => page.getByRole("dialog", { name: "Settings" });
const pages = () => dialog().getByRole("navigation", { name: "Settings pages" });

async function openSettings() {
  await page.getByRole("button", { name: /^Settings/ }).click();
  await dialog().waitFor();
}

async function closeSettings() {
  await dialog().getByRole("button", { name: "Done" }).click();
  await dialog().waitFor({ state: "detached" });
}

async function showPage(name) {
  await pages().getByRole("button", { name }).click();
  await pages().locator(`button[aria-current="page"]`, { hasText: name }).waitFor();
}

test("Reset to defaults brings back 14 px text and the sound, and keeps the services", async () => {
  await page.waitForFunction(() => document.documentElement.style.fontSize === "18px");
  await openSettings();
  await dialog().getByRole("button", { name: "Reset to defaults" }).click();
  await page.waitForFunction(() => document.documentElement.style.fontSize === "14px");
  const stored = await waitForStored((s) => s.uiFontSizePx === 14, "14 px");
  assert.deepEqual(
    { font: stored.uiFontSize, sound: stored.soundEnabled, services: stored.services },
    { font: "normal", sound: true, services: SAVED.services },
  );
  await closeSettings();
});

test("the dialog reopens on the page it was left on", async () => {
  await openSettings();
  await showPage("Connections");
  await closeSettings();
  await openSettings();
  await pages().locator(`button[aria-current="page"]`, { hasText: "Connections" }).waitFor();
  await dialog().locator("[data-settings-content]").getByRole("heading", { name: "Connection", exact: true }).waitFor();
  await closeSettings();
});

test("the X server field refuses a text that is no display and stores :0 when left", async () => {
  await openSettings();
  await showPage("Connections");
  const field = dialog().locator("#settings-x11-display");
  const error = dialog().getByText("Use host:port (127.0.0.1:6000) or a display such as :0");
  await field.fill("display");
  await error.waitFor();
  assert.equal(await field.getAttribute("aria-invalid"), "true");
  await field.blur();
  await field.fill(":0");
  await error.waitFor({ state: "detached" });
  await field.blur();
  const stored = await waitForStored((s) => s.tunnelsPlus?.x11Display !== undefined, "a display");
  assert.equal(stored.tunnelsPlus.x11Display, ":0");
  await closeSettings();
});

test("a jump from the search marks its setting for two seconds and gives its control the keyboard", async () => {
  await openSettings();
  await dialog().getByRole("combobox", { name: "Search settings" }).fill("reduce motion");
  await page.keyboard.press("Enter");
  const marked = dialog().locator('[data-setting-id="reduced-motion"].settings-found');
  await marked.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.closest("[data-setting-id]")?.dataset.settingId), "reduced-motion");
  await marked.waitFor({ state: "detached" });
  assert.equal(await page.locator(".settings-found").count(), 0);
  await closeSettings();
});
