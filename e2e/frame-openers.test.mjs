// The frame's openers against the real core with a real sshd and real local shells, tried as a
// new user would: in a tabs workspace the split keys open a second pane to the same host or the
// same project folder, a host dragged from the sidebar onto the terminal area opens as a new
// tab, the palette finds the vault and the host manager, and the settings search finds the
// master password; a tab closed while its connect waits for the server leaves no connection.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { createServer, connect } from "node:net";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";
import { settingsDialog } from "./peers/settings.mjs";

const HOST_NAME = "pw-host";

let core;
let browser;
let page;
let sshd;
let user;
let project;
let relay;

// A relay to the sshd that holds back what the server says until it is released, so a connect
// through it stays at "Connecting…"; it tells when the server side of a connection has ended.
async function startRelay(port) {
  const held = [];
  const ended = [];
  let open = false;
  const server = createServer((client) => {
    const upstream = connect(port, "127.0.0.1");
    const conn = { done: false };
    ended.push(conn);
    client.on("data", (d) => upstream.write(d));
    upstream.on("data", (d) => (open ? client.write(d) : held.push(() => client.write(d))));
    upstream.on("close", () => {
      conn.done = true;
      client.destroy();
    });
    client.on("close", () => upstream.end());
    client.on("error", () => {});
    upstream.on("error", () => {});
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    port: server.address().port,
    connections: () => ended.length,
    allEnded: () => ended.every((c) => c.done),
    release: () => {
      open = true;
      held.splice(0).forEach((f) => f());
    },
    stop: () => new Promise((r) => server.close(r)),
  };
}

before(async () => {
  user = testUser();
  sshd = await startSshd(PASSWORD_ONLY);
  project = mkdtempSync(join(tmpdir(), "quenvel-project-"));
  relay = await startRelay(sshd.port);
  core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "" } });
  const dataDir = join(core.home, "data", "com.brastonel.client");
  mkdirSync(dataDir, { recursive: true });
  const state = {
    version: 2,
    savedHosts: [
      { id: "host-pw", name: HOST_NAME, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin" },
      { id: "host-slow", name: "slow-host", host: REMOTE_LOOPBACK, port: relay.port, username: user.name, authType: "password", sshBackend: "builtin" },
    ],
    localProjects: [{ path: project, name: "proj", lastOpenedAt: 1 }],
    lastSavedAt: 5,
    origin: core.origin,
  };
  writeFileSync(join(dataDir, "brastonel_state.json"), JSON.stringify(state, null, 2));
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis", ...HOOKED_BROWSER_ARGS] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 760 });
  await usePageHooks(page, core.origin);
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await relay?.stop();
  await sshd?.stop();
});

const palette = () => page.getByRole("dialog", { name: "Command palette" });
const strip = () => page.getByRole("tablist", { name: "Sessions" });
const sessionsOf = (hostId) =>
  page.evaluate((h) => Object.values(window.QuenvelPage.store.getState().sessions).filter((s) => s.hostId === h).map((s) => s.id), hostId);
const splits = () => page.evaluate(() => window.QuenvelPage.store.getState().workspaces[0].tabSplits ?? []);

// The host-key question comes once; the password is asked for every connection.
async function signIn() {
  const trust = page.getByRole("alertdialog", { name: "Trust this host?" });
  const password = page.getByRole("alertdialog", { name: "Password required" });
  await waitFor(async () => (await trust.isVisible()) || (await password.isVisible()), "a sign-in question", 20_000);
  if (await trust.isVisible()) await trust.getByRole("button", { name: "Connect and remember" }).click();
  await password.waitFor({ timeout: 20_000 });
  await password.locator("input").fill(user.password);
  await password.getByRole("button", { name: "Continue" }).click();
  await password.waitFor({ state: "detached" });
}

async function runInPalette(query, id) {
  await page.getByRole("button", { name: /^Search hosts and commands/ }).click();
  await palette().getByRole("combobox").fill(query);
  await palette().locator(`[data-command-id="${id}"]`).click();
  await palette().waitFor({ state: "detached" });
}

test("the empty workspace offers Connect to host, which opens the palette", async () => {
  await page.getByRole("button", { name: "Connect to host" }).click();
  await palette().waitFor();
  await page.keyboard.press("Escape");
  await palette().waitFor({ state: "detached" });
});

test("in a tabs workspace, Alt+Shift+= on an SSH pane opens a second pane to the same host", async () => {
  await runInPalette(HOST_NAME, "host-host-pw");
  await signIn();
  await page.locator('[data-pane-id][data-session-status="connected"] .xterm').waitFor({ timeout: 20_000 });
  await page.getByRole("radio", { name: "Tabs" }).click();
  const [first] = await sessionsOf("host-pw");
  await page.locator(`[data-pane-id="${first}"] .xterm`).click();
  await page.keyboard.press("Alt+Shift+Equal");
  await signIn();
  await waitFor(async () => (await sessionsOf("host-pw")).length === 2, "a second session to the host");
  await page.locator('[data-pane-id][data-session-status="connected"]').nth(1).waitFor({ timeout: 20_000 });
  const ids = await sessionsOf("host-pw");
  assert.deepEqual(await splits(), [{ dir: "row", children: ids.map((sessionId) => ({ sessionId })), sizes: [0.5, 0.5] }]);
  assert.equal(await page.getByRole("dialog", { name: /folder/i }).count(), 0, "no folder question");
  // The second pane really is on the server: its shell answers as the test account.
  await page.locator(`[data-pane-id="${ids[1]}"] .xterm`).click();
  await page.keyboard.type("id -un\n");
  await waitFor(async () => new RegExp(`^${user.name}$`, "m").test(await paneText(page, ids[1])), "the remote shell answered");
});

