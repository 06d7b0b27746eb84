// A built-in SSH session in the page to a real sshd on a loopback address that signs the test
// account in with a key of its own: the key in the core's ~/.ssh, the host key known, the host
// saved and opened from the sidebar, its shell at a prompt. The server speaks SFTP too.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./core.mjs";
import { startSshd, testUser } from "./sshd.mjs";
import { waitForScreen } from "./terminal.mjs";

export const KEY_HOST_ADDR = "127.0.0.2";
const NAME = "key-host";

// `env` joins the core's, `settings` are the user's saved settings; `browserArgs` join the
// browser's, and `preparePage(page, core)` runs before the page opens. `sshdConfig` lines go
// first in the server's configuration (a SetEnv line, say).
export async function openKeyHost({ env = {}, settings = {}, viewport = { width: 1200, height: 800 }, browserArgs = [], preparePage, sshdConfig = "" } = {}) {
  const user = testUser();
  const keys = mkdtempSync(join(tmpdir(), "quenvel-key-host-"));
  chmodSync(keys, 0o755);
  const key = join(keys, "id_ed25519");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", key]);
  writeFileSync(join(keys, "authorized_keys"), readFileSync(key + ".pub"), { mode: 0o644 });
  const sshd = await startSshd(
    `${sshdConfig ? sshdConfig + "\n" : ""}ListenAddress ${KEY_HOST_ADDR}\nAuthorizedKeysFile ${join(keys, "authorized_keys")}\nPubkeyAuthentication yes\nAuthenticationMethods publickey\nSubsystem sftp internal-sftp`,
  );
  const core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "", ...env } });
  const ssh = join(core.home, ".ssh");
  mkdirSync(ssh, { mode: 0o700 });
  writeFileSync(join(ssh, "id_ed25519"), readFileSync(key), { mode: 0o600 });
  const knownHosts = join(ssh, "known_hosts");
  writeFileSync(knownHosts, `[${KEY_HOST_ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  saveHosts(core, [
    { id: "host-key", name: NAME, host: KEY_HOST_ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false },
  ]);
  const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis", ...browserArgs] });
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await preparePage?.(page, core);
  await seedSettings(page, { sessionRestore: "empty", ...settings });
  await openApp(page, core.url);
  await page.locator(`[data-sidebar-host="${NAME}"] > button[data-row-main]`).click();
  await page.locator('[data-pane-id][data-session-status="connected"]').waitFor({ timeout: 30_000 });
  await waitForScreen(page, /\$ ?$/m, 20_000);
  return {
    user,
    sshd,
    core,
    browser,
    page,
    // What OpenSSH's own clients need to reach the same account: the key and the known host.
    client: { key, knownHosts, port: sshd.port, host: KEY_HOST_ADDR, user: user.name },
    async close() {
      await browser.close();
      await core.stop();
      await sshd.stop();
      rmSync(keys, { recursive: true, force: true });
    },
  };
}
