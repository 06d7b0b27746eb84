// The command palette and the keyboard shortcuts against the real core with a real bash: keys
// inside and outside a terminal, ranking and running entries, handing the keyboard back, and
// rebinding keys on the settings page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { focusedPane, openLocalShell, run, waitFor, waitForScreen } from "./peers/terminal.mjs";
import { settingsDialog, closeSettings, waitForStoredSettings } from "./peers/settings.mjs";

let app;
let page;

before(async () => {
  app = await openLocalShell({ viewport: { width: 1200, height: 760 } });
  page = app.page;
});

after(async () => {
  await app?.close();
});

const palette = () => page.getByRole("dialog", { name: "Command palette" });
const field = () => palette().getByRole("combobox");
const option = (id) => palette().locator(`[data-command-id="${id}"]`);
const moreButton = () => page.getByRole("banner").getByRole("button", { name: "More" });
const terminalFocused = async () => (await focusedPane(page)) !== null;

test("Ctrl+K reaches the program in a terminal; Ctrl+Shift+P opens the palette there, Escape hands the keyboard back", async () => {
  await run(page, "cat -v | sed 's/^/got:/'");
  await page.keyboard.press("Control+K");
  // Ctrl+J ends the line as a newline, which the tty passes as it is.
  await page.keyboard.press("Control+J");
  await waitForScreen(page, /^got:\^K$/m);
  assert.equal(await palette().count(), 0);
  await page.keyboard.press("Control+C");
  await waitForScreen(page, /\^C\n[^\n]*[$#]$/m);

  await page.keyboard.press("Control+Shift+P");
  await waitFor(() => page.evaluate(() => document.activeElement?.getAttribute("role") === "combobox"), "the palette's field has the keyboard");
  await field().fill("xyz");
  await page.keyboard.press("Escape");
  assert.equal(await field().inputValue(), "");
  assert.equal(await palette().count(), 1);
  await page.keyboard.press("Escape");
  await palette().waitFor({ state: "detached" });
  await waitFor(terminalFocused, "the terminal has the keyboard again");
});

test("outside a terminal Ctrl+K opens the palette; stac marks Stacked, Enter applies it, which then says Current", async () => {
  await moreButton().focus();
  await page.keyboard.press("Control+K");
  await field().waitFor();
  await field().pressSequentially("stac");
  const stacked = option("layout-split-v");
  await waitFor(async () => (await palette().getByRole("option").first().getAttribute("data-command-id")) === "layout-split-v", "Stacked first");
  assert.equal(await stacked.locator("mark").allTextContents().then((t) => t.join("")), "Stac");
  assert.equal(await stacked.getAttribute("aria-selected"), "true");
  await page.keyboard.press("Enter");
  await palette().waitFor({ state: "detached" });
  await page.waitForSelector('main[data-layout-mode="tiling"]');
  assert.equal(await page.getByRole("radio", { name: "Stacked" }).getAttribute("aria-checked"), "true");

  await page.getByRole("button", { name: /^Search hosts and commands \(Ctrl\+Shift\+P\)$/ }).click();
  await field().waitFor();
  assert.match(await option("layout-split-v").textContent(), /Current/);
  assert.doesNotMatch(await option("layout-split-h").textContent(), /Current/);
  await page.keyboard.press("Escape");
  await palette().waitFor({ state: "detached" });
});

test("an address with a user comes first as Connect to …, above every other match", async () => {
  await moreButton().click();
  await page.getByRole("menuitem", { name: /^All commands/ }).click();
  await field().waitFor();
  await field().fill("bob@db.example.org");
  const first = palette().getByRole("option").first();
  await waitFor(async () => (await first.getAttribute("data-command-id")) === "quick-connect-target", "the address first");
  assert.match(await first.textContent(), /^Connect to bob@db\.example\.org\s*Quick connect$/);
  assert.equal(await palette().getByRole("group").first().getAttribute("aria-label"), "Quick connect");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await palette().waitFor({ state: "detached" });
});

test("a held key runs a non-held action once: Ctrl+PageDown moves one workspace", async () => {
  for (let i = 0; i < 2; i++) {
    await page.getByRole("button", { name: "New workspace" }).click();
    await page.locator("#native-dialog-input").press("Enter");
    await page.locator("#native-dialog-input").waitFor({ state: "detached" });
  }
  const tabs = page.getByRole("tablist", { name: "Workspaces" }).getByRole("tab");
  await waitFor(async () => (await tabs.count()) === 3, "three workspaces");
  await tabs.first().click();
  const selected = () => tabs.evaluateAll((els) => els.findIndex((e) => e.getAttribute("aria-selected") === "true"));
  await waitFor(async () => (await selected()) === 0, "the first workspace shown");
  await page.keyboard.down("Control");
  await page.keyboard.down("PageDown");
  await page.keyboard.down("PageDown"); // an auto-repeat
  await page.keyboard.up("PageDown");
  await page.keyboard.up("Control");
  await waitFor(async () => (await selected()) === 1, "one workspace on");
  assert.equal(await selected(), 1);
  await tabs.first().click();
  await waitFor(async () => (await selected()) === 0, "back on the first workspace");
});

test("the settings page records keys: a rebound find key works and the old one stops; Shift+A is refused; Replace frees the other action", async () => {
  await page.locator(".xterm").click();
  await page.keyboard.press("Control+Comma");
  const dialog = settingsDialog(page);
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Keyboard shortcuts" }).click();
  const findRow = dialog.locator('[data-setting-id="shortcut:find"]');
  await findRow.getByRole("button", { name: "Change shortcut for Find in terminal" }).click();
  await findRow.getByRole("button", { name: /^Recording a shortcut for Find in terminal/ }).waitFor();
  await page.keyboard.press("Shift+A");
  await findRow.getByText("Shift+A: Use Ctrl or Alt with the key, or a function key").waitFor();
  await page.keyboard.press("Control+Alt+F");
  await waitForStoredSettings(app.core, (s) => s.shortcuts?.find === "Mod+Alt+F", "find on Ctrl+Alt+F");
  assert.deepEqual(await findRow.locator("kbd").allTextContents(), ["Ctrl", "Alt", "F"]);

  const reconnectRow = dialog.locator('[data-setting-id="shortcut:reconnect"]');
  await reconnectRow.getByRole("button", { name: "Change shortcut for Reconnect session" }).click();
  await page.keyboard.press("Control+Shift+P");
  await reconnectRow.getByText("Ctrl+Shift+P is used by Command palette").waitFor();
  await reconnectRow.getByRole("button", { name: "Replace" }).click();
  await waitForStoredSettings(
    app.core,
    (s) => s.shortcuts?.["command-palette"] === null && s.shortcuts?.reconnect === "Mod+Shift+P",
    "the palette's key given to reconnect",
  );
  await closeSettings(page);

  await page.locator(".xterm").click();
  await page.keyboard.press("Control+Shift+F");
  // Had the old key opened the find bar, the bar would hold the keyboard now.
  await run(page, "echo probe-$((40+2))");
  await waitForScreen(page, /^probe-42$/m);
  assert.equal(await page.getByLabel("Find").count(), 0);
  await page.keyboard.press("Control+Alt+F");
  await page.getByLabel("Find").waitFor();
});
