// Saved hosts from the host manager against the real core and two real sshd on loopback (a
// jump host and a target), tried as a new user would: hosts added in the editor, a key made
// and installed from it, a jump host, a group identity, a rename while the vault is locked and
// a shared startup command.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chownSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { answerConnectQuestions, startSshd, testUser, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { screenText, waitFor } from "./peers/terminal.mjs";
import { setMasterPassword } from "./peers/vault.mjs";

const MASTER = "correct horse battery staple";
let user, home, keyring, jump, target, core, browser, page;
const ranFile = () => join(home, "startup-ran");

before(async () => {
  user = testUser();
  home = mkdtempSync(join(tmpdir(), "quenvel-hosts-home-"));
  chownSync(home, Number(execFileSync("id", ["-u", user.name], { encoding: "utf8" })), -1);
  const common = "UsePAM yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no";
  [keyring, jump, target] = await Promise.all([
    startKeyring(),
    startSshd(common),
    startSshd(`SetEnv HOME=${home}\nAuthorizedKeysFile ${home}/.ssh/authorized_keys\n${common}`),
  ]);
  core = await startCore({ env: { ...keyring.env, SHELL: "/bin/sh", SSH_AUTH_SOCK: "" } });
  // A host as an import leaves it: its startup command kept as the shared one.
  const command = `echo ran >> ${ranFile()}`;
  saveHosts(core, [
    { id: "host-shared", name: "shared", host: REMOTE_LOOPBACK, port: target.port, username: user.name, authType: "agent", sshBackend: "builtin", tags: [], startupCommand: command, sharedStartupCommand: command },
  ]);
  // Without WebGL the terminal draws its rows as text the test can read.
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  page = await browser.context.newPage();
  // The page reloads midway. Reopened, the sessions of "shared" (agent sign-in with no agent
  // running, no password kept) would rightly ask for a password over the vault window; reopening
  // with a locked vault is reopen-vault.test.mjs's subject.
  await seedSettings(page, { services: { "ssh-advanced": true }, sessionRestore: "empty" });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await Promise.all([jump?.stop(), target?.stop(), keyring?.stop()]);
  rmSync(home, { recursive: true, force: true });
});

