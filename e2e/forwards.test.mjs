// Port forwarding from the page against the real core, a real sshd on 127.0.0.2 (key sign-in
// from a default key of the core's profile, the host key already known) and a small HTTP
// server on 127.0.0.1 as the tunnels' target, reached with curl through what the page started.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { startKeySshd, testUser } from "./peers/sshd.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";

const ADDR = "127.0.0.2";
const ENV = { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "" };
const TUNNELS_ON = { services: { "tunnels-plus": true }, sessionClose: "close" };

let sshd, http, httpPort, user;
const apps = [];

// A port nothing listens on now.
async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// What curl fetches from the target through a tunnel's port (a SOCKS one with `socks`), or null.
function fetchThrough(port, socks = false) {
  const args = ["-s", "--max-time", "5", ...(socks ? ["--socks5-hostname", `127.0.0.1:${port}`, `http://127.0.0.1:${httpPort}/`] : [`http://127.0.0.1:${port}/`])];
  return new Promise((r) => execFile("curl", args, (err, out) => r(err ? null : out)));
}
const reaches = (port, socks) => waitFor(async () => (await fetchThrough(port, socks)) === "hello-through-the-tunnel", `the target through port ${port}`, 20_000);

// The saved host with an auto-start local tunnel and a SOCKS one that starts when switched on.
function tunnelHost(localPort, socksPort) {
  return {
    id: "host-tun",
    name: "tun-host",
    host: ADDR,
    port: sshd.port,
    username: user.name,
    authType: "agent",
    sshBackend: "builtin",
    autoReconnect: false,
    tunnels: [
      { id: "tun-web", kind: "local", localPort, remoteHost: "127.0.0.1", remotePort: httpPort, autoStart: true },
      { id: "tun-socks", kind: "dynamic", name: "socks", localPort: socksPort, remotePort: 0, autoStart: false },
    ],
  };
}

async function openPage(hosts, settings) {
  const core = await startCore({ env: ENV });
  sshd.trust(core.home);
  saveHosts(core, hosts);
  const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1300, height: 900 });
  await seedSettings(page, settings);
  const starts = [];
  page.on("request", (r) => r.url().includes("/ipc/start_port_forward") && starts.push(r.postData()));
  await openApp(page, core.url);
  const app = { core, browser, page, starts };
  apps.push(app);
  return app;
}

before(async () => {
  user = testUser();
  sshd = await startKeySshd({ addr: ADDR });
  http = createHttpServer((_, res) => res.end("hello-through-the-tunnel"));
  await new Promise((r) => http.listen(0, "127.0.0.1", r));
  httpPort = http.address().port;
});

after(async () => {
  for (const a of apps) {
    await a.browser.close();
    await a.core.stop();
  }
  await sshd?.stop();
  http?.close();
});

const panel = (page) => page.getByRole("dialog", { name: "Port forwarding" });
const connected = (page) => page.locator('[data-pane-id][data-session-status="connected"]');
const paneIds = (page) => page.locator("[data-pane-id]").evaluateAll((els) => els.map((e) => e.dataset.paneId));

async function openHost(page) {
  const before = await connected(page).count();
  await page.locator('[data-sidebar-host="tun-host"] > button[data-row-main]').click();
  await waitFor(async () => (await connected(page).count()) > before, "the host's session connected", 30_000);
}

async function openPanelFromMore(page) {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Port forwarding" }).click();
  await panel(page).waitFor();
}

async function closePanel(page) {
  await panel(page).getByRole("button", { name: "Close" }).last().click();
  await panel(page).waitFor({ state: "detached" });
}

const savedRow = (page, id) => panel(page).locator(`[data-saved-tunnel="${id}"]`);
const activeRoutes = (page) => panel(page).locator("[data-forward-route]").allInnerTexts();
const forwardsOfCore = async (core) => (await core.call("list_port_forwards")).body;

let main, webPort, socksPort;

