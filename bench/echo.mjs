// Key press to drawn echo in a page's terminal: from each key's keydown to the echoed "k"
// appearing in the rows (DOM renderer); the median of one run of keys.
import { spread } from "./floor.mjs";

export const KEYS = 40;

// Watches the rows for each new echoed "k" and notes keydown-to-drawn times.
const probe = () => {
  const rows = () => document.querySelector(".xterm-rows");
  const count = () => (rows()?.textContent.match(/k/g) ?? []).length;
  const b = (window.__echo = { times: [], t0: 0, seen: count() });
  document.addEventListener("keydown", () => (b.t0 = performance.now()), { capture: true });
  new MutationObserver(() => {
    const n = count();
    if (n > b.seen && b.t0) b.times.push(performance.now() - b.t0), (b.t0 = 0);
    b.seen = n;
  }).observe(rows(), { subtree: true, childList: true, characterData: true });
};

export async function echoMedian(page, keys = KEYS) {
  await page.evaluate(probe);
  for (let i = 0; i < keys; i++) {
    await page.keyboard.press("k");
    await page.waitForFunction((n) => window.__echo.times.length > n, i);
  }
  await page.keyboard.press("Control+U");
  const times = await page.evaluate(() => window.__echo.times);
  return spread(times).median;
}
