// Where the keyboard goes, against the real core with real local shells: a session tab renamed
// with Enter or left with Escape sends nothing to the shell, and choosing a tab puts the
// keyboard in the terminal now shown. The find bar is drawn opaque over the terminal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";

let core;
let browser;
let page;

before(async () => {
  core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ " } });
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await openApp(page, core.url);
  for (let i = 0; i < 3; i++) await page.getByRole("button", { name: "New local terminal" }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-pane-id] [data-terminal-pane] .xterm').length >= 3);
  await page.getByRole("radio", { name: "Tabs" }).click();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const strip = () => page.getByRole("tablist", { name: "Sessions" });
const tabIds = () => strip().locator("[data-tab-id]").evaluateAll((els) => els.map((e) => e.dataset.tabId));
const activeTab = () => strip().locator('[role="tab"][aria-selected="true"]');
const focusedPane = () => page.evaluate(() => document.activeElement?.closest("[data-pane-id]")?.dataset.paneId ?? null);
const paneText = (id) =>
  page.locator(`[data-pane-id="${id}"] .xterm-rows`).evaluate((el) =>
    Array.from(el.children).map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );

async function waitFor(fn, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${what} (last: ${JSON.stringify(last)})`);
}

// The keyboard is in the shown terminal: what is typed now runs there.
async function typesInto(id, marker) {
  await waitFor(async () => (await focusedPane()) === id, "keyboard in " + id);
  await page.keyboard.type(`echo ${marker}-$((40+2))`);
  await page.keyboard.press("Enter");
  await waitFor(async () => new RegExp(`^${marker}-42$`, "m").test(await paneText(id)), marker + " ran in " + id);
}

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
  await waitFor(async () => (await focusedPane()) === id, "keyboard back in the terminal");
  await page.keyboard.type("-more");
  await page.keyboard.press("Enter");
  await waitFor(async () => /^half-more$/m.test(await paneText(id)), "the completed line ran");
  assert.doesNotMatch(await paneText(id), /^half$/m, "the rename's Enter ran the half line");

  await activeTab().focus();
  await page.keyboard.press("F2");
  await field.fill("Other name");
  await field.press("Escape");
  await typesInto(id, "after-escape");
  assert.ok((await activeTab().textContent()).includes("Build box"), "Escape kept the name");
});

test("the keyboard follows the tab chosen", async () => {
  const [, b] = await tabIds();
  await strip().locator(`[data-tab-id="${b}"]`).click();
  await typesInto(b, "chosen");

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
