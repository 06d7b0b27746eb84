// The Stack harnesses panel as the browser tests drive it.
import { waitFor } from "./terminal.mjs";

export const harnessPanel = (page) => page.locator("[data-harness-panel]");

// The panel's last result line, or null while it shows none.
export const harnessResult = (page) =>
  harnessPanel(page).locator("[data-harness-result]").textContent({ timeout: 1000 }).catch(() => null);

// Presses the panel's confirm button and gives the result line that follows (not the "Writing" one).
export async function confirmHarness(page) {
  const before = await harnessResult(page);
  await harnessPanel(page).locator("[data-harness-confirm]").click();
  return waitFor(async () => {
    const t = await harnessResult(page);
    return t && t !== before && !t.includes("Writing") ? t : null;
  }, "a new result line", 180_000);
}

// Presses the preview (or "Remove…") button of the harness named and waits for its preview; a
// read that fails shows its error instead, which fails the wait with that text.
export async function openHarnessPreview(page, name, ms = 60_000) {
  const panel = harnessPanel(page);
  const button = panel.locator("[data-harness-preview-button], button:has-text('Remove…')").filter({ hasText: name });
  await waitFor(() => button.isEnabled(), `"${name}" enabled`, 60_000);
  await button.click();
  await waitFor(async () => {
    if (await panel.locator("[data-harness-preview]").isVisible()) return true;
    const failed = panel.locator('[data-harness-result="error"]');
    if (await failed.isVisible()) throw new Error(await failed.textContent());
    return false;
  }, "the preview", ms);
}
