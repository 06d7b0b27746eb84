// Saved SSH hosts on real sshds at 127.0.0.2, one per shell, signing the throwaway test user in
// with a key of the test's own; each sshd gives the user a scratch HOME whose .profile picks the
// shell ("bashbox" starts bash, "dashbox" stays in dash). The page is the real core's, built
// with its module hooks (window.QuenvelPage).
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp, seedSettings } from "./core.mjs";
import { loginKey, startKeySshd, testUser } from "./sshd.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./pageHooks.mjs";
import { paneText, waitFor } from "./terminal.mjs";

export const SHELL_BOX_ADDR = "127.0.0.2";
export const BASH_PROFILE = "PS1='$ '; export PS1; exec bash --norc -i\n";
export const DASH_PROFILE = "PS1='$ '\n";

export function scratch(prefix) {
  const d = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(d, 0o755);
  return d;
}

// `boxes`: host name to .profile; `moreHosts`: further saved hosts on a box's sshd, each
// { name, box, ...host fields }; `fillHome(home, name)` adds files before the home is handed
// to the user; `env` joins the core's, `settings` the saved settings; `preparePage(page)` runs
// before the page opens.
export async function openShellBoxes({
  boxes = { bashbox: BASH_PROFILE, dashbox: DASH_PROFILE },
  moreHosts = [],
  fillHome = () => {},
  env = {},
  settings = {},
  preparePage,
} = {}) {
  const user = testUser();
  const dirs = [];
  const key = loginKey();
  const sshds = {};
  const homes = {};
  let core, browser;
  const close = async () => {
    await browser?.close();
    await core?.stop();
    for (const d of Object.values(sshds)) await d?.stop();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
    key.remove();
  };
  try {
    for (const [name, profile] of Object.entries(boxes)) {
      const home = scratch("qb-");
      dirs.push(home);
      writeFileSync(join(home, ".profile"), profile);
      fillHome(home, name);
      execFileSync("chown", ["-R", user.name, home]);
      homes[name] = home;
      sshds[name] = await startKeySshd({ addr: SHELL_BOX_ADDR, config: `SetEnv HOME=${home}\nSubsystem sftp internal-sftp`, key });
    }
    core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", ...env } });
    key.trust(core.home, Object.values(sshds).map((d) => d.knownHosts(SHELL_BOX_ADDR)).join(""));
    const saved = (name, d, extra = {}) => ({
      id: "h-" + name,
      name,
      host: SHELL_BOX_ADDR,
      port: d.port,
      username: user.name,
      authType: "agent",
      sshBackend: "builtin",
      autoReconnect: false,
      ...extra,
    });
    const savedHosts = [
      ...Object.entries(sshds).map(([name, d]) => saved(name, d)),
      ...moreHosts.map(({ name, box, ...extra }) => saved(name, sshds[box], extra)),
    ];
    const dataDir = join(core.home, "data", "com.brastonel.client");
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, "brastonel_state.json"), JSON.stringify({ version: 2, savedHosts, lastSavedAt: 5, origin: core.origin }, null, 2));
    browser = await launchBrowser({ args: [...HOOKED_BROWSER_ARGS, "--disable-webgl", "--disable-3d-apis"] });
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await usePageHooks(page, core.origin);
    await seedSettings(page, { sessionRestore: "empty", ...settings });
    await preparePage?.(page);
    if (process.env.QV_DEBUG) page.on("console", (m) => console.log("page:", m.type(), m.text()));
    await openApp(page, core.url);

    // The pane of a host, by its tab's name, and waiting for what its screen shows.
    const pane = (name) => page.locator("[data-pane-id]").filter({ has: page.locator("[data-pane-label]", { hasText: new RegExp("^" + name + "$") }) });
    const idOf = (p) => p.getAttribute("data-pane-id");
    const textOf = async (p) => paneText(page, await idOf(p));
    async function screenHas(p, re, what, timeout = 20_000) {
      let last = "";
      try {
        await waitFor(async () => re.test((last = await textOf(p))), what, timeout);
      } catch {
        assert.fail(`${what}: the screen never matched ${re}:\n${last}`);
      }
    }
    return { user, core, browser, page, sshds, homes, pane, idOf, textOf, screenHas, close };
  } catch (e) {
    await close();
    throw e;
  }
}
