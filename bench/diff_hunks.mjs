// The harness preview's line diff in headless Chromium: 2,000 old against 2,000 new lines, every
// third line changed (the longest-common-subsequence table at its full 4,000,000 pairs), and the
// main-thread block of each run against the goal of 300 ms.
import { createServer } from "node:http";
import { launchBrowser } from "../e2e/peers/core.mjs";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const GOAL_MS = 300;
const LINES = 2000;

const before = Array.from({ length: LINES }, (_, i) => `  const value${i} = compute(${i}, "old");`).join("\n") + "\n";
const mixed = Array.from({ length: LINES }, (_, i) => (i % 3 === 0 ? `  const value${i} = compute(${i}, "new");` : `  const value${i} = compute(${i}, "old");`)).join("\n") + "\n";

const rewritten = Array.from({ length: LINES }, (_, i) => `  let other${i} = compute(${i}, "rewritten");`).join("\n") + "\n";
const CASES = [
  ["every third line changed", mixed],
  ["every line changed", rewritten],
];

const code = await pageModuleBundle("src/harnesses/model/diffHunks.ts", "DiffHunks", true);
const server = createServer((_, res) => res.end("<!doctype html><title>diff</title>"));
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(`${code}\nwindow.DiffHunks = DiffHunks; true`);
  for (const [label, after] of CASES) {
  const times = await page.evaluate(
    async ({ before, after, runs }) => {
      const out = [];
      for (let i = 0; i < runs; i++) {
        await new Promise((r) => setTimeout(r, 50));
        // One synchronous call: its duration is the block the preview puts on the main thread.
        const t0 = performance.now();
        const hunks = window.DiffHunks.diffHunks(before, after, 3);
        out.push({ ms: performance.now() - t0, hunks: hunks.length });
      }
      return out;
    },
    { before, after, runs: RUNS },
  );
  const ms = times.map((t) => t.ms).sort((a, b) => a - b);
  const median = ms[Math.floor(ms.length / 2)];
  const longest = ms[ms.length - 1];
  console.log(`diffHunks ${LINES} x ${LINES} lines, ${label} (${times[0].hunks} hunks): main-thread block median ${median.toFixed(1)} ms, longest ${longest.toFixed(1)} ms (goal < ${GOAL_MS} ms)`);
  if (longest >= GOAL_MS) failed = true;
  }
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
