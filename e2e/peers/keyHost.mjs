// A built-in SSH session in the page to a real sshd on a loopback address that signs the test
// account in with a key of its own: the key in the core's ~/.ssh, the host key known, the host
// saved and opened from the sidebar, its shell at a prompt. The server speaks SFTP too.
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./core.mjs";
import { startKeySshd, testUser } from "./sshd.mjs";
import { waitForScreen } from "./terminal.mjs";

export const KEY_HOST_ADDR = "127.0.0.2";
const NAME = "key-host";

// `env` joins the core's, `settings` are the user's saved settings; `browserArgs` join the
// browser's, and `preparePage(page, core)` runs before the page opens. `sshdConfig` lines go
// first in the server's configuration (a SetEnv line, say).
export async function openKeyHost({ env = {}, settings = {}, viewport = { width: 1200, height: 800 }, browserArgs = [], preparePage, sshdConfig = "" } = {}) {
  const user = testUser();
  const sshd = await startKeySshd({ addr: KEY_HOST_ADDR, config: [sshdConfig, "Subsystem sftp internal-sftp"].filter(Boolean).join("\n") });
  const core = await startCore({ env: { SHELL: "/bin/sh", PS1: "$ ", SSH_AUTH_SOCK: "", ...env } });
  sshd.trust(core.home);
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
    client: { key: sshd.key, knownHosts: join(core.home, ".ssh", "known_hosts"), port: sshd.port, host: KEY_HOST_ADDR, user: user.name },
    async close() {
      await browser.close();
      await core.stop();
      await sshd.stop();
    },
  };
}
