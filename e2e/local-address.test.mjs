// Hosts on this computer's own addresses against the real core and a real sshd that listens on
// 127.0.0.1 (a free port, as a forwarded port or a container would) and on 127.0.0.2: a host with
// a user is an SSH server wherever it is, and only a local address without a user is this
// computer's own shell.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { startKeySshd, testUser } from "./peers/sshd.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";

const OTHER_ADDR = "127.0.0.2";
let user, sshd, core, browser, page;
const me = execFileSync("id", ["-un"], { encoding: "utf8" }).trim();

before(async () => {
  user = testUser();
  assert.notEqual(user.name, me, "the server's account differs from the one running the core");
  sshd = await startKeySshd({ addr: OTHER_ADDR, scratchHome: true });
  core = await startCore({ env: { SHELL: "/bin/sh", SSH_AUTH_SOCK: "" } });
  sshd.trust(core.home, ["127.0.0.1", "localhost", OTHER_ADDR]);
  const host = (id, name, addr, username, port = sshd.port) => ({ id, name, host: addr, port, username, authType: "agent", sshBackend: "builtin", tags: [] });
  saveHosts(core, [host("host-forward", "forward", "127.0.0.1", user.name), host("host-other", "other", OTHER_ADDR, user.name), host("host-here", "here", "localhost", "", 22)]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1300, height: 800 });
  await seedSettings(page, { sessionClose: "background" });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
});

const sidebar = () => page.locator("[data-host-sidebar]");
const search = () => sidebar().getByLabel("Search hosts, or type user@host and press Enter to connect");
const hostRow = (name) => sidebar().locator(`[data-sidebar-host="${name}"][data-host-id]`);
const paneIds = () => page.locator("[data-pane-id]").evaluateAll((els) => els.map((e) => e.dataset.paneId));

async function newPane(before, what) {
  return waitFor(async () => {
    const fresh = (await paneIds()).filter((id) => !before.includes(id));
    if (fresh.length !== 1) return null;
    const status = await page.locator(`[data-pane-id="${fresh[0]}"]`).getAttribute("data-session-status");
    return status === "connected" ? fresh[0] : null;
  }, what, 30_000);
}

async function whoIs(id, tag) {
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await page.keyboard.type(`echo ${tag}-$(whoami)-end`);
  await page.keyboard.press("Enter");
  return waitFor(async () => new RegExp(`${tag}-([A-Za-z0-9_.]+)-end`).exec(await paneText(page, id))?.[1] ?? null, `${tag}'s answer`, 15_000);
}

// The session's SSH traffic as the server logged it: the sign-ins of the test's key.
const signIns = () => (sshd.log().match(/Accepted publickey for /g) ?? []).length;

test("a saved host with a user on 127.0.0.1 signs in to the server there, not a local shell", async () => {
  const before = signIns();
  await hostRow("forward").locator("button[data-row-main]").click();
  const pane = await newPane([], "the forwarded host's session connected");
  assert.equal(await whoIs(pane, "fwd"), user.name);
  assert.equal(signIns(), before + 1);
  await hostRow("forward").locator("[data-host-status]").getByText("Connected · 1 session").waitFor();
});

test("the same server on 127.0.0.2 connects alike", async () => {
  const before = await paneIds();
  await hostRow("other").locator("button[data-row-main]").click();
  const pane = await newPane(before, "the 127.0.0.2 session connected");
  assert.equal(await whoIs(pane, "two"), user.name);
});

test("quick connect offers user@localhost:port and signs in over SSH", async () => {
  const before = await paneIds();
  const address = `${user.name}@localhost:${sshd.port}`;
  await search().fill(address);
  await sidebar().locator("[data-quick-connect-row]").getByText("Connect to " + address).waitFor();
  await search().press("Enter");
  const pane = await newPane(before, "the quick-connect session connected");
  assert.equal(await whoIs(pane, "quick"), user.name);
});

test("a saved localhost without a user is still this computer's own shell", async () => {
  const before = await paneIds();
  const signed = signIns();
  await hostRow("here").locator("button[data-row-main]").click();
  const pane = await newPane(before, "the local host's shell started");
  assert.equal(await whoIs(pane, "here"), me);
  assert.equal(signIns(), signed);
});

test("the port-forward dialog names two sessions of one host as their tabs do, numbered", async () => {
  const before = await paneIds();
  await hostRow("forward").locator("button[data-row-main]").click({ modifiers: ["Shift"] });
  await newPane(before, "a second session of the forwarded host connected");
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Port forwarding" }).click();
  const panel = page.getByRole("dialog", { name: "Port forwarding" });
  await panel.locator("#pf-session").waitFor();
  const labels = await panel.locator("#pf-session option").allTextContents();
  assert.deepEqual(
    labels.filter((l) => l.startsWith("forward")),
    ["forward (1)", "forward (2)"],
  );
  assert.ok(labels.includes("other"), labels.join(" | "));
  await panel.getByRole("button", { name: "Close" }).last().click();
  await panel.waitFor({ state: "detached" });
});
