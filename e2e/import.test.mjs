// Hosts in and out through the host manager's "Import and export" menu, against the real core,
// tried as a new user would: files chosen through the page's file input, PuTTY's saved sessions
// in the test's home (also read by `plink`), exports written through the headless dialog
// answers, and an ssh_config whose host sits behind a jump host on two real sshd.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings } from "./peers/core.mjs";
import { startSshd, testUser, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { startKeyring } from "./peers/keyring.mjs";
import { waitFor } from "./peers/terminal.mjs";

let user, files, keyring, jump, target, core, browser, page;
const answers = () => join(files, "answers");
const exported = (ext) => join(files, "export." + ext);

before(async () => {
  user = testUser();
  files = mkdtempSync(join(tmpdir(), "quenvel-import-"));
  chmodSync(files, 0o755);
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "import-test", "-f", join(files, "id_web")]);
  writeFileSync(join(files, "authorized_keys"), readFileSync(join(files, "id_web.pub")));
  chmodSync(join(files, "authorized_keys"), 0o644);
  const keyOnly = `AuthorizedKeysFile ${join(files, "authorized_keys")}\nPubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no`;
  [keyring, jump, target] = await Promise.all([startKeyring(), startSshd(keyOnly), startSshd(keyOnly)]);
  // Two exports are saved, CSV first, then JSON.
  writeFileSync(answers(), exported("csv") + "\n" + exported("json") + "\n");
  core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "", QUENVEL_TEST_DIALOG_ANSWERS: answers() } });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty" });
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await Promise.all([jump?.stop(), target?.stop(), keyring?.stop()]);
  rmSync(files, { recursive: true, force: true });
});

const manager = () => page.locator("[data-host-manager]");
const storedHosts = () => page.evaluate(() => JSON.parse(localStorage.getItem("brastonel_saved_hosts") ?? "[]"));
const accepted = (sshd) => (sshd.log().match(new RegExp(`Accepted publickey for ${user.name}`, "g")) ?? []).length;

async function openManager() {
  if (await manager().isVisible()) return;
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Manage hosts" }).click();
  await manager().waitFor();
}

async function menu(item) {
  await openManager();
  await manager().getByRole("button", { name: "Import and export" }).click();
  await page.getByRole("menu", { name: "Import and export" }).getByRole("menuitem", { name: item }).click();
}

// Chooses `name` with `text` through the dialog's file button.
async function pickFile(dialog, button, name, text) {
  const path = join(files, name);
  writeFileSync(path, text);
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), dialog.getByRole("button", { name: button }).click()]);
  await chooser.setFiles(path);
}

const fileDialog = () => page.locator("[data-import-dialog]");

test("the menu's keys: focus on open, wrapping arrows, Escape closes only the menu", async () => {
  await openManager();
  await manager().getByRole("button", { name: "Import and export" }).click();
  const items = page.getByRole("menu", { name: "Import and export" }).getByRole("menuitem");
  assert.deepEqual(await items.allInnerTexts(), ["Import from ~/.ssh/config", "Import from Termius", "Import from PuTTY", "Import from MobaXterm", "Import from CSV or JSON", "Export hosts", "Back up everything", "Restore a backup", "Restore hosts from a backup…", "Sign in to restore and sync…"]);
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  await waitFor(async () => (await focused()) === "Import from ~/.ssh/config", "the first item has the focus");
  await page.keyboard.press("ArrowUp");
  assert.equal(await focused(), "Sign in to restore and sync…");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "Import from ~/.ssh/config");
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  assert.ok(await manager().isVisible(), "the host manager stays open");
});

