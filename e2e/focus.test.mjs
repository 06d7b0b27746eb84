// Where the keyboard goes, against the real core with a real sshd and real local shells: after
// the host-key and sign-in questions, a tab chosen or closed, a menu closed, a tab renamed (its
// Enter or Escape reaches no shell) and a minimised window restored, what the user types right
// away runs in the terminal now shown. The find bar is drawn opaque over the terminal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { focusedPane, openTerminals, paneIds, paneText, typesInto, waitFor } from "./peers/terminal.mjs";

const HOST_NAME = "pw-host";

let core;
let browser;
let page;
let sshd;
let user;

before(async () => {
  user = testUser();
  sshd = await startSshd(PASSWORD_ONLY);
  // The saved host opens at start, as `--host` asks; no agent and no default keys, so the
  // typed password signs in.
  core = await startCore({ args: ["--host", HOST_NAME], env: { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "" } });
  saveHosts(core, [
    { id: "host-pw", name: HOST_NAME, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin" },
  ]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

const strip = () => page.getByRole("tablist", { name: "Sessions" });
const tabIds = () => strip().locator("[data-tab-id]").evaluateAll((els) => els.map((e) => e.dataset.tabId));
const activeTab = () => strip().locator('[role="tab"][aria-selected="true"]');
const shownPane = async () => (await paneIds(page))[0];

test("after the host-key and sign-in questions close, the keyboard is in the new terminal", async () => {
  const hostKey = page.getByRole("alertdialog", { name: "Trust this host?" });
  await hostKey.waitFor({ timeout: 20_000 });
  await hostKey.getByRole("button", { name: "Connect and remember" }).click();
  const signIn = page.getByRole("alertdialog", { name: "Password required" });
  await signIn.waitFor({ timeout: 20_000 });
  await signIn.locator("input").fill(user.password);
  await signIn.getByRole("button", { name: "Continue" }).click();
  await page.locator('[data-pane-id][data-session-status="connected"] .xterm-screen').waitFor({ timeout: 20_000 });
  await typesInto(page, await shownPane(), "signed-in");

  // The local shells of the tests below, shown as tabs.
  await openTerminals(page, 3);
  await page.getByRole("radio", { name: "Tabs" }).click();
});

test("renaming a session tab: Enter renames and reaches no shell, Escape cancels", async () => {
  const id = await activeTab().getAttribute("data-tab-id");
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.type("echo half");
  await activeTab().dblclick();
  const field = page.getByRole("textbox", { name: "Session name" });
  await field.fill("Build box");
  await field.press("Enter");
  await waitFor(async () => (await activeTab().textContent()).includes("Build box"), "renamed");
  // The half-typed line is still waiting: the rest completes it.
  await waitFor(async () => (await focusedPane(page)) === id, "keyboard back in the terminal");
  await page.keyboard.type("-more");
  await page.keyboard.press("Enter");
  await waitFor(async () => /^half-more$/m.test(await paneText(page, id)), "the completed line ran");
  assert.doesNotMatch(await paneText(page, id), /^half$/m, "the rename's Enter ran the half line");

  await activeTab().focus();
  await page.keyboard.press("F2");
  await field.fill("Other name");
  await field.press("Escape");
  await typesInto(page, id, "after-escape");
  assert.ok((await activeTab().textContent()).includes("Build box"), "Escape kept the name");
});

test("the keyboard follows the tab chosen, and the tab shown after one is closed", async () => {
  const [, b] = await tabIds();
  await strip().locator(`[data-tab-id="${b}"]`).click();
  await typesInto(page, b, "chosen");

  // A local shell closes without a question; its neighbour is shown.
  await activeTab().getByRole("button", { name: /^Close tab/ }).click();
  await waitFor(async () => !(await tabIds()).includes(b), "the tab closed");
  await typesInto(page, await shownPane(), "after-close");
});

test("a menu closed with Escape gives the keyboard back to the terminal", async () => {
  const id = await shownPane();
  await page.locator(`[data-pane-id="${id}"]`).getByRole("button", { name: "More" }).click();
  await page.getByRole("menu").waitFor();
  await page.keyboard.press("Escape");
  await waitFor(async () => (await page.getByRole("menu").count()) === 0, "the menu closed");
  await typesInto(page, id, "after-menu");
});

test("the find bar is drawn opaque over the terminal", async () => {
  const id = await activeTab().getAttribute("data-tab-id");
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.press("Control+Shift+F");
  const bar = page.locator(`[data-find-bar="${id}"]`);
  await bar.waitFor();
  const alpha = await bar.evaluate((el) => {
    // The computed colour as the canvas resolves it, whatever colour space the style uses.
    const c = document.createElement("canvas").getContext("2d");
    c.fillStyle = getComputedStyle(el).backgroundColor;
    c.fillRect(0, 0, 1, 1);
    return c.getImageData(0, 0, 1, 1).data[3];
  });
  assert.equal(alpha, 255);
  await page.keyboard.press("Escape");
});

test("a minimised floating window restored takes the keyboard", async () => {
  await page.getByRole("radio", { name: "Free-floating windows" }).click();
  // The window in front, whose buttons no other window covers.
  const id = await page.$$eval("[data-pane-id]", (els) =>
    els.reduce((a, b) => (Number(getComputedStyle(b).zIndex) > Number(getComputedStyle(a).zIndex) ? b : a)).dataset.paneId,
  );
  await page.locator(`[data-pane-id="${id}"]`).getByRole("button", { name: /^Minimize/ }).click();
  await waitFor(async () => !(await paneIds(page)).includes(id), "the window minimised");
  await page.getByRole("toolbar", { name: "Minimized windows" }).getByRole("button").first().click();
  await waitFor(async () => (await paneIds(page)).includes(id), "the window restored");
  await typesInto(page, id, "restored");
});
