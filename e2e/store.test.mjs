// The terminal store against the real core: a local shell that ends leaves its session
// disconnected without reconnecting, and a saved host opened from the command line whose
// port is closed ends with the System OpenSSH engine's refusal and is scheduled to reconnect.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";

const stateFile = (core) => join(core.home, "data", "com.brastonel.client", "brastonel_state.json");

function screenText(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll(".xterm-rows > div"))
      .map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd())
      .join("\n"),
  );
}

async function waitForScreen(page, pattern, timeout = 15_000) {
  const end = Date.now() + timeout;
  let last = "";
  while (Date.now() < end) {
    last = await screenText(page);
    if (pattern.test(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`screen never matched ${pattern}:\n${last}`);
}

// A loopback port with nothing listening: bound, then closed again.
async function closedPort(host) {
  const server = createServer();
  await new Promise((resolve, reject) => server.once("error", reject).listen(0, host, resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function openPage(core) {
  const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 700 });
  await openApp(page, core.url);
  return { browser, page };
}

test("a local shell that exits with 3 ends disconnected and is not reconnected", async () => {
  const core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ " } });
  const { browser, page } = await openPage(core);
  try {
    await page.getByRole("button", { name: "Open a local terminal" }).click();
    await page.waitForSelector('[data-session-status="connected"] .xterm-rows');
    await page.locator(".xterm").click();
    await page.keyboard.type("exit 3\n");
    await page.waitForSelector('[data-session-status="disconnected"]');
    await waitForScreen(page, /Connection closed \(exit code 3\)\./);
    // Longer than the default reconnect interval: a local shell is never started again.
    await page.waitForTimeout(6_000);
    assert.doesNotMatch(await screenText(page), /Reconnecting/);
    assert.equal(await page.locator('[data-session-status="disconnected"]').count(), 1);
  } finally {
    await browser.close();
    await core.stop();
  }
});

test("a saved host on a closed port, opened with --host, shows ssh's refusal and counts down to a reconnect", async () => {
  const host = "127.0.0.2";
  const port = await closedPort(host);
  const core = await startCore({ args: ["--host", "closed-port"] });
  const saved = {
    version: 2,
    savedHosts: [{ id: "host-closed", name: "closed-port", host, port, username: "nobody", authType: "agent", sshBackend: "openssh" }],
    lastSavedAt: 5,
    origin: core.origin,
  };
  mkdirSync(join(core.home, "data", "com.brastonel.client"), { recursive: true });
  writeFileSync(stateFile(core), JSON.stringify(saved, null, 2));
  const { browser, page } = await openPage(core);
  try {
    const screen = await waitForScreen(page, /Connection closed \(exit code 255\)\./);
    assert.match(screen, new RegExp(`connect to host ${host.replace(/\./g, "\\.")} port ${port}: Connection refused`));
    await page.waitForSelector('[data-session-status="reconnecting"]');
    await waitForScreen(page, /Reconnecting \(attempt 1\)…/);
    assert.doesNotMatch(await screenText(page), /Not reconnecting automatically/);
  } finally {
    await browser.close();
    await core.stop();
  }
});