test("opening a saved host starts its auto-start tunnel; the panel shows it saved and active", async () => {
  [webPort, socksPort] = [await freePort(), await freePort()];
  main = await openPage([tunnelHost(webPort, socksPort)], TUNNELS_ON);
  const { page } = main;
  await openHost(page);
  await reaches(webPort);
  await openPanelFromMore(page);
  await savedRow(page, "tun-web").getByText(`Running via ${user.name}@${ADDR}`).waitFor();
  assert.equal(await savedRow(page, "tun-web").getByRole("switch").getAttribute("aria-checked"), "true");
  await savedRow(page, "tun-socks").getByText(`SOCKS 127.0.0.1:${socksPort}`, { exact: true }).last().waitFor();
  assert.deepEqual(await activeRoutes(page), [`127.0.0.1:${webPort} → 127.0.0.1:${httpPort}`]);
  await panel(page).getByText("1 active tunnel", { exact: true }).waitFor();
});

test("switching a saved SOCKS tunnel on starts it, and curl reaches the target through it", async () => {
  const { page } = main;
  await savedRow(page, "tun-socks").getByRole("switch", { name: "socks" }).click();
  await savedRow(page, "tun-socks").getByText(`Running via ${user.name}@${ADDR}`).waitFor();
  await reaches(socksPort, true);
  await panel(page).getByText("2 active tunnels", { exact: true }).waitFor();
  await savedRow(page, "tun-socks").getByRole("switch", { name: "socks" }).click();
  await savedRow(page, "tun-socks").getByRole("switch", { name: "socks", checked: false }).waitFor();
  await closePanel(page);
});

test("the form refuses a used port, a bad port and a bad host without asking the core; a taken port shows the core's text", async () => {
  const { page, starts } = main;
  await page.keyboard.press("Control+Shift+P");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.getByRole("combobox").fill("Port forwarding");
  await palette.getByRole("option", { name: /Port forwarding/ }).click();
  await panel(page).waitFor();
  const before = starts.length;
  const form = panel(page);
  for (const [id, value, message] of [
    ["#pf-local-port", String(webPort), `Local port ${webPort} is already used by another tunnel.`],
    ["#pf-local-port", "0", "Use a port from 1 to 65535."],
    ["#pf-remote-host", "-oProxyCommand=x", 'Use a hostname or IP address (letters, digits, ".", "-", "_", ":").'],
  ]) {
    await form.locator("#pf-local-port").fill("18089");
    await form.locator("#pf-remote-host").fill("127.0.0.1");
    await form.locator(id).fill(value);
    await form.getByRole("button", { name: "Start tunnel" }).click();
    await form.getByText(message, { exact: true }).waitFor();
  }
  assert.equal(starts.length, before, "no start reached the core");

  const taken = createServer();
  await new Promise((r) => taken.listen(0, "127.0.0.1", r));
  try {
    await form.locator("#pf-local-port").fill(String(taken.address().port));
    await form.locator("#pf-remote-host").fill("127.0.0.1");
    await form.getByRole("button", { name: "Start tunnel" }).click();
    await form.getByText(/already in use/).waitFor({ timeout: 20_000 });
  } finally {
    taken.close();
  }
});

test("a tunnel started in the form works, is listed with its route, and Stop frees its port", async () => {
  const { page } = main;
  const form = panel(page);
  const port = await freePort();
  await form.locator("#pf-local-port").fill(String(port));
  await form.locator("#pf-remote-host").fill("127.0.0.1");
  await form.locator("#pf-remote-port").fill(String(httpPort));
  await form.getByRole("button", { name: "Start tunnel" }).click();
  const row = form.locator("[data-forward-id]").filter({ hasText: `127.0.0.1:${port} → 127.0.0.1:${httpPort}` });
  await row.waitFor({ timeout: 20_000 });
  await reaches(port);
  await row.getByRole("button", { name: "Stop" }).click();
  await row.waitFor({ state: "detached" });
  const probe = createServer();
  await new Promise((resolve, reject) => probe.once("error", reject).listen(port, "127.0.0.1", resolve));
  await new Promise((r) => probe.close(r));
  await closePanel(page);
});

