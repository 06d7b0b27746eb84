// What the page benches share: a mark file read once it is whole, and one timed `cat` in a shell.
import { existsSync, readFileSync } from "node:fs";

const POLL_MS = 20;
export const FLOOD_TIMEOUT_MS = 600_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitForFile(path, timeout) {
  const end = Date.now() + timeout;
  while (!existsSync(path) || readFileSync(path, "utf8").trim() === "") {
    if (Date.now() > end) throw new Error(`${path} never appeared`);
    await sleep(POLL_MS);
  }
  return readFileSync(path, "utf8").trim();
}

// Cats `file` in the page's shell; returns when the Enter key went down (epoch ms) and the
// milliseconds from there to the end. The
// shell writes the end's time into `mark` only after the terminal has answered a cursor query, so
// every byte before it has been through the page.
export async function timedCat(page, file, mark) {
  await page.keyboard.type(`clear; cat ${file}; printf '\\033[6n'; IFS= read -rs -d R -t 600 _; date +%s%N > ${mark}`);
  await page.evaluate(() => {
    const b = (window.__bench = { start: 0 });
    document.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !b.start) b.start = performance.timeOrigin + performance.now();
    }, { capture: true });
  });
  await page.keyboard.press("Enter");
  const endMs = Number(BigInt(await waitForFile(mark, FLOOD_TIMEOUT_MS)) / 1_000_000n);
  const start = await page.evaluate(() => window.__bench.start);
  return { start, ms: endMs - start };
}
