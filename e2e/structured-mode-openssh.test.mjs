// Structured mode and the OpenSSH engine, on the real core in headless Chromium: a session to a
// real sshd on 127.0.0.2 through the system's ssh (a throwaway key) whose host has an adapter
// installed; "Launch agent" offers no structured mode there, since adapters run only over the
// built-in engine's channels.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, saveHosts } from "./peers/core.mjs";
import { startSshd, testUser } from "./peers/sshd.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { waitFor } from "./peers/terminal.mjs";

const ADDR = "127.0.0.2";
const STAND_IN = new URL("../tests/agents/stand_in_agent.py", import.meta.url).pathname;
let user, scratch, sshd, core, browser, page;

before(async () => {
  user = testUser();
  scratch = mkdtempSync(join(tmpdir(), "quenvel-acp-openssh-"));
  chmodSync(scratch, 0o755);
  const keys = join(scratch, "keys");
  mkdirSync(keys);
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(keys, "id_ed25519")]);
  writeFileSync(join(keys, "authorized_keys"), readFileSync(join(keys, "id_ed25519.pub")), { mode: 0o644 });
  // The host's account: a HOME of the test's own with an adapter in ~/.local/bin.
  const hostHome = join(scratch, "host");
  const hostBin = join(hostHome, ".local", "bin");
  mkdirSync(hostBin, { recursive: true });
  copyFileSync(STAND_IN, join(hostBin, "claude-agent-acp"));
  chmodSync(join(hostBin, "claude-agent-acp"), 0o755);
  execFileSync("chown", ["-R", user.name, hostHome]);
  sshd = await startSshd(`SetEnv HOME=${hostHome}\nListenAddress ${ADDR}\nAuthorizedKeysFile ${join(keys, "authorized_keys")}\nPubkeyAuthentication yes\nAuthenticationMethods publickey`);
  // OpenSSH reads the account's own home, not $HOME: the core's ssh gets this run's key and hosts.
  writeFileSync(join(keys, "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  mkdirSync(join(scratch, "bin"));
  writeFileSync(
    join(scratch, "bin", "ssh"),
    `#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile=${join(keys, "known_hosts")} -o GlobalKnownHostsFile=/dev/null -o IdentityFile=${join(keys, "id_ed25519")} -o IdentitiesOnly=yes "$@"\n`,
    { mode: 0o755 },
  );
  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", PATH: `${join(scratch, "bin")}:${process.env.PATH}` } });
  mkdirSync(join(core.home, ".ssh"), { recursive: true });
  writeFileSync(join(core.home, ".ssh", "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  saveHosts(core, [{ id: "h1", name: "opensshbox", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "openssh", autoReconnect: false }]);
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "agent-hub": true } }));
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("an OpenSSH-engine session offers no structured mode though its host has an adapter", async () => {
  await page.evaluate(() => {
    const s = window.QuenvelPage.store.getState();
    s.openHost(s.savedHosts[0], { newSession: true });
  });
  const trust = page.getByRole("alertdialog", { name: "Trust this host?" });
  const id = await waitFor(async () => {
    if (await trust.isVisible()) await trust.getByRole("button", { name: "Connect and remember" }).click();
    return page.evaluate(() => Object.values(window.QuenvelPage.store.getState().sessions).find((s) => s.host === "127.0.0.2" && s.status === "connected")?.id);
  }, "the OpenSSH session", 40_000);

  await page.locator("main").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.getByRole("combobox").fill("Launch agent");
  await palette.locator('[data-command-id="tool-launch-agent"]').click();
  const dialog = page.getByRole("dialog", { name: "Launch agent" });
  await dialog.waitFor();
  const scan = await waitFor(() => page.evaluate((id) => { const s = window.QuenvelPage.acp.getState().scans[id]; return s && s.status !== "loading" ? s : null; }, id), "the adapter scan", 30_000);
  assert.deepEqual(scan, { status: "done", adapters: [] });
  await dialog.getByRole("button", { name: "Launch" }).waitFor();
  assert.equal(await dialog.getByRole("switch", { name: /Structured mode \(ACP\)/ }).count(), 0);
  assert.equal(await dialog.locator("#acp-adapter").count(), 0);
});
