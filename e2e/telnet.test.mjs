// A saved telnet host opened at start with `--host`, against the real core and a real telnet
// server (inetutils telnetd with a shell, started per connection by socat on loopback): the
// server's prompt shows in the terminal and what the user types runs there.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { paneIds, paneText, waitFor } from "./peers/terminal.mjs";

const HOST_NAME = "telnet-box";

let socat;
let dir;
let core;
let browser;
let page;

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const accepts = (port) =>
  new Promise((resolve) => {
    const c = connect(port, "127.0.0.1", () => {
      c.destroy();
      resolve(true);
    });
    c.on("error", () => resolve(false));
  });

before(async () => {
  const port = await freePort();
  // telnetd clears the environment: the login program sets the prompt.
  dir = mkdtempSync(join(tmpdir(), "quenvel-telnetd-"));
  const login = join(dir, "login");
  writeFileSync(login, "#!/bin/sh\nPS1='tn-prompt$ ' exec /bin/sh -i\n", { mode: 0o755 });
  socat = spawn("socat", [`TCP-LISTEN:${port},bind=127.0.0.1,reuseaddr,fork`, `EXEC:telnetd -h -E ${login}`], {
    stdio: "ignore",
  });
  await waitFor(() => accepts(port), "telnetd listening");
  core = await startCore({ args: ["--host", HOST_NAME] });
  saveHosts(core, [{ id: "host-tn", name: HOST_NAME, host: "127.0.0.1", port, username: "", protocol: "telnet" }]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await seedSettings(page, { services: { "serial-telnet": true } });
  await page.setViewportSize({ width: 1100, height: 700 });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  socat?.kill("SIGTERM");
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("a saved telnet host opened with --host shows the server's prompt and takes typing", async () => {
  const id = await waitFor(async () => (await paneIds(page))[0], "the host's terminal", 20_000);
  await waitFor(async () => /^tn-prompt\$$/m.test(await paneText(page, id)), "the server's prompt", 20_000);
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.type("echo typed-$((6*7)); stty size");
  await page.keyboard.press("Enter");
  await waitFor(async () => /^typed-42$/m.test(await paneText(page, id)), "the typed line ran", 20_000);
  // The shell's terminal has the size of the page's terminal.
  const size = await waitFor(async () => /^(\d+) (\d+)$/m.exec(await paneText(page, id)), "stty size");
  assert.ok(Number(size[1]) > 5 && Number(size[2]) > 20, size[0]);
});