test("two sessions to one host: the shell that carries the saved tunnel ends, the tunnel moves to the other", async () => {
  const { page, core } = main;
  const [first] = await paneIds(page);
  const carrier = (await forwardsOfCore(core)).find((f) => f.savedId === "tun-web");
  assert.equal(carrier.sessionId, first);
  await openHost(page);
  const second = (await paneIds(page)).find((id) => id !== first);
  await page.locator(`[data-pane-id="${first}"] .xterm`).click();
  await page.keyboard.type("exit");
  await page.keyboard.press("Enter");
  await waitFor(
    async () => (await forwardsOfCore(core)).find((f) => f.savedId === "tun-web" && f.sessionId === second),
    "the saved tunnel running on the other session",
    30_000,
  );
  await reaches(webPort);
  await openPanelFromMore(page);
  const notice = panel(page).locator("[data-forward-notice]").filter({ hasText: `Tunnel 127.0.0.1:${webPort} -> 127.0.0.1:${httpPort} stopped: The SSH connection closed` });
  await notice.getByRole("button", { name: "Dismiss" }).click();
  await notice.waitFor({ state: "detached" });
  assert.match(await paneText(page, second), /\$/);
  await closePanel(page);
});

const stateHosts = (core) => JSON.parse(readFileSync(join(core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8")).savedHosts ?? [];

test("the host editor refuses a tunnel with port 0 and keeps tunnels through a save and a reload", async () => {
  const { page, core } = main;
  const editor = page.locator("[data-host-editor]");
  const openEditor = async () => {
    await page.getByRole("banner").getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Manage hosts" }).click();
    await page.locator('[data-host-row="tun-host"] button').first().click();
    await editor.waitFor();
  };
  await openEditor();
  await editor.locator("[data-tunnel-editor]").nth(1).waitFor();
  await editor.getByRole("button", { name: "Add tunnel" }).click();
  await editor.getByRole("button", { name: "Save", exact: true }).click();
  await editor.getByText("Tunnel 3: Use a local port from 1 to 65535.").first().waitFor();
  assert.equal(stateHosts(core)[0].tunnels.length, 2, "nothing was saved");

  const third = editor.locator('[data-tunnel-editor="3"]');
  await third.getByLabel("Local port").fill("80x81");
  assert.equal(await third.getByLabel("Local port").inputValue(), "8081");
  await third.getByLabel("Port", { exact: true }).fill("80");
  await third.getByLabel("Name (optional)").fill("docs");
  await editor.getByRole("button", { name: "Save", exact: true }).click();
  await waitFor(() => stateHosts(core)[0].tunnels?.length === 3, "the third tunnel in the state file", 30_000);
  const saved = stateHosts(core)[0].tunnels;
  assert.deepEqual(saved.map((t) => t.id).slice(0, 2), ["tun-web", "tun-socks"]);
  assert.match(saved[2].id, /^tun-[0-9a-f]{8}$/);
  assert.deepEqual({ ...saved[2], id: "x" }, { id: "x", kind: "local", localPort: 8081, remoteHost: "127.0.0.1", remotePort: 80, autoStart: true, name: "docs" });

  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');
  await openEditor();
  assert.equal(await editor.locator("[data-tunnel-editor]").count(), 3);
  assert.equal(await editor.locator('[data-tunnel-editor="3"]').getByLabel("Name (optional)").inputValue(), "docs");
});

test("with the service off the form has no type choice, and saved tunnels are neither shown nor started", async () => {
  const { page, starts } = await openPage([tunnelHost(await freePort(), await freePort())], { sessionClose: "close" });
  await openHost(page);
  await openPanelFromMore(page);
  await panel(page).getByText("Reach a service on the server through a local port").waitFor();
  await panel(page).locator("#pf-local-port").waitFor();
  assert.equal(await panel(page).getByRole("radiogroup", { name: "Type" }).count(), 0);
  assert.equal(await panel(page).getByText("Saved tunnels").count(), 0);
  await panel(page).getByText("No active tunnels").waitFor();
  await panel(page).getByText("0 active tunnels", { exact: true }).waitFor();
  assert.deepEqual(starts, []);
});
