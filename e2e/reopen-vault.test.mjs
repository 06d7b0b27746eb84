// Sessions reopened at start while the vault is locked, against the real core restarted in the
// same folders (so the page keeps its origin and local storage), a real sshd on loopback that
// takes passwords only, and a private desktop keyring: hosts whose passwords live in the vault
// wait for it and, once it is unlocked, sign in with those passwords without asking.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, PASSWORD_ONLY, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { screenText, waitFor } from "./peers/terminal.mjs";
import { setMasterPassword } from "./peers/vault.mjs";

const MASTER = "correct horse battery staple";
// Four remote hosts: the reopened sessions connect in two batches.
const NAMES = ["pw-a", "pw-b", "pw-c", "pw-d"];
let user, keyring, sshd, core, env, browser, page;

before(async () => {
  user = testUser();
  [keyring, sshd] = await Promise.all([startKeyring(), startSshd(PASSWORD_ONLY)]);
  env = { ...keyring.env, SHELL: "/bin/sh", SSH_AUTH_SOCK: "" };
  core = await startCore({ env, home: mkdtempSync(join(tmpdir(), "quenvel-e2e-")) });
  const ssh = join(core.home, ".ssh");
  mkdirSync(ssh, { mode: 0o700 });
  writeFileSync(join(ssh, "known_hosts"), `[${REMOTE_LOOPBACK}]:${sshd.port} ${sshd.hostKey}\n`);
  // An older version's state: passwords in the clear (they move into the vault at load) and
  // the four sessions open at its end.
  const hosts = NAMES.map((name) => ({
    id: "host-" + name, name, host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", password: user.password,
  }));
  saveHosts(core, hosts);
  const file = join(core.home, "data", "com.brastonel.client", "brastonel_state.json");
  const sessionSnapshot = { version: 1, savedAt: 1, workspaces: [{ id: "ws-1", sessions: hosts.map((h) => ({ kind: "host", hostId: h.id })) }] };
  writeFileSync(file, JSON.stringify({ version: 2, savedHosts: hosts, sessionSnapshot, lastSavedAt: 5, origin: core.origin }));
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  const home = core?.home;
  await core?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
  await Promise.all([sshd?.stop(), keyring?.stop()]);
});

const accepted = () => (sshd.log().match(new RegExp(`Accepted password for ${user.name}`, "g")) ?? []).length;
const panes = (status) => page.locator(`[data-pane-id][data-session-status="${status}"]`);
const asked = () => page.getByRole("alertdialog", { name: "Password required" });

async function openVault() {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
}

// Every reopened session connected, failing at once when one of them asks for its password.
async function allConnected(what) {
  await waitFor(async () => {
    assert.equal(await asked().count(), 0, "a reopened session asked for the password the vault holds");
    return (await panes("connected").count()) === NAMES.length;
  }, what, 45_000);
}

test("after a restart with the vault locked, reopened hosts wait and sign in with the vault's passwords once it opens", async () => {
  await allConnected("the four sessions of the last run connected");
  await openVault();
  const win = page.locator("[data-vault-window]");
  await setMasterPassword(win, MASTER);
  await win.getByRole("button", { name: "Close" }).click();
  // The hosts' records hold no password any more: all four are in the snapshot.
  await waitFor(async () => {
    const { body } = await core.call("load_app_state");
    const state = body ? JSON.parse(body) : {};
    return !body.includes(user.password) && state.sessionSnapshot?.workspaces?.[0]?.sessions?.length === NAMES.length;
  }, "the four sessions kept for the next start", 30_000);

  const home = core.home;
  await page.goto("about:blank");
  await core.stop();
  core = await startCore({ env, home });
  await openApp(page, core.url);
  await waitFor(async () => (await panes("disconnected").count()) === NAMES.length, "four sessions waiting for the vault", 20_000);
  // The notice may wrap in a narrow pane.
  const flat = (t) => t.replace(/\s/g, "");
  assert.equal(flat(await screenText(page)).split(flat("Waiting for the vault. Unlock it to reconnect.")).length - 1, NAMES.length);
  const before = accepted();

  await openVault();
  const unlock = page.locator("[data-vault-unlock]");
  await unlock.getByLabel("Master password").fill(MASTER);
  await unlock.getByRole("button", { name: "Unlock" }).click();
  await allConnected("the waiting sessions connected after the unlock");
  assert.equal(accepted() - before, NAMES.length);
});
