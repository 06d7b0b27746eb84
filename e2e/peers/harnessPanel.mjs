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