test("the palette's project entry opens the folder, and Alt+Shift+- on it opens the same folder below", async () => {
  await runInPalette("proj", "project-" + project);
  const folderPanes = () =>
    page.evaluate(
      (p) => Object.values(window.QuenvelPage.store.getState().sessions).filter((s) => s.isLocalFolder && s.projectPath === p).map((s) => s.id),
      project,
    );
  await waitFor(async () => (await folderPanes()).length === 1, "the project's pane");
  const [first] = await folderPanes();
  await page.locator(`[data-pane-id="${first}"] .xterm`).waitFor();
  await page.locator(`[data-pane-id="${first}"] .xterm`).click();
  await page.keyboard.press("Alt+Shift+Minus");
  await waitFor(async () => (await folderPanes()).length === 2, "a second pane in the project");
  const second = (await folderPanes()).find((id) => id !== first);
  const root = (await splits()).find((r) => r.children.some((c) => c.sessionId === first));
  assert.deepEqual(root, { dir: "column", children: [{ sessionId: first }, { sessionId: second }], sizes: [0.5, 0.5] });
  // Typed once the new shell shows its prompt: keys sent before it started are not its.
  await waitFor(async () => (await paneText(page, second)).trim() !== "", "the new shell's prompt", 30_000);
  await page.locator(`[data-pane-id="${second}"] .xterm`).click();
  await page.keyboard.type("pwd\n");
  await waitFor(async () => (await paneText(page, second)).includes(project), "the new shell started in the folder", 30_000);
});

test("a host dragged from the sidebar onto the terminal area opens in a new tab, the last one", async () => {
  const before = await sessionsOf("host-pw");
  const row = page.locator(`[data-sidebar-host="${HOST_NAME}"]`).first();
  const from = await row.boundingBox();
  const area = await page.locator("main").boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2 + 20, from.y + from.height / 2, { steps: 4 });
  const overlay = page.getByRole("region", { name: "Open in a new tab" });
  await overlay.getByText("Or drop it on the tab strip to place it").waitFor();
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2, { steps: 8 });
  await overlay.getByText("Release to open").waitFor();
  await page.mouse.up();
  await overlay.waitFor({ state: "detached" });
  await signIn();
  await waitFor(async () => (await sessionsOf("host-pw")).length === before.length + 1, "a new session to the host");
  const added = (await sessionsOf("host-pw")).find((id) => !before.includes(id));
  const tabs = await strip().locator("[data-tab-id]").evaluateAll((els) => els.map((e) => e.dataset.tabId));
  assert.equal(tabs.at(-1), added);
});

test("the palette finds Vault and Manage hosts", async () => {
  await runInPalette("vault", "tool-vault");
  const vault = page.getByRole("dialog", { name: /Vault/ });
  await vault.waitFor();
  await page.keyboard.press("Escape");
  await vault.waitFor({ state: "detached" });
  await runInPalette("manage hosts", "tool-hosts");
  const manager = page.getByRole("dialog", { name: /hosts/i });
  await manager.waitFor();
  await page.keyboard.press("Escape");
  await manager.waitFor({ state: "detached" });
});

test("the settings search finds the master password on the page Vault and sync", async () => {
  await page.keyboard.press("Control+Comma");
  const dialog = settingsDialog(page);
  await dialog.waitFor();
  await dialog.getByRole("combobox", { name: "Search settings" }).fill("master password");
  const result = dialog.locator('[data-settings-result="master-password"]');
  await result.waitFor();
  await result.click();
  await dialog.locator('[data-setting-id="master-password"].settings-found').waitFor();
  // Emptied, the search gives the page list back, on the page that holds the setting.
  await dialog.getByRole("button", { name: "Clear search" }).click();
  assert.equal(await dialog.locator('nav [aria-current="page"]').innerText(), "Vault and sync");
});

test("a session opened while a dialog is up leaves the keyboard in the dialog, and Escape still closes it", async () => {
  await page.keyboard.press("Control+Comma");
  const dialog = settingsDialog(page);
  await dialog.waitFor();
  // As a launch argument or a connect waiting for the vault opens one.
  const id = await page.evaluate(() => window.QuenvelPage.store.getState().openLocalTerminal());
  await page.locator(`[data-pane-id="${id}"] .xterm-screen`).waitFor();
  assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), "the keyboard is still in the dialog");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("a tab closed while its connect waits for the server leaves no connection to the server", async () => {
  await runInPalette("slow-host", "host-host-slow");
  await waitFor(() => relay.connections() === 1, "the connect reached the server");
  const [id] = await sessionsOf("host-slow");
  const tab = strip().locator(`[data-tab-id="${id}"]`);
  await tab.click();
  await tab.getByRole("button", { name: /^Close tab/ }).click();
  const ask = page.getByRole("dialog", { name: "Close slow-host?" });
  await ask.getByRole("button", { name: "End session" }).click();
  await waitFor(async () => (await sessionsOf("host-slow")).length === 0, "the session is gone");
  // The server speaks now; nothing may take the connection up.
  relay.release();
  await waitFor(() => relay.allEnded(), "the server side of the connection ended", 30_000);
});
