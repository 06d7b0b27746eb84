// The agent usage scan over the system OpenSSH engine, on the real core in headless Chromium: a
// real sshd on 127.0.0.2 whose account signs in with the saved host's own key file, so the
// terminal's ssh and the scan's background ssh must both take it. The core's ssh reads the
// app's known_hosts (OpenSSH would read the account's own home, not the core's $HOME).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, saveHosts } from "./peers/core.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { startSshd, testUser } from "./peers/sshd.mjs";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { runFromPalette } from "./peers/pageActions.mjs";
import { paneText, waitFor } from "./peers/terminal.mjs";
import { claudeLine, usageView, writeAgentLogs, writeBigClaudeLog, writeClaudeLog } from "./peers/agentLogs.mjs";

const ADDR = "127.0.0.2";
let user, scratch, hostHome, sshd, core, browser, page, where;
const view = usageView(() => page);

before(async () => {
  user = testUser();
  where = `${user.name}@${ADDR}`;
  scratch = mkdtempSync(join(tmpdir(), "quenvel-usage-openssh-"));
  chmodSync(scratch, 0o755);
  const keys = join(scratch, "keys");
  mkdirSync(keys);
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(keys, "id_ed25519")]);
  writeFileSync(join(keys, "authorized_keys"), readFileSync(join(keys, "id_ed25519.pub")), { mode: 0o644 });
  hostHome = join(scratch, "host");
  mkdirSync(hostHome);
  writeAgentLogs(hostHome, user.name);
  sshd = await startSshd(
    `SetEnv HOME=${hostHome} CODEX_HOME=${hostHome}/codex-home\nListenAddress ${ADDR}\nAuthorizedKeysFile ${join(keys, "authorized_keys")}\nPubkeyAuthentication yes\nAuthenticationMethods publickey`,
  );
  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", PATH: `${join(scratch, "bin")}:${process.env.PATH}` } });
  const knownHosts = join(core.home, ".ssh", "known_hosts");
  mkdirSync(join(core.home, ".ssh"), { recursive: true, mode: 0o700 });
  writeFileSync(knownHosts, `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  // Known hosts only: the key comes from the saved host, as `ssh -i`.
  mkdirSync(join(scratch, "bin"));
  writeFileSync(
    join(scratch, "bin", "ssh"),
    `#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile=${knownHosts} -o GlobalKnownHostsFile=/dev/null -o IdentitiesOnly=yes "$@"\n`,
    { mode: 0o755 },
  );
  saveHosts(core, [
    { id: "h-openssh", name: "openssh-usage", host: ADDR, port: sshd.port, username: user.name, authType: "private_key", privateKeyPath: join(keys, "id_ed25519"), sshBackend: "openssh", autoReconnect: false },
  ]);
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "agent-hub": true, "ai-usage": true } }));
  // Signed in for real: the remote shell's prompt, not only a started ssh.
  const id = await openSavedHost(page, "h-openssh");
  await waitFor(async () => /\$ ?$/m.test(await paneText(page, id)), "the remote prompt", 30_000);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function openUsage() {
  const settings = page.getByRole("dialog", { name: "Viruz settings" });
  if (!(await settings.isVisible())) await runFromPalette(page, "Viruz settings", "tool-zuziz-settings");
  await settings.getByRole("region", { name: "AI usage and limits" }).getByRole("button", { name: "Show usage" }).click();
  await view.usage().waitFor();
}

test("over the OpenSSH engine a first scan counts every record of the host's Claude Code and Codex logs", async () => {
  await openUsage();
  await view.scanNow();
  await view.hostLine(where).getByText(/^2 logs/).waitFor();
  const sources = await view.usage().getByRole("region", { name: "By source" }).textContent();
  assert.match(sources, /Claude Code on your hosts11\.0k \/ 200≈\$0\.01/);
  assert.match(sources, /Codex on your hosts1300 \/ 50/);
  assert.deepEqual((await view.projectRow("app")).slice(1, 3), ["1", "1.0k / 200"]);
  await view.close();
});

test("over the OpenSSH engine a grown log adds only its growth, and a truncated one is read again without counting a seen id twice", async () => {
  const log = writeClaudeLog(hostHome, user.name, "-srv-grow", "g.jsonl", claudeLine("msg_g1", "/srv/grow", 100, 10, 3000));
  await openUsage();
  await view.scanNow();
  assert.deepEqual((await view.projectRow("grow")).slice(1, 3), ["1", "100 / 10"]);
  appendFileSync(log, claudeLine("msg_g2", "/srv/grow", 200, 20));
  await view.scanNow();
  assert.deepEqual((await view.projectRow("grow")).slice(1, 3), ["2", "300 / 30"]);
  writeFileSync(log, claudeLine("msg_g2", "/srv/grow", 200, 20) + claudeLine("msg_g3", "/srv/grow", 400, 40));
  await view.scanNow();
  assert.deepEqual((await view.projectRow("grow")).slice(1, 3), ["3", "700 / 70"]);
  await view.close();
});

test("over the OpenSSH engine a 40 MiB log is read in two windows, a record across their edge counted once", async () => {
  writeBigClaudeLog(hostHome, user.name);
  await openUsage();
  await view.scanNow();
  assert.deepEqual((await view.projectRow("big")).slice(1, 3), ["1", "10 / 1"]);
  assert.match(await view.hostLine(where).textContent(), /, 1 still to read · /);
  await view.scanNow();
  assert.deepEqual((await view.projectRow("big")).slice(1, 3), ["3", "30 / 3"]);
  assert.doesNotMatch(await view.hostLine(where).textContent(), /still to read/);
  await view.close();
});