const manager = () => page.locator("[data-host-manager]");
const editor = () => page.locator("[data-host-editor]");
const stateFile = () => readFileSync(join(core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8");
const storedHosts = () => page.evaluate(() => JSON.parse(localStorage.getItem("brastonel_saved_hosts") ?? "[]"));
const count = (text, re) => (text.match(new RegExp(re, "g")) ?? []).length;
const accepted = (sshd, how) => count(sshd.log(), `Accepted ${how} for ${user.name}`);

async function openManager() {
  if (await manager().isVisible()) return;
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Manage hosts" }).click();
  await manager().waitFor();
}

async function fillNewHost({ name, port, username = user.name, password, group }) {
  await openManager();
  await manager().getByRole("button", { name: "Add host", exact: true }).first().click();
  await editor().getByLabel("Hostname").fill(REMOTE_LOOPBACK);
  await editor().getByLabel("Port").fill(String(port));
  await editor().getByLabel("Name (optional)").fill(name);
  await editor().getByLabel("Username").fill(username);
  if (group) {
    await editor().getByLabel("Group (optional)").selectOption({ label: "New group…" });
    await editor().getByLabel("New group name").fill(group);
  }
  if (password !== undefined) await editor().locator('input[type="password"][aria-label="Password"]').fill(password);
}

async function saveNew(name) {
  await editor().getByRole("button", { name: "Add host" }).click();
  await manager().locator(`[data-host-row="${name}"]`).waitFor();
}

// Answers what a connect asks on the way: the host-key question and the account's password.
const answerPrompts = () => answerConnectQuestions(page, user.password);

async function until(done, what) {
  await waitFor(async () => {
    await answerPrompts();
    return done();
  }, what, 30_000);
}

// Connects the chosen host and answers its questions until `done` holds.
async function connectChosen(done, what) {
  await manager().getByRole("button", { name: "Connect", exact: true }).click();
  await manager().waitFor({ state: "detached" });
  await until(done, what);
}

async function choose(name) {
  await openManager();
  await manager().locator(`[data-host-row="${name}"] button`).first().click();
  await editor().waitFor();
}

test("port 65536 shows the range and stores nothing", async () => {
  await fillNewHost({ name: "bad-port", port: 65536 });
  await editor().getByRole("button", { name: "Add host" }).click();
  await editor().getByText("Use 1–65535").waitFor();
  assert.equal(await editor().getByLabel("Port").evaluate((el) => el === document.activeElement), true);
  assert.ok(!(await storedHosts()).some((h) => h.name === "bad-port"));
  await editor().getByRole("button", { name: "Cancel" }).click();
});

test("a host added with a password is stored without it and signs in", async () => {
  await fillNewHost({ name: "target", port: target.port, password: user.password });
  await saveNew("target");
  await waitFor(() => stateFile().includes('"target"'), "the state file holds the new host", 15_000);
  assert.ok(!stateFile().includes(user.password), "the state file holds the password");
  const stored = await page.evaluate(() => Object.entries(localStorage));
  for (const [key, value] of stored) assert.ok(!value.includes(user.password), `${key} holds the password`);
  const before = accepted(target, "password");
  await connectChosen(() => accepted(target, "password") > before, "sshd accepted the saved password");
});

test("a key generated in the editor is installed through the dialog and signs in by key", async () => {
  await fillNewHost({ name: "keyed", port: target.port });
  await editor().getByRole("radio", { name: "Private key" }).check();
  await editor().getByRole("button", { name: "Generate new key" }).click();
  const gen = page.locator('[data-key-dialog="generate"]');
  await gen.getByLabel("Name").fill("Editor key");
  await gen.getByRole("button", { name: "Generate" }).click();
  await gen.waitFor({ state: "detached", timeout: 30_000 });
  assert.equal(await editor().getByLabel("Key", { exact: true }).locator("option:checked").innerText(), "Vault: Editor key");
  await saveNew("keyed");

  const inst = page.locator('[data-key-dialog="install"]');
  await inst.getByText("The server doesn’t know this key yet, so you’ll be asked for the account’s password once. It isn’t saved").waitFor();
  await inst.getByRole("button", { name: "Install" }).click();
  await until(() => inst.getByText("Added to ~/.ssh/authorized_keys on keyed.").isVisible(), "the key installed");
  await inst.getByRole("button", { name: "Done" }).click();

  await choose("keyed");
  const before = accepted(target, "publickey");
  await connectChosen(() => accepted(target, "publickey") > before, "sshd accepted the generated key");
});

test("a host whose jump host is another saved host connects through it", async () => {
  await fillNewHost({ name: "bastion", port: jump.port, password: user.password });
  await saveNew("bastion");
  await fillNewHost({ name: "behind", port: target.port, password: user.password });
  await editor().getByRole("button", { name: "Advanced", exact: true }).click();
  await editor().getByLabel("Add a jump host…").selectOption({ label: `bastion (${user.name}@${REMOTE_LOOPBACK}:${jump.port})` });
  await editor().locator("[data-jump-host]").getByText("bastion").waitFor();
  await saveNew("behind");
  const [j, t] = [accepted(jump, "password"), accepted(target, "password")];
  await connectChosen(() => accepted(jump, "password") > j && accepted(target, "password") > t, "both sshd accepted the sign-in");
  // The notice may wrap in a narrow pane.
  const flat = (t) => t.replace(/\s/g, "");
  await waitFor(async () => flat(await screenText(page)).includes(flat("Connecting through " + REMOTE_LOOPBACK)), "the notice of the jump host");
});

test("a group identity's user name and password are the ones sshd sees", async () => {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const win = page.locator("[data-vault-window]");
  await win.getByRole("button", { name: "Add password" }).first().click();
  const form = win.locator('[data-vault-editor="password"]');
  await form.getByLabel("Name", { exact: true }).fill("ops login");
  await form.getByLabel("Password", { exact: true }).fill(user.password);
  await form.getByRole("button", { name: "Add password" }).click();
  await win.getByRole("button", { name: "ops login" }).waitFor();
  // The item is saved: closing asks nothing.
  await win.getByRole("button", { name: "Close" }).click();
  await win.waitFor({ state: "hidden" });

  await fillNewHost({ name: "ops-host", port: target.port, username: "nobody-here", group: "Ops" });
  await saveNew("ops-host");
  await editor().getByRole("button", { name: "Advanced", exact: true }).click();
  await editor().getByRole("button", { name: "Manage…" }).click();
  const ids = page.locator("[data-identities]");
  await ids.getByText("No identities yet").waitFor();
  await ids.getByRole("button", { name: "Add identity" }).click();
  await ids.getByLabel("Name", { exact: true }).fill("Ops sign-in");
  await ids.getByLabel("Username (optional)").fill(user.name);
  await ids.getByLabel("Password", { exact: true }).selectOption({ label: "ops login" });
  await ids.getByLabel("Ops", { exact: true }).check();
  await ids.getByRole("button", { name: "Save" }).click();
  await ids.getByText(`${user.name} · password ops login · groups: Ops`).waitFor();
  await page.keyboard.press("Escape");
  await ids.waitFor({ state: "detached" });
  await editor().getByText("Uses “Ops sign-in” from the Ops group").waitFor();

  const before = accepted(target, "password");
  await connectChosen(() => accepted(target, "password") > before, "sshd accepted the identity's password");
  assert.doesNotMatch(target.log(), /nobody-here/);
});

// Runs while the earlier sessions stay connected, before the reload below: no other connection
// comes to the target meanwhile.
test("a shared startup command asks first; declining connects nothing, running it asks no more", async () => {
  const connections = () => count(target.log(), "Connection from");
  const panes = await page.locator("[data-pane-id]").count();
  const question = page.getByRole("dialog", { name: "Run this startup command?" });
  await choose("shared");
  const seen = connections();
  await manager().getByRole("button", { name: "Connect", exact: true }).click();
  await question.getByText(`echo ran >> ${ranFile()}`).waitFor();
  await question.getByRole("button", { name: "Don’t connect" }).click();
  await question.waitFor({ state: "detached" });
  assert.equal(await page.locator("[data-pane-id]").count(), panes);
  assert.equal(connections(), seen);

  await choose("shared");
  await manager().getByRole("button", { name: "Connect", exact: true }).click();
  await question.getByRole("button", { name: "Run and connect" }).click();
  await until(() => existsSync(ranFile()) && readFileSync(ranFile(), "utf8") === "ran\n", "the startup command ran once");

  await choose("shared");
  await manager().getByRole("button", { name: "Connect", exact: true }).click();
  await until(() => readFileSync(ranFile(), "utf8") === "ran\nran\n", "the command ran again without a question");
  assert.equal(await question.count(), 0);
});

test("renaming while the vault is locked keeps the password", async () => {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const win = page.locator("[data-vault-window]");
  await setMasterPassword(win, MASTER);
  await page.reload();
  await page.waitForSelector('html[data-hydrated="true"]');

  await choose("target");
  await editor().getByText("Saved credentials are hidden while the vault is locked. Other changes can be saved; stored credentials stay unchanged.").waitFor();
  await editor().getByLabel("Name (optional)").fill("target renamed");
  await editor().getByRole("button", { name: "Save" }).click();
  await manager().locator('[data-host-row="target renamed"]').waitFor();
  await page.keyboard.press("Escape");
  await manager().waitFor({ state: "detached" });

  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const unlock = page.locator("[data-vault-unlock]");
  await unlock.getByLabel("Master password").fill(MASTER);
  await unlock.getByRole("button", { name: "Unlock" }).click();
  const vaultWindow = page.locator("[data-vault-window]");
  await vaultWindow.waitFor({ timeout: 60_000 });
  // Its own button: a key pressed while the unlock dialog is still going could go to that one.
  await vaultWindow.getByRole("button", { name: "Close" }).click();
  await vaultWindow.waitFor({ state: "hidden" });
  await choose("target renamed");
  const before = accepted(target, "password");
  await connectChosen(() => accepted(target, "password") > before, "sshd accepted the kept password");
});
