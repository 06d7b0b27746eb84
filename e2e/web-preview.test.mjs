// The web preview launcher from the page against the real core served with an Xvfb display
// (`--serve` runs the toolkit's loop, so real preview windows open): from a local terminal it
// previews a local port directly; from an SSH session (real sshd on 127.0.0.2) it starts one
// local forward and reuses it, also for 127.0.0.1 in place of localhost; "System browser"
// hands the forwarded address to $BROWSER; the port field keeps its digits and checks them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { startKeySshd, testUser } from "./peers/sshd.mjs";
import { waitFor } from "./peers/terminal.mjs";

const ADDR = "127.0.0.2";
const SETTINGS = { services: { "web-preview": true }, sessionClose: "close" };

let xvfb, display, sshd, user, http, httpPort, scratch, core, browser, page;

// Xvfb on a free display number well above the ones other tests and tools take.
async function startXvfb() {
  for (let n = 150 + (process.pid % 50); n < 400; n++) {
    if (existsSync(`/tmp/.X${n}-lock`)) continue;
    const child = spawn("Xvfb", [":" + n, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
    const up = await waitFor(() => child.exitCode !== null || existsSync(`/tmp/.X11-unix/X${n}`), "Xvfb", 10_000);
    if (up && child.exitCode === null) return { child, display: ":" + n };
  }
  throw new Error("no free display for Xvfb");
}

const launcher = () => page.locator("[data-preview-launcher]");
// Top-level windows with that exact title on the test's display.
const windowsTitled = (title) =>
  execFileSync("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display } })
    .toString()
    .split("\n")
    .filter((l) => l.includes(`"${title}"`));
const forwards = async () => (await core.call("list_port_forwards")).body;
// The state of the preview window with that label once its page has loaded.
const loaded = (label) =>
  waitFor(async () => {
    const r = await core.call("web_preview_state", { label });
    return r.status === 200 && !r.body.loading && r.body.url ? r.body : null;
  }, `${label} loaded`, 20_000);

async function openLauncher(fromMenu) {
  if (fromMenu) {
    await page.locator('[data-session-status="connected"] .xterm-screen').first().click({ button: "right" });
    await page.locator("[data-terminal-menu]").getByRole("menuitem", { name: "Preview web app…" }).click();
  } else {
    await page.keyboard.press("Control+Shift+P");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    await palette.getByRole("combobox").fill("Web preview");
    await palette.getByRole("option", { name: /^Web preview/ }).first().click();
  }
  await launcher().waitFor();
}

async function previewPort(port, { host, external = false } = {}) {
  await launcher().getByLabel("Port").fill(String(port));
  if (host !== undefined) await launcher().getByLabel("Host on the server").fill(host);
  await launcher().getByRole("button", { name: external ? "System browser" : "Open preview" }).click();
  await launcher().waitFor({ state: "detached", timeout: 30_000 });
}

before(async () => {
  ({ child: xvfb, display } = await startXvfb());
  user = testUser();
  sshd = await startKeySshd({ addr: ADDR });
  http = createHttpServer((_, res) => res.end("<!doctype html><title>app</title><body style='background:#0a0'>the app</body>"));
  await new Promise((r) => http.listen(0, "127.0.0.1", r));
  httpPort = http.address().port;

  scratch = mkdtempSync(join(tmpdir(), "quenvel-preview-browser-"));
  writeFileSync(join(scratch, "browser.sh"), `#!/bin/sh\nprintf '%s\\n' "$@" >> ${scratch}/opened.part && mv ${scratch}/opened.part ${scratch}/opened.txt\n`, { mode: 0o755 });
  core = await startCore({
    env: {
      DISPLAY: display,
      SHELL: "/bin/sh",
      PS1: "$ ",
      SSH_AUTH_SOCK: "",
      BROWSER: join(scratch, "browser.sh"),
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
    },
  });
  // With a display xdg-open asks for the http handler before $BROWSER: both name the recorder.
  mkdirSync(join(core.home, "data", "applications"), { recursive: true });
  writeFileSync(
    join(core.home, "data", "applications", "recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${join(scratch, "browser.sh")} %u\nMimeType=x-scheme-handler/http;\n`,
  );
  writeFileSync(join(core.home, "config", "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n");
  sshd.trust(core.home);
  saveHosts(core, [
    { id: "host-web", name: "web1", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false },
  ]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1300, height: 900 });
  await seedSettings(page, SETTINGS);
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  if (core) assert.equal(await core.stop(), 0);
  await sshd?.stop();
  http?.close();
  xvfb?.kill();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("from a local terminal the launcher previews a local port directly, with no forward", async () => {
  await page.getByRole("button", { name: "Open a local terminal" }).click();
  await page.waitForSelector('[data-session-status="connected"] .xterm-screen');
  await openLauncher(true);
  await previewPort(httpPort);
  const state = await loaded("webpreview-1");
  assert.equal(state.url, `http://localhost:${httpPort}/`);
  assert.deepEqual(await forwards(), []);
  // Titled with the session's host and the port.
  await waitFor(() => windowsTitled(`Preview - localhost:${httpPort}`).length > 0, "the preview window");
});

test("from an SSH session it starts one forward and reuses it, also for 127.0.0.1", async () => {
  await page.locator('[data-sidebar-host="web1"] > button[data-row-main]').click();
  await waitFor(async () => (await page.locator('[data-pane-id][data-session-status="connected"]').count()) === 2, "the SSH session", 30_000);
  await openLauncher(false);
  await previewPort(httpPort);
  const [forward] = await forwards();
  assert.ok(forward, "a forward was started");
  assert.equal(forward.kind, "local");
  assert.equal(forward.remotePort, httpPort);
  assert.equal((await loaded("webpreview-2")).url, `http://127.0.0.1:${forward.localPort}/`);
  await waitFor(() => windowsTitled(`Preview - ${ADDR}:${httpPort}`).length > 0, "the titled preview window");

  // The launcher remembers the host's port; a second preview and 127.0.0.1 take the same forward.
  await openLauncher(false);
  assert.equal(await launcher().getByLabel("Port").inputValue(), String(httpPort));
  await previewPort(httpPort);
  await openLauncher(false);
  await previewPort(httpPort, { host: "127.0.0.1" });
  assert.equal((await loaded("webpreview-4")).url, `http://127.0.0.1:${forward.localPort}/`);
  assert.equal((await forwards()).length, 1);
});

test("System browser opens the forwarded address in the system browser, no window", async () => {
  const [forward] = await forwards();
  await openLauncher(false);
  await previewPort(httpPort, { external: true });
  await waitFor(() => existsSync(join(scratch, "opened.txt")), "the browser was asked");
  assert.equal(readFileSync(join(scratch, "opened.txt"), "utf8"), `http://127.0.0.1:${forward.localPort}/\n`);
  assert.equal((await core.call("web_preview_state", { label: "webpreview-5" })).body, "This preview window is closed");
  assert.equal((await forwards()).length, 1);
});

test("the port field keeps five digits and refuses ports outside 1 to 65535", async () => {
  await openLauncher(false);
  const port = launcher().getByLabel("Port");
  for (const [typed, kept] of [
    ["7a0000", "70000"],
    ["0", "0"],
    ["", ""],
  ]) {
    await port.fill("");
    await port.pressSequentially(typed);
    assert.equal(await port.inputValue(), kept);
    await port.press("Enter");
    await launcher().getByText("Ports are between 1 and 65535.", { exact: true }).waitFor();
  }
  await launcher().getByRole("button", { name: "Cancel" }).click();
  await launcher().waitFor({ state: "detached" });
});

test("the toolbar page tells where a screenshot went, and shows a refused address as an error", async () => {
  // The toolbar of the first preview, as its window loads it, here in a tab of its own.
  const bar = await browser.context.newPage();
  try {
    const start = { label: "webpreview-1", url: `http://localhost:${httpPort}/` };
    await bar.addInitScript((s) => {
      window.__QUENVEL_WEB_PREVIEW__ = s;
    }, start);
    await bar.goto(core.url);
    const toolbar = bar.locator('[data-preview-toolbar="webpreview-1"]');
    await waitFor(async () => (await toolbar.getByLabel("Address").inputValue()) === start.url, "the polled address", 20_000);

    await toolbar.getByRole("button", { name: "Save screenshot" }).click();
    const notice = toolbar.getByRole("status");
    await notice.filter({ hasText: /^Saved / }).waitFor({ timeout: 30_000 });
    const path = (await notice.textContent()).slice("Saved ".length);
    assert.match(path, /\/web-previews\/preview-\d+\.png$/);
    assert.ok(existsSync(path), `${path} exists`);

    for (const [typed, text] of [
      ["ftp://files.invalid/", "Only http and https addresses can be previewed: ftp://files.invalid/"],
      [core.origin.replace("127.0.0.1", "LocalHost."), `${core.origin.replace("127.0.0.1", "LocalHost.")} is part of Quenvel itself and can't be previewed`],
    ]) {
      await toolbar.getByLabel("Address").fill(typed);
      await toolbar.getByLabel("Address").press("Enter");
      await notice.filter({ hasText: text }).waitFor();
    }
    assert.equal((await loaded("webpreview-1")).url, start.url);
  } finally {
    await bar.close();
  }
});
