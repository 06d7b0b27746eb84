// What the page benches share: a mark file read once it is whole, and one timed `cat` in a
// fresh local shell.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { openLocalShell } from "../e2e/peers/terminal.mjs";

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

// Cats `file` in the page's shell; answers when the Enter key went down (epoch ms), the
// milliseconds from there to the end and, with `lagProbeMs`, the longest the page's event loop
// was held meanwhile. The shell writes the end's time into `mark` only after the terminal has
// answered a cursor query, so every byte before it has been through the page.
export async function timedCat(page, file, mark, { lagProbeMs = 0 } = {}) {
  await page.keyboard.type(`clear; cat ${file}; printf '\\033[6n'; IFS= read -rs -d R -t 600 _; date +%s%N > ${mark}`);
  await page.evaluate((probe) => {
    const b = (window.__bench = { start: 0, maxLag: 0, stop: false });
    document.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !b.start) b.start = performance.timeOrigin + performance.now();
    }, { capture: true });
    if (!probe) return;
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      if (b.stop) clearInterval(timer);
      else if (b.start) b.maxLag = Math.max(b.maxLag, now - last - probe);
      last = now;
    }, probe);
  }, lagProbeMs);
  await page.keyboard.press("Enter");
  const endMs = Number(BigInt(await waitForFile(mark, FLOOD_TIMEOUT_MS)) / 1_000_000n);
  const { start, maxLag } = await page.evaluate(() => {
    window.__bench.stop = true;
    return window.__bench;
  });
  return { start, ms: endMs - start, maxLag };
}

let marks = 0;

// One timed cat in a local shell opened with `shellOptions` (see openLocalShell); `within`
// sees the shell and the timing before the shell closes, and its answer is the run's.
export async function catInShell(dir, file, { shellOptions, lagProbeMs, within } = {}) {
  const shell = await openLocalShell(shellOptions);
  try {
    const timing = await timedCat(shell.page, file, join(dir, `end-${marks++}`), { lagProbeMs });
    return within ? await within(shell, timing) : timing;
  } finally {
    await shell.close();
  }
}
