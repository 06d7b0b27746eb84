// The settings dialog against the real core: what "Reset to defaults" writes and keeps, the
// page it reopens on, the X server field's check and what it stores, and the mark a jump
// leaves on its setting. Stored values are read back from the state the core keeps.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./peers/core.mjs";
import { closeSettings as close, settingsDialog, waitForStoredSettings } from "./peers/settings.mjs";

const SAVED = {
  uiFontSizePx: 18,
  uiFontSize: "xlarge",
  soundEnabled: false,
  services: { "serial-telnet": true, "tunnels-plus": true },
};

let app;
let core;
let page;

before(async () => {
  app = await startApp({ settings: SAVED });
  ({ core, page } = app);
});

after(async () => {
  assert.equal(await app?.close(), 0);
});

const dialog = () => settingsDialog(page);
const pages = () => dialog().getByRole("navigation", { name: "Settings pages" });

async function openSettings() {
  await page.getByRole("button", { name: /^Settings/ }).click();
  await dialog().waitFor();
}

const closeSettings = () => close(page);

async function showPage(name) {
  await pages().getByRole("button", { name }).click();
  await pages().locator(`button[aria-current="page"]`, { hasText: name }).waitFor();
}

test("Reset to defaults brings back 14 px text and the sound, and keeps the services", async () => {
  await page.waitForFunction(() => document.documentElement.style.fontSize === "18px");
  await openSettings();
  await dialog().getByRole("button", { name: "Reset to defaults" }).click();
  await page.waitForFunction(() => document.documentElement.style.fontSize === "14px");
  const stored = await waitForStoredSettings(core, (s) => s.uiFontSizePx === 14, "14 px");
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
  // A Linux desktop has its own X server: the hint names no Windows one.
  await dialog().getByText("Leave it empty to use this desktop’s own display, or enter another X server").waitFor();
  assert.equal(await dialog().getByText(/VcXsrv/).count(), 0);
  await field.fill("display");
  await error.waitFor();
  assert.equal(await field.getAttribute("aria-invalid"), "true");
  await field.blur();
  await field.fill(":0");
  await error.waitFor({ state: "detached" });
  await field.blur();
  const stored = await waitForStoredSettings(core, (s) => s.tunnelsPlus?.x11Display !== undefined, "a display");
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
