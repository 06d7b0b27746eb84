// The services and the settings search against the real core: the Services page's count and
// switches (read back from the state the core keeps), spelling folds in the search, a result
// of a switched-off service leading to its row, and Escape in the search field.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./peers/core.mjs";

let app;
let page;

before(async () => {
  app = await startApp();
  page = app.page;
});

after(async () => {
  assert.equal(await app?.close(), 0);
});

async function storedServices() {
  const { status, body } = await app.core.call("load_app_state");
  assert.equal(status, 200);
  return body ? (JSON.parse(body).settings?.services ?? {}) : {};
}

// Waits until the core's state holds `want` for the service (the page writes it shortly
// after the change); gives up only as late as a page wait does.
async function waitForStored(id, want) {
  const giveUp = Date.now() + 30_000;
  for (;;) {
    const services = await storedServices();
    if (services[id] === want) return services;
    assert.ok(Date.now() < giveUp, `the stored services ${JSON.stringify(services)} never set ${id} to ${want}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const dialog = () => page.getByRole("dialog", { name: "Settings" });
const field = () => dialog().getByRole("combobox", { name: "Search settings" });
const row = (id) => page.locator(`[data-setting-id="service:${id}"]`);
const header = () => dialog().getByText(/^Optional features, off until you need them · \d+ on$/);

async function openServicesFromMenu() {
  await page.getByRole("button", { name: "More", exact: true }).click();
  await page.getByRole("menuitem", { name: "Services", exact: true }).click();
  await row("ai-guard").waitFor();
}

async function closeDialog() {
  await dialog().getByRole("button", { name: "Done" }).click();
  await dialog().waitFor({ state: "detached" });
}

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
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const colour = await resultsFor("colour");
  assert.ok(colour.includes("monochrome"), JSON.stringify(colour));
  assert.deepEqual(await resultsFor("color"), colour);
  await closeDialog();
});

test("a result of a switched-off service names it and leads to its row, open and focused", async () => {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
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
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await resultsFor("bell");
  await field().press("Escape");
  await dialog().getByRole("navigation", { name: "Settings pages" }).waitFor();
  assert.equal(await field().inputValue(), "");
  assert.equal(await dialog().count(), 1);
  await field().press("Escape");
  await dialog().waitFor({ state: "detached" });
});
