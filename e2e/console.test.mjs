// A user's first minutes in a browser tab on the real core, with real local shells: terminals
// opened, typed in, renamed, split and closed, while the page's console and its requests are
// watched. Nothing may go wrong there that the user cannot see.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { collectTroubles, openTerminals, paneIds, run, waitFor } from "./peers/terminal.mjs";

test("opening, typing in, renaming, splitting and closing terminals: no console error, no failed request", async (t) => {
  const core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ " } });
  t.after(() => core.stop());
  // With the browser's own (software) WebGL, as a user's browser draws the terminals.
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  const troubles = collectTroubles(page);
  await page.setViewportSize({ width: 1200, height: 760 });
  await openApp(page, core.url);

  await openTerminals(page, 2);
  await page.getByRole("radio", { name: "Tabs" }).click();
  const [first] = await paneIds(page);
  // The screen is drawn on a canvas here: what was typed shows in the files the shell makes.
  const typeIn = async (id, name) => {
    await page.locator(`[data-pane-id="${id}"] .xterm`).click();
    await run(page, `touch "$HOME/${name}"`);
    await waitFor(() => existsSync(join(core.home, name)), name + " made by the shell in " + id);
  };
  await typeIn(first, "typed-first");

  const strip = page.getByRole("tablist", { name: "Sessions" });
  const tab = strip.locator(`[data-tab-id="${first}"]`);
  await tab.dblclick();
  const field = page.getByRole("textbox", { name: "Session name" });
  await field.fill("Build box");
  await field.press("Enter");
  await waitFor(async () => (await tab.textContent()).includes("Build box"), "the tab renamed");

  await page.locator(`[data-pane-id="${first}"] .xterm`).click();
  await page.keyboard.press("Alt+Shift+Equal");
  // With no host and no project the split's local shell asks for its folder.
  await page.locator("#native-dialog-input").fill(core.home);
  await page.getByRole("dialog").getByRole("button", { name: "Open Project" }).click();
  const split = await waitFor(async () => (await paneIds(page)).find((id) => id !== first), "the split's new pane");
  await page.locator(`[data-pane-id="${split}"][data-session-status="connected"]`).waitFor();
  await typeIn(split, "typed-split");

  // One shell ends itself and is typed into once more; then every tab is closed from the strip.
  await run(page, "exit");
  await page.locator(`[data-pane-id="${split}"]:not([data-session-status="connected"])`).waitFor();
  await run(page, "echo into an ended shell");
  const sessions = page.locator("[data-session-status]");
  while ((await sessions.count()) > 0) {
    const before = await sessions.count();
    await strip.getByRole("button", { name: /^Close tab/ }).first().click();
    await waitFor(async () => (await sessions.count()) < before, "a tab closed");
  }
  // Without a desktop keyring (none here) the vault's one probe for it is refused, and the
  // browser logs that refusal as a failed load.
  const probe = troubles().filter((t) => t.endsWith("/ipc/get_vault_device_key")).length;
  let allowed = probe;
  const rest = troubles().filter((t) => {
    if (t.endsWith("/ipc/get_vault_device_key")) return false;
    if (allowed > 0 && t === "console error: Failed to load resource: the server responded with a status of 400 (Bad Request)") {
      allowed--;
      return false;
    }
    return true;
  });
  assert.ok(probe <= 1, "one keyring probe at most");
  assert.deepEqual(rest, []);
});
