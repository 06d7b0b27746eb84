// A computer of its own for tests across devices: its desktop keyring, its core with its data
// folders, its browser profile, and one page of the app opened with the user's saved settings.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, seedSettings, saveHosts } from "./core.mjs";
import { startKeyring } from "./keyring.mjs";

export async function startComputer(name, { hosts, settings = {}, env = {} } = {}) {
  const keyring = await startKeyring();
  const core = await startCore({ env: { ...keyring.env, SSH_AUTH_SOCK: "", ...env } });
  if (hosts) saveHosts(core, hosts);
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty", ...settings });
  await openApp(page, core.url);
  return {
    name,
    keyring,
    core,
    browser,
    page,
    async stop() {
      await browser.close();
      await core.stop();
      await keyring.stop();
    },
  };
}

// The saved hosts as the computer's core last wrote them to its disk.
export function savedHostsOf(computer) {
  try {
    return JSON.parse(readFileSync(join(computer.core.home, "data", "com.brastonel.client", "brastonel_state.json"), "utf8")).savedHosts ?? [];
  } catch {
    return [];
  }
}
