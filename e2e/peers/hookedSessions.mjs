// Sessions in the hooked page's store (pageHooks.mjs), and opening them the way a user does.
import { waitFor } from "./terminal.mjs";

export const hookedSessions = (page) =>
  page.evaluate(() => Object.values(window.QuenvelPage.store.getState().sessions).map((s) => ({ id: s.id, hostId: s.hostId, host: s.host, status: s.status })));

// A new session to a saved host, its key trusted when asked; the session's id once connected
// (not one of the host's sessions open before).
export async function openSavedHost(page, hostId) {
  const before = new Set((await hookedSessions(page)).map((s) => s.id));
  await page.evaluate((hostId) => {
    const s = window.QuenvelPage.store.getState();
    s.openHost(s.savedHosts.find((h) => h.id === hostId), { newSession: true });
  }, hostId);
  const trust = page.getByRole("alertdialog", { name: "Trust this host?" });
  return waitFor(async () => {
    if (await trust.isVisible()) await trust.getByRole("button", { name: "Connect and remember" }).click();
    return (await hookedSessions(page)).find((s) => s.hostId === hostId && s.status === "connected" && !before.has(s.id))?.id;
  }, `a session to ${hostId}`, 30_000);
}

// A new local terminal (any connected session not to `remote`); its id.
export async function openLocalTerminal(page, remote) {
  await page.getByRole("button", { name: "New local terminal" }).click();
  return waitFor(async () => (await hookedSessions(page)).find((s) => s.host !== remote && s.status === "connected")?.id, "a local terminal", 30_000);
}
