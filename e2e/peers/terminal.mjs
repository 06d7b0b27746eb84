// A local shell opened in the page, and its screen read back. The browser runs with WebGL
// off unless asked, so the terminal draws with its fallback renderer, whose rows are readable
// text; with `webgl` it keeps Chromium's software WebGL and the terminal's GPU renderer.
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./core.mjs";

const NO_WEBGL = ["--disable-webgl", "--disable-3d-apis"];
const SOFTWARE_WEBGL = [];

// `settings` are the user's saved settings the page starts with, `hosts` their saved hosts.
// `prepare(page, core)` runs before the page opens; `bin` is another build of the core.
export async function openLocalShell({ bin, env = {}, viewport = { width: 1000, height: 700 }, webgl = false, settings, hosts, prepare } = {}) {
  const core = await startCore({ bin, env: { SHELL: "/bin/bash", PS1: "$ ", ...env } });
  if (hosts) saveHosts(core, hosts);
  const browser = await launchBrowser({ args: webgl ? SOFTWARE_WEBGL : NO_WEBGL });
  const page = await browser.context.newPage();
  if (settings) await seedSettings(page, settings);
  await prepare?.(page, core);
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

// Polls `fn` until it gives a truthy value, which it returns; fails naming `what`.
export async function waitFor(fn, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${what} (last: ${JSON.stringify(last)})`);
}

export const paneIds = (page) => page.$$eval("[data-pane-id]", (els) => els.map((e) => e.dataset.paneId));

// The session whose terminal holds the keyboard, or null (a button of its pane does not count).
export const focusedPane = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.closest(".xterm") ? (el.closest("[data-pane-id]")?.dataset.paneId ?? null) : null;
  });

export const paneText = (page, id) =>
  page.locator(`[data-pane-id="${id}"] .xterm-rows`).evaluate((el) =>
    Array.from(el.children).map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
  );

// Opens `n` more local terminals from the title bar and waits until their shells run.
export async function openTerminals(page, n) {
  const running = '[data-session-status="connected"] .xterm-screen';
  const before = await page.locator(running).count();
  for (let i = 0; i < n; i++) await page.getByRole("button", { name: "New local terminal" }).click();
  await page.waitForFunction(([sel, want]) => document.querySelectorAll(sel).length >= want, [running, before + n]);
}

// The keyboard is in the pane of `id`: what is typed now runs there.
export async function typesInto(page, id, marker) {
  await waitFor(async () => (await focusedPane(page)) === id, "keyboard in " + id);
  await run(page, `echo ${marker}-$((40+2))`);
  await waitFor(async () => new RegExp(`^${marker}-42$`, "m").test(await paneText(page, id)), marker + " ran in " + id);
}

// Notes in the console that are not the page's: the browser's own software GL driver on its
// performance, and the terminal library's when an idle-time task overran on a busy machine.
const NOT_THE_PAGES = [/^\[\.WebGL-[0-9a-fx]+\]GL Driver Message/, /^task queue exceeded allotted deadline by \d+ms$/];

// What a user must never see go wrong in a page: console errors and warnings, uncaught
// errors, requests that failed or were answered with an error status. Gives what was seen so
// far (the test's own teardown comes later and is not counted).
export function collectTroubles(page) {
  const troubles = [];
  page.on("console", (m) => {
    if ((m.type() === "error" || m.type() === "warning") && !NOT_THE_PAGES.some((re) => re.test(m.text())))
      troubles.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on("pageerror", (e) => troubles.push(`uncaught: ${e.message}`));
  page.on("requestfailed", (r) => troubles.push(`failed: ${r.method()} ${r.url()} ${r.failure()?.errorText ?? ""}`));
  page.on("response", (r) => {
    if (r.status() >= 400) troubles.push(`answered ${r.status()}: ${r.request().method()} ${r.url()}`);
  });
  return () => [...troubles];
}
