// A local shell opened in the page, and its screen read back. The browser runs with WebGL
// off unless asked, so the terminal draws with its fallback renderer, whose rows are readable
// text; with `webgl` it keeps Chromium's software WebGL and the terminal's GPU renderer.
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp, seedSettings } from "./core.mjs";

const NO_WEBGL = ["--disable-webgl", "--disable-3d-apis"];
const SOFTWARE_WEBGL = [];

// `settings` are the user's saved settings the page starts with.
export async function openLocalShell({ env = {}, viewport = { width: 1000, height: 700 }, webgl = false, settings } = {}) {
  const core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", ...env } });
  const browser = await launchBrowser({ args: webgl ? SOFTWARE_WEBGL : NO_WEBGL });
  const page = await browser.context.newPage();
  if (settings) await seedSettings(page, settings);
  await page.setViewportSize(viewport);
  await openApp(page, core.url);
  await page.getByRole("button", { name: "Open a local terminal" }).click();
  await page.waitForSelector('[data-session-status="connected"] .xterm-screen');
  await page.locator(".xterm").click();
  return {
    core,
    browser,
    page,
    async close() {
      await browser.close();
      await core.stop();
    },
  };
}

export function screenText(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll(".xterm-rows > div"))
      .map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd())
      .join("\n"),
  );
}

export async function waitForScreen(page, pattern, timeout = 10_000) {
  const end = Date.now() + timeout;
  let last = "";
  while (Date.now() < end) {
    last = await screenText(page);
    const m = pattern.exec(last);
    if (m) return m;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`screen never matched ${pattern}:\n${last}`);
}

// Runs a command line at the prompt.
export async function run(page, line) {
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}
