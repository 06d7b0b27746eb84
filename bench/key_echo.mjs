// Key press to echo in a local shell, in headless Chromium: from the key's keydown in the page
// to the echoed character drawn in the terminal (DOM renderer), through the whole app and the
// core, against a minimal page that runs xterm.js and writes its keys to a pseudo-terminal over
// one WebSocket (bench/ws_floor.cpp), measured in turns in each run. With QUENVEL_BENCH_BEFORE
// (another build of the core) that build's app takes its turn too, for before and after in one run.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { openLocalShell } from "../e2e/peers/terminal.mjs";
import { startFloor, spread, show, RUNS } from "./floor.mjs";
import { echoMedian, KEYS } from "./echo.mjs";

const GOAL = 1.2;
const require = createRequire(new URL("../ui/package.json", import.meta.url));
const xtermSource = readFileSync(require.resolve("@xterm/xterm/lib/xterm.js"), "utf8");
const xtermCss = readFileSync(require.resolve("@xterm/xterm/css/xterm.css"), "utf8");

const BEFORE = process.env.QUENVEL_BENCH_BEFORE;
const floor = await startFloor();
const shell = await openLocalShell();
const beforeShell = BEFORE ? await openLocalShell({ bin: BEFORE }) : null;
try {
  const app = shell.page;
  const bare = await shell.browser.context.newPage();
  await bare.setViewportSize({ width: 1000, height: 700 });
  await bare.goto(floor.page);
  await bare.addStyleTag({ content: xtermCss });
  await bare.evaluate(xtermSource + "\n;true");
  await bare.evaluate(
    (url) =>
      new Promise((resolve) => {
        const box = document.createElement("div");
        box.style.cssText = "width: 100vw; height: 100vh";
        document.body.appendChild(box);
        const term = new globalThis.Terminal();
        term.open(box);
        const ws = new WebSocket(url + "/pty");
        ws.binaryType = "arraybuffer";
        ws.onmessage = (m) => {
          term.write(new Uint8Array(m.data));
          if (new TextDecoder().decode(m.data).includes("$ ")) resolve();
        };
        term.onData((d) => ws.send(d));
        term.focus();
      }),
    floor.url,
  );
  const ours = [], bareMs = [], ratio = [], beforeMs = [], beforeRatio = [];
  for (let r = 0; r < RUNS; r++) {
    await app.bringToFront();
    ours.push(await echoMedian(app));
    if (beforeShell) beforeMs.push(await echoMedian(beforeShell.page));
    await bare.bringToFront();
    bareMs.push(await echoMedian(bare));
    ratio.push(ours[r] / bareMs[r]);
    if (beforeShell) beforeRatio.push(beforeMs[r] / bareMs[r]);
  }
  console.log(`key press to drawn echo, local shell, Chromium, ${RUNS} runs of ${KEYS} keys (median [min, max] of the runs' medians):`);
  console.log(`  the app through the core:       ${show(spread(ours))} ms`);
  console.log(`  minimal page, one WebSocket:    ${show(spread(bareMs))} ms`);
  console.log(`  ratio:                          ${show(spread(ratio))} (goal at most ${GOAL})`);
  if (beforeShell) {
    console.log(`  the build before (${BEFORE}): ${show(spread(beforeMs))} ms`);
    console.log(`  its ratio:                      ${show(spread(beforeRatio))}`);
  }
} finally {
  await beforeShell?.close();
  await shell.close();
  floor.stop();
}
