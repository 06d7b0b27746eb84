// The frame's labels and popups against the real core with real local shells, as a new user
// meets them: the layout switcher names the layout on screen, a session tab keeps its name
// while the server's long title gives way, and a popup closes on Escape and on a press outside
// that does nothing else.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { openTerminals, run, waitFor } from "./peers/terminal.mjs";

let core;
let browser;
let page;

before(async () => {
  core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ " } });
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const checkedLayout = () => page.getByRole("banner").getByRole("radio", { checked: true }).getAttribute("title");
const sessionTabs = () => page.locator('[role="tab"][data-tab-id]').count();

test("the layout switcher names the layout on screen as panes open", async () => {
  await openTerminals(page, 1);
  assert.equal(await checkedLayout(), "Single pane");
  await openTerminals(page, 1);
  assert.equal(await checkedLayout(), "Side by side");
  await openTerminals(page, 1);
  assert.equal(await checkedLayout(), "2×2 grid");
});

test("a session tab keeps its name readable and shortens the server's title first", async () => {
  await page.getByRole("radio", { name: "Tabs" }).click();
  await page.locator('[role="tab"][data-tab-id][aria-selected="true"]').waitFor();
  await page.locator("[data-pane-id]:visible .xterm").click();
  await run(page, "printf '\\033]0;%s\\007' 'a very long title that the running program set for itself'");
  const tab = page.locator('[role="tab"][data-tab-id][aria-selected="true"]');
  await tab.getByText("a very long title", { exact: false }).waitFor();
  const parts = await tab.evaluate((el) =>
    Array.from(el.querySelectorAll("span.truncate")).map((s) => ({ text: s.textContent, cut: s.scrollWidth > s.clientWidth })),
  );
  assert.deepEqual(
    parts.map((p) => p.cut),
    [false, true],
    JSON.stringify(parts),
  );
});

test("the AI assistants popup closes on Escape, and a press outside closes it without acting", async () => {
  const folder = join(core.home, "webshop");
  mkdirSync(join(folder, ".claude"), { recursive: true });
  await page.getByRole("button", { name: "Open local folder" }).first().click();
  await page.locator("#native-dialog-input").fill(folder);
  await page.keyboard.press("Enter");
  const assistants = page.locator("[data-pane-id]:visible").getByRole("button", { name: "AI assistants" });
  await assistants.waitFor({ timeout: 15_000 });
  const popup = page.getByRole("dialog", { name: "AI assistants" });

  await assistants.click();
  await popup.waitFor();
  await page.keyboard.press("Escape");
  await popup.waitFor({ state: "detached" });

  const before = await sessionTabs();
  await assistants.click();
  await popup.waitFor();
  const localTerminal = page.getByRole("button", { name: "Local terminal" }).first();
  await localTerminal.click();
  await popup.waitFor({ state: "detached" });
  // The press only closed the popup; the next one acts.
  assert.equal(await sessionTabs(), before);
  await localTerminal.click();
  await waitFor(async () => (await sessionTabs()) === before + 1, "the second press opened a terminal");
});
