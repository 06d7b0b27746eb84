// Starts the real core headless (`quenvel --serve`) in folders of its own, and Debian's
// Chromium through playwright-core, for the browser tests.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { once } from "node:events";
import { createInterface } from "node:readline";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

export const QUENVEL_BIN = process.env.QUENVEL_BIN ?? new URL("../../build/quenvel", import.meta.url).pathname;

// The application with the test-only commands (tests/support), served like the core.
export const TEST_SERVER_BIN =
  process.env.QUENVEL_TEST_SERVER_BIN ?? new URL("../../build/tests/quenvel_test_server", import.meta.url).pathname;

// With `home`, a core started before in that folder starts again there, and stopping leaves it.
export async function startCore({ args = [], env = {}, bin = QUENVEL_BIN, home: reused } = {}) {
  const home = reused ?? mkdtempSync(join(tmpdir(), "quenvel-e2e-"));
  for (const d of ["data", "config", "runtime", "tmp"]) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
  const child = spawn(bin, ["--serve", ...args], {
    cwd: home,
    env: {
      ...process.env,
      DISPLAY: "",
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: join(home, "runtime"),
      TMPDIR: join(home, "tmp"),
      ...env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const [first] = await once(lines, "line");
  const url = first.trim();
  // Later lines: a restarted core prints its new address on the same output.
  const later = [];
  const waiting = [];
  lines.on("line", (l) => (waiting.length ? waiting.shift()(l.trim()) : later.push(l.trim())));
  const m = /^(http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/.exec(url);
  if (!m) throw new Error(`unexpected address line: ${url}`);
  const exited = once(child, "exit");
  return {
    url,
    origin: m[1],
    token: m[2],
    home,
    child,
    nextLine: () => (later.length ? Promise.resolve(later.shift()) : new Promise((r) => waiting.push(r))),
    // Calls a core command as the page does; answers {status, body}.
    async call(command, args = {}) {
      const r = await fetch(`${m[1]}/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${m[2]}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return { status: r.status, body: await r.json() };
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const [code, signal] = await exited;
      if (!reused) rmSync(home, { recursive: true, force: true });
      return signal ? 128 : code;
    },
  };
}

// Saves `hosts` in the state file of a core whose page has not loaded yet, as a user's saved hosts.
export function saveHosts(core, hosts) {
  const dataDir = join(core.home, "data", "com.brastonel.client");
  mkdirSync(dataDir, { recursive: true });
  const state = { version: 2, savedHosts: hosts, lastSavedAt: 5, origin: core.origin };
  writeFileSync(join(dataDir, "brastonel_state.json"), JSON.stringify(state, null, 2));
}

// Puts `settings` in the page's local storage before it starts, as a user's saved settings.
export async function seedSettings(page, settings) {
  await page.addInitScript((s) => {
    if (!localStorage.getItem("brastonel_app_settings")) localStorage.setItem("brastonel_app_settings", s);
  }, JSON.stringify(settings));
}

// Opens the page of a running core and waits until its bridge is up and its state is loaded.
// A loaded machine can take well over Playwright's 30 s to bring up a fresh browser's first page.
export async function openApp(page, url) {
  await page.goto(url, { timeout: 90_000 });
  await page.waitForSelector('main[data-bridge="connected"]', { timeout: 90_000 });
  await page.waitForSelector('html[data-hydrated="true"]', { timeout: 90_000 });
}

export async function launchBrowser({ args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "quenvel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...args,
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A core, a browser and one page of the app, opened and ready, with `settings` as the user's
// saved settings it starts with; `close` ends all three and answers the core's exit code.
export async function startApp({ settings } = {}) {
  const core = await startCore();
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  if (settings) await seedSettings(page, settings);
  await openApp(page, core.url);
  return {
    core,
    page,
    async close() {
      await browser.close();
      return core.stop();
    },
  };
}