test("a CSV with ';' and the header Host;User;Port maps its columns, imports, and is all saved the second time", async () => {
  const csv = "Host;User;Port\ndb.example;deploy;2201\napp.example;ops;22\n";
  await menu("Import from CSV or JSON");
  await pickFile(fileDialog(), "Choose a file", "hosts.csv", csv);
  await fileDialog().getByText("Choose what each column holds. Host or IP is required.").waitFor();
  const role = (n) => fileDialog().getByLabel("Column " + n).inputValue();
  assert.deepEqual([await role(1), await role(2), await role(3)], ["host", "username", "port"]);
  await fileDialog().getByRole("button", { name: "Next" }).click();
  await fileDialog().getByRole("button", { name: "Import 2 hosts" }).click();
  await fileDialog().getByText("Imported 2 hosts.").waitFor();
  const hosts = await storedHosts();
  assert.deepEqual(
    hosts.filter((h) => h.host.endsWith(".example")).map((h) => [h.host, h.username, h.port]),
    [["db.example", "deploy", 2201], ["app.example", "ops", 22]],
  );
  await fileDialog().getByRole("button", { name: "Done" }).click();

  await menu("Import from CSV or JSON");
  await pickFile(fileDialog(), "Choose a file", "hosts.csv", csv);
  await fileDialog().getByRole("button", { name: "Next" }).click();
  const rows = fileDialog().locator("[data-import-row]");
  await rows.first().waitFor();
  assert.equal(await rows.count(), 2);
  assert.equal(await fileDialog().locator("[data-import-row][data-duplicate]").count(), 2);
  assert.equal(await fileDialog().getByText("Already saved").count(), 2);
  assert.ok(await fileDialog().getByRole("button", { name: "Import", exact: true }).isDisabled());
  await fileDialog().getByRole("button", { name: "Cancel" }).click();
});

test("PuTTY's saved sessions are listed at once and import with the PuTTY group and tag", async () => {
  const sessions = join(core.home, ".putty", "sessions");
  mkdirSync(sessions, { recursive: true });
  writeFileSync(join(sessions, "Jump%20box"), `HostName=${REMOTE_LOOPBACK}\nPortNumber=${jump.port}\nUserName=putty-user\nProtocol=ssh\n`);
  writeFileSync(join(sessions, "Default%20Settings"), "Protocol=ssh\n");
  // PuTTY itself reads the session: it reaches the sshd named there and stops at its host key.
  const plink = spawnSync("plink", ["-load", "Jump box", "-batch", "true"], { env: { ...process.env, HOME: core.home }, encoding: "utf8", timeout: 20_000 });
  assert.match(plink.stdout + plink.stderr, new RegExp(`port ${jump.port}`));

  await menu("Import from PuTTY");
  await fileDialog().locator("[data-import-source]").getByText("~/.putty/sessions").waitFor();
  assert.deepEqual(await fileDialog().locator("[data-import-row]").evaluateAll((els) => els.map((e) => e.dataset.importRow)), ["Jump box"]);
  await fileDialog().getByRole("button", { name: "Import 1 host" }).click();
  await fileDialog().getByText("Imported 1 host.").waitFor();
  const imported = (await storedHosts()).find((h) => h.name === "Jump box");
  assert.deepEqual([imported.group, imported.tags, imported.port, imported.username], ["PuTTY", ["putty"], jump.port, "putty-user"]);
  await fileDialog().getByRole("button", { name: "Done" }).click();
});

