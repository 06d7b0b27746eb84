// SSH keys from the page against the real core: a key generated into the keyring-protected
// vault, installed on a real sshd over a connection of the call's own (its host-key question
// answered in the page, the saved password signing in), once only; the real ssh then signs in
// with it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chownSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser, REMOTE_LOOPBACK } from "./peers/sshd.mjs";
import { startKeyring } from "./peers/keyring.mjs";

const PASSPHRASE = "one good passphrase";
let user, home, keyring, sshd, core, browser, page;

before(async () => {
  user = testUser();
  // The account's HOME on this server is a folder of the test's, and sshd reads its keys there.
  home = mkdtempSync(join(tmpdir(), "quenvel-keys-home-"));
  const uid = Number(execFileSync("id", ["-u", user.name], { encoding: "utf8" }));
  chownSync(home, uid, -1);
  [keyring, sshd] = await Promise.all([
    startKeyring(),
    startSshd(
      `SetEnv HOME=${home}\nAuthorizedKeysFile ${home}/.ssh/authorized_keys\nUsePAM yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no`,
    ),
  ]);
  core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "" } });
  saveHosts(core, [
    { id: "host-keys", name: "keys-host", host: REMOTE_LOOPBACK, port: sshd.port, username: user.name, authType: "password", sshBackend: "builtin", password: user.password },
  ]);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await Promise.all([sshd?.stop(), keyring?.stop()]);
  rmSync(home, { recursive: true, force: true });
});

test("a generated key is installed once on a saved host and signs in there", async () => {
  await page.getByRole("banner").getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: /^Vault/ }).click();
  const win = page.locator("[data-vault-window]");
  await win.getByText("Keyring · 1 item").waitFor({ timeout: 15_000 });
  await win.getByRole("button", { name: "Generate SSH key" }).click();

  const gen = page.locator('[data-key-dialog="generate"]');
  await gen.getByLabel("Name").fill("Laptop key");
  await gen.getByLabel("Passphrase", { exact: true }).fill(PASSPHRASE);
  await gen.getByLabel("Repeat passphrase").fill("something else");
  await gen.getByRole("button", { name: "Generate" }).click();
  await gen.getByText("The passphrases don’t match").waitFor();
  await gen.getByLabel("Repeat passphrase").fill(PASSPHRASE);
  await gen.getByRole("button", { name: "Generate" }).click();
  await gen.waitFor({ state: "detached", timeout: 30_000 });

  const item = win.locator("[data-vault-item]");
  await item.getByText("Laptop key").waitFor();
  await item.getByText("Ed25519 · Passphrase protected").waitFor();
  const fingerprint = await item.locator('[data-vault-value="Fingerprint"] [data-value]').innerText();
  const publicKey = await item.locator('[data-vault-value="Public key"] [data-value]').innerText();
  await item.getByRole("button", { name: "Show private key" }).click();
  const privateKey = await item.locator('[data-vault-value="Private key"] [data-value]').innerText();

  await item.getByRole("button", { name: "Install public key on server" }).click();
  const inst = page.locator('[data-key-dialog="install"]');
  await inst.getByText("Signs in with the host’s saved credentials, installs the key and disconnects").waitFor();
  assert.equal(await inst.getByLabel("Server").locator("option:checked").innerText(), `keys-host (${user.name}@${REMOTE_LOOPBACK}:${sshd.port})`);
  await inst.getByRole("button", { name: "Install" }).click();
  const hostKey = page.getByRole("alertdialog", { name: "Trust this host?" });
  await hostKey.waitFor({ timeout: 20_000 });
  await hostKey.getByRole("button", { name: "Connect and remember" }).click();
  await inst.getByText("Added to ~/.ssh/authorized_keys on keys-host.").waitFor({ timeout: 30_000 });
  assert.match(sshd.log(), new RegExp(`Accepted password for ${user.name}`));
  await inst.getByRole("button", { name: "Install" }).click();
  await inst.getByText("keys-host already has this key in ~/.ssh/authorized_keys.").waitFor({ timeout: 30_000 });
  const authorized = readFileSync(join(home, ".ssh", "authorized_keys"), "utf8");
  assert.equal(authorized, publicKey + "\n");
  await inst.getByRole("button", { name: "Done" }).click();

  // OpenSSH reads the key the vault keeps, with its passphrase, and signs in with it.
  const keyFile = join(home, "..", `quenvel-keys-${process.pid}`);
  writeFileSync(keyFile, privateKey.trim() + "\n", { mode: 0o600 });
  try {
    assert.equal(execFileSync("ssh-keygen", ["-y", "-P", PASSPHRASE, "-f", keyFile], { encoding: "utf8" }).trim(), publicKey);
    assert.match(execFileSync("ssh-keygen", ["-lf", keyFile], { encoding: "utf8" }), new RegExp(fingerprint.replace(/[+/]/g, "\\$&")));
    execFileSync("ssh-keygen", ["-p", "-q", "-P", PASSPHRASE, "-N", "", "-f", keyFile]);
    const out = execFileSync(
      "ssh",
      ["-i", keyFile, "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
       "-p", String(sshd.port), `${user.name}@${REMOTE_LOOPBACK}`, "echo signed-in-by-key"],
      { encoding: "utf8" },
    );
    assert.match(out, /signed-in-by-key/);
    assert.match(sshd.log(), new RegExp(`Accepted publickey for ${user.name}`));
  } finally {
    rmSync(keyFile, { force: true });
  }
});
