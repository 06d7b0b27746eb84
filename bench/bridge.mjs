// The command bridge as the page sees it, in headless Chromium against the shell with its
// test commands: round trip of a synchronous no-op call over the event socket, against a
// WebSocket echo from a blank page of the same browser to a plain Beast server that serves it (the floor),
// measured in turns in each run; the same call as one HTTP request; the core's context
// switches per call on both ways; and events delivered per second.
import { startCore, launchBrowser, TEST_SERVER_BIN } from "../e2e/peers/core.mjs";
import { loadBridge, bridgeBundle } from "../e2e/peers/bridge.mjs";
import { startWebKit, webkitAvailable } from "./webkit.mjs";
import { startFloor, spread, show, contextSwitches, RUNS } from "./floor.mjs";

const CALLS = 2000;
const WARMUP = 200;
const BATCH = 20;
const EVENTS = 30000;
const EVENT_TEXT = 64;
const GOAL_MS = 1;

// The body of an async function that runs `calls` of `one` (a function source) one after
// another in batches and returns the median batch's milliseconds per call; batches because
// WebKitGTK's clock ticks in whole milliseconds. The same text runs in either engine.
const timedBody = (one, arg) => `
  const step = (${one})(${JSON.stringify(arg ?? null)});
  const ready = await step.setup?.();
  for (let i = 0; i < ${WARMUP}; i++) await step.call(ready);
  const perCall = [];
  for (let b = 0; b < ${CALLS / BATCH}; b++) {
    const t0 = performance.now();
    for (let i = 0; i < ${BATCH}; i++) await step.call(ready);
    perCall.push((performance.now() - t0) / ${BATCH});
  }
  perCall.sort((a, b) => a - b);
  return perCall[Math.floor(perCall.length / 2)];`;

const asExpression = (body) => `(async () => {${body}})()`;

const connectedBody = `
  const end = Date.now() + 60000;
  while (!document.querySelector('main[data-bridge="connected"]')) {
    if (Date.now() > end) throw new Error("the page never connected");
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;`;

const overSocket = `() => ({
  setup: async () => (await window.QuenvelBridge.listenEvent("bench-none", () => {}))(),
  call: () => window.QuenvelBridge.invokeCommand("test_null"),
})`;
const overHttp = `() => ({
  call: () => fetch("/ipc/test_null", {
    method: "POST",
    headers: { Authorization: "Bearer " + sessionStorage.getItem("quenvel_bridge_token"), "Content-Type": "application/json" },
    body: "{}",
  }).then((r) => r.text()),
})`;
const echo = `(url) => ({
  setup: () => new Promise((resolve) => {
    const ws = new WebSocket(url + "/echo");
    let wake = null;
    ws.onmessage = () => wake();
    ws.onopen = () => resolve({ ws, next: () => new Promise((r) => (wake = r)) });
  }),
  call: (s) => { const p = s.next(); s.ws.send("call 1 test_null\\n{}"); return p; },
})`;

// Runs of the three round trips in one engine, each run taking turns between the core's page
// and the floor's blank page; `inCore` and `inFloor` run an async function body in each.
async function roundTrips(engine, inCore, inFloor, core, floor) {
  const socket = [], http = [], floorMs = [], ratio = [], switchesSocket = [], switchesHttp = [];
  for (let r = 0; r < RUNS; r++) {
    let before = contextSwitches(core.child.pid);
    socket.push(await inCore(timedBody(overSocket)));
    switchesSocket.push((contextSwitches(core.child.pid) - before) / (CALLS + WARMUP));
    before = contextSwitches(core.child.pid);
    http.push(await inCore(timedBody(overHttp)));
    switchesHttp.push((contextSwitches(core.child.pid) - before) / (CALLS + WARMUP));
    floorMs.push(await inFloor(timedBody(echo, floor.url)));
    ratio.push(socket[r] / floorMs[r]);
  }
  console.log(`sync no-op round trip, ${engine}, ${RUNS} runs of ${CALLS} calls (median [min, max] of the runs' medians):`);
  console.log(`  over the event socket:   ${show(spread(socket), 3)} ms (goal under ${GOAL_MS} ms)`);
  console.log(`  WebSocket echo floor:    ${show(spread(floorMs), 3)} ms`);
  console.log(`  ratio to the floor:      ${show(spread(ratio))}`);
  console.log(`  one HTTP request each:   ${show(spread(http), 3)} ms`);
  console.log(`  core context switches per call: socket ${show(spread(switchesSocket), 1)}, HTTP ${show(spread(switchesHttp), 1)}`);
}

// One WebKitGTK view holds one page at a time, so it loads whichever the next step needs.
async function inWebKit(core, floor) {
  const wk = await startWebKit();
  const bridge = await bridgeBundle();
  let showing = null;
  const on = (which) => async (body) => {
    if (showing !== which) {
      await wk.load(which === "core" ? core.url : floor.page);
      if (which === "core") {
        await wk.call(connectedBody);
        await wk.call(`${bridge}\nwindow.QuenvelBridge = QuenvelBridge; return true;`);
      }
      showing = which;
    }
    return wk.call(body);
  };
  try {
    await roundTrips("WebKitGTK", on("core"), on("floor"), core, floor);
  } finally {
    wk.stop();
  }
}

const core = await startCore({ bin: TEST_SERVER_BIN });
const floor = await startFloor();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(core.url);
  await page.waitForSelector('main[data-bridge="connected"]');
  await loadBridge(page);
  const blank = await browser.context.newPage();
  await blank.goto(floor.page);
  const evaluateIn = (p) => (body) => p.evaluate(asExpression(body));
  await roundTrips("Chromium", evaluateIn(page), evaluateIn(blank), core, floor);
  if (webkitAvailable()) await inWebKit(core, floor);
  else console.log("  WebKitGTK: not measured (no window build or no xvfb-run)");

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
  floor.stop();
}