test("a CSV export escapes formulas, quotes, ends rows with CRLF and holds no password; the JSON export reads back as all saved", async () => {
  await menu("Import from CSV or JSON");
  await pickFile(fileDialog(), "Choose a file", "secret.csv", 'Name,Host,Group,Password\n=cmd,cmd.example,"a,b",s3cret-pw\n');
  await fileDialog().getByRole("button", { name: "Next" }).click();
  await fileDialog().getByRole("button", { name: "Import 1 host" }).click();
  await fileDialog().getByText("Imported 1 host.").waitFor();
  await fileDialog().getByRole("button", { name: "Done" }).click();
  const all = (await storedHosts()).length;

  const exportDialog = page.locator("[data-export-dialog]");
  for (const format of ["CSV", "JSON"]) {
    await menu("Export hosts");
    await exportDialog.getByRole("radio", { name: format }).click();
    await exportDialog.getByRole("button", { name: `Export ${all} hosts` }).click();
    const path = exported(format.toLowerCase());
    await exportDialog.getByText(`Exported ${all} hosts to ${path}.`).waitFor();
    await exportDialog.getByRole("button", { name: "Done" }).click();
    await exportDialog.waitFor({ state: "detached" });
  }
  const csv = readFileSync(exported("csv"), "utf8");
  assert.match(csv, /^Name,Group,Host,Port,Username,Protocol,Tags,Key file\r\n/);
  assert.ok(csv.includes(`'=cmd,"a,b",cmd.example,22,`), csv);
  assert.equal(csv.split("\r\n").length, all + 2);
  assert.ok(!csv.replace(/\r\n/g, "").includes("\n"));
  const json = readFileSync(exported("json"), "utf8");
  for (const text of [csv, json]) assert.ok(!text.includes("s3cret-pw"));

  await menu("Import from CSV or JSON");
  await pickFile(fileDialog(), "Choose a file", "back.json", json);
  await fileDialog().locator("[data-import-row]").first().waitFor();
  assert.equal(await fileDialog().locator("[data-import-row]:not([data-duplicate])").count(), 0);
  assert.equal(await fileDialog().locator("[data-import-row]").count(), all);
  await fileDialog().getByRole("button", { name: "Cancel" }).click();
});

test("an ssh_config host behind a ProxyJump imports with its key into the vault and signs in through the jump host", async () => {
  const ssh = join(core.home, ".ssh");
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  const key = join(ssh, "id_web");
  writeFileSync(key, readFileSync(join(files, "id_web")), { mode: 0o600 });
  writeFileSync(join(ssh, "known_hosts"), [jump, target].map((d) => `[${REMOTE_LOOPBACK}]:${d.port} ${d.hostKey}\n`).join(""));
  writeFileSync(
    join(ssh, "config"),
    `Host bastion\n  HostName ${REMOTE_LOOPBACK}\n  Port ${jump.port}\n  User ${user.name}\n  IdentityFile ~/.ssh/id_web\n\n` +
      `Host web\n  HostName ${REMOTE_LOOPBACK}\n  Port ${target.port}\n  User ${user.name}\n  IdentityFile ~/.ssh/id_web\n  ProxyJump bastion\n`,
  );
  await menu("Import from ~/.ssh/config");
  const dialog = page.locator("[data-ssh-config-dialog]");
  await dialog.locator('[data-config-row="web"]').waitFor();
  // The PuTTY session saved before is at bastion's address, but for another user.
  for (const alias of ["bastion", "web"]) assert.ok(await dialog.getByLabel(alias, { exact: true }).isChecked());
  await dialog.getByRole("radio", { name: "Import into the vault" }).click();
  await dialog.getByText("Some hosts use jump hosts (ProxyJump).", { exact: false }).waitFor();
  await dialog.getByRole("button", { name: "Turn on" }).click();
  await dialog.getByRole("button", { name: "Import 2 hosts" }).click();
  await dialog.getByText("Imported 2 hosts.").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  rmSync(key);

  const hosts = await storedHosts();
  const web = hosts.find((h) => h.name === "web");
  const bastion = hosts.find((h) => h.name === "bastion");
  assert.deepEqual(web.sshAdvanced?.jumpHostIds, [bastion.id]);
  // One vault item serves both: the file was read once.
  assert.equal(bastion.vaultKeyId, web.vaultKeyId);
  assert.equal(web.privateKeyPath, undefined);
  assert.ok(web.vaultKeyId);
  const before = [accepted(jump), accepted(target)];
  await manager().locator('[data-host-row="web"] button').first().click();
  await manager().getByRole("button", { name: "Connect", exact: true }).click();
  await waitFor(() => accepted(jump) > before[0] && accepted(target) > before[1], "both sshd accepted the key", 30_000);
  assert.ok(!existsSync(key));
});
