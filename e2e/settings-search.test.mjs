// The services and the settings search against the real core: the Services page's count and
// switches (read back from the state the core keeps), spelling folds in the search, a result
// of a switched-off service leading to its row, and Escape in the search field.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./peers/core.mjs";
import { closeSettings, settingsDialog, waitForStoredSettings } from "./peers/settings.mjs";

let app;
let page;

before(async () => {
  app = await startApp();
  page = app.page;
});

after(async () => {
  assert.equal(await app?.close(), 0);
});

// Waits until the core's state holds `want` for the service (the page writes it shortly after).
const waitForStored = async (id, want) =>
  (await waitForStoredSettings(app.core, (s) => s.services?.[id] === want, `${id} set to ${want}`)).services;

const dialog = () => settingsDialog(page);
const field = () => dialog().getByRole("combobox", { name: "Search settings" });
const row = (id) => page.locator(`[data-setting-id="service:${id}"]`);
const header = () => dialog().getByText(/^Optional features, off until you need them · \d+ on$/);

async function openServicesFromMenu() {
  await page.getByRole("button", { name: "More", exact: true }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  await row("ai-guard").waitFor();
}

const closeDialog = () => closeSettings(page);

// The matches for a query typed into an empty field.
async function resultsFor(query) {
  await field().fill("");
  await dialog().getByRole("navigation", { name: "Settings pages" }).waitFor();
  await field().fill(query);
  await dialog().getByRole("listbox", { name: "Matching settings" }).waitFor();
  return page.locator("[data-settings-result]").evaluateAll((els) => els.map((e) => e.dataset.settingsResult));
}

test("a first start counts one service on; Serial and Telnet is stored on, then off", async () => {
  await openServicesFromMenu();
  assert.equal(await header().textContent(), "Optional features, off until you need them · 1 on");
  const serial = row("serial-telnet").getByRole("switch", { name: "Serial and Telnet" });
  await serial.click();
  await header().filter({ hasText: "· 2 on" }).waitFor();
  assert.equal((await waitForStored("serial-telnet", true))["serial-telnet"], true);
  await serial.click();
  await header().filter({ hasText: "· 1 on" }).waitFor();
  assert.deepEqual(await waitForStored("serial-telnet", false), { "serial-telnet": false });
  await closeDialog();
});

test("colour and color find the same settings", async () => {
  await page.getByRole("button", { name: "Settings (Ctrl+,)", exact: true }).click();
  const colour = await resultsFor("colour");
  assert.ok(colour.includes("monochrome"), JSON.stringify(colour));
  assert.deepEqual(await resultsFor("color"), colour);
  await closeDialog();
});

test("a result of a switched-off service names it and leads to its row, open and focused", async () => {
  await page.getByRole("button", { name: "Settings (Ctrl+,)", exact: true }).click();
  await dialog().getByRole("button", { name: "Appearance", exact: true }).click();
  await resultsFor("x11");
  const first = page.locator("[data-settings-result]").first();
  assert.equal(await first.getAttribute("data-settings-result"), "x11-display");
  assert.match(await first.textContent(), /Turn on Advanced tunnels$/);
  await first.click();
  const target = row("tunnels-plus");
  await target.locator("ul").waitFor();
  await page.waitForFunction(() => {
    const el = document.querySelector('[data-setting-id="service:tunnels-plus"]');
    return el?.classList.contains("bg-hover") && el.contains(document.activeElement) && document.activeElement.getAttribute("role") === "switch";
  });
  assert.equal(await target.getByRole("button", { name: "Hide what Advanced tunnels adds" }).getAttribute("aria-expanded"), "true");
  // The query stays, so the matches keep the place of the page list.
  assert.equal(await field().inputValue(), "x11");
  await header().waitFor();
  await closeDialog();
});

test("Escape in the search field empties it first and closes the dialog second", async () => {
  await page.getByRole("button", { name: "Settings (Ctrl+,)", exact: true }).click();
  await resultsFor("bell");
  await field().press("Escape");
  await dialog().getByRole("navigation", { name: "Settings pages" }).waitFor();
  assert.equal(await field().inputValue(), "");
  assert.equal(await dialog().count(), 1);
  await field().press("Escape");
  await dialog().waitFor({ state: "detached" });
});
