// The command bridge as the page sees it, in headless Chromium against the shell with its
// test commands: round trip of a synchronous no-op command, and events delivered per second.
import { startCore, launchBrowser, TEST_SERVER_BIN } from "../e2e/peers/core.mjs";
import { loadBridge } from "../e2e/peers/bridge.mjs";

const CALLS = 3000;
const WARMUP = 200;
const EVENTS = 100000;
const EVENT_TEXT = 64;

const core = await startCore({ bin: TEST_SERVER_BIN });
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(core.url);
  await page.waitForSelector('main[data-bridge="connected"]');
  await loadBridge(page);

  const calls = await page.evaluate(
    async ({ calls, warmup }) => {
      const { invokeCommand } = window.QuenvelBridge;
      for (let i = 0; i < warmup; i++) await invokeCommand("test_null");
      const times = [];
      for (let i = 0; i < calls; i++) {
        const t0 = performance.now();
        await invokeCommand("test_null");
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      return { median: at(0.5), p99: at(0.99), mean: times.reduce((a, b) => a + b, 0) / times.length };
    },
    { calls: CALLS, warmup: WARMUP },
  );
  console.log(
    `sync no-op round trip (${CALLS} calls): median ${calls.median.toFixed(3)} ms, ` +
      `p99 ${calls.p99.toFixed(3)} ms, mean ${calls.mean.toFixed(3)} ms`,
  );

  const events = await page.evaluate(
    async ({ count, size }) => {
      const { invokeCommand, listenEvent } = window.QuenvelBridge;
      let seen = 0;
      let done;
      const all = new Promise((r) => (done = r));
      const stop = await listenEvent("bench-burst", () => {
        if (++seen === count) done();
      });
      const t0 = performance.now();
      await invokeCommand("test_emit_burst", { event: "bench-burst", count, size });
      await all;
      const ms = performance.now() - t0;
      stop();
      return { ms, perSecond: (count * 1000) / ms };
    },
    { count: EVENTS, size: EVENT_TEXT },
  );
  console.log(
    `events to a page (${EVENTS} events, ${EVENT_TEXT}-character payload): ` +
      `${Math.round(events.perSecond)} events/s (${events.ms.toFixed(0)} ms)`,
  );
} finally {
  await browser.close();
  await core.stop();
}
