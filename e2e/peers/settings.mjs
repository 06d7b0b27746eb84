// The settings dialog of a page of the real core, and the settings the core keeps for it.
import assert from "node:assert/strict";

export const settingsDialog = (page) => page.getByRole("dialog", { name: "Settings" });

export async function closeSettings(page) {
  // The dialog's own button, not a toggle chip of the same name (the Agent hub's "Done" status).
  await settingsDialog(page).locator("button:not([aria-pressed])").filter({ hasText: /^Done$/ }).click();
  await settingsDialog(page).waitFor({ state: "detached" });
}

// The settings in the state the core keeps, read through its own command.
export async function storedSettings(core) {
  const { status, body } = await core.call("load_app_state");
  assert.equal(status, 200);
  return body ? (JSON.parse(body).settings ?? {}) : {};
}

// Waits until the kept settings satisfy `check` (the page writes them shortly after a change).
export async function waitForStoredSettings(core, check, what) {
  const end = Date.now() + 30_000;
  let last;
  while (Date.now() < end) {
    last = await storedSettings(core);
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the kept settings never showed ${what}: ${JSON.stringify(last)}`);
}
