// Output throughput while the agent hub follows the session's agent: `cat` of a 100 MB text file
// in a local shell through the real core into the page, run by a shell function named claude (so
// the typed command starts following a Claude Code run, whose screen and scrolled rows the
// engine reads as the text streams), against the same with the Agent hub off, taking turns in
// the same run. Prints both and their ratio per run (goal: at most 1.1). The end is seen as in
// cat.mjs: the shell asks for the cursor position after the file, answered once everything is
// parsed.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { writeTextFile } from "../e2e/peers/textFile.mjs";
import { openLocalShell } from "../e2e/peers/terminal.mjs";
import { spread, show, RUNS } from "./floor.mjs";
import { waitForFile, FLOOD_TIMEOUT_MS } from "./cat.mjs";

const FILE_BYTES = 100 * 1024 * 1024;
const GOAL = 1.1;
const hub = (on) => ({ sessionRestore: "empty", services: { "agent-hub": on } });

let marks = 0;

async function timedRun(dir, file, on) {
  const shell = await openLocalShell({ settings: hub(on) });
  try {
    const { page } = shell;
    const mark = join(dir, `end-${marks++}`);
    await page.keyboard.type(`claude() { cat ${file}; printf '\\033[6n'; IFS= read -rs -d R -t 600 _; date +%s%N > ${mark}; }; clear`);
    await page.keyboard.press("Enter");
    await page.keyboard.type("claude");
    await page.evaluate(() => {
      const b = (window.__bench = { start: 0 });
      document.addEventListener("keydown", (e) => {
        if (e.key === "Enter" && !b.start) b.start = performance.timeOrigin + performance.now();
      }, { capture: true });
    });
    await page.keyboard.press("Enter");
    const endMs = Number(BigInt(await waitForFile(mark, FLOOD_TIMEOUT_MS)) / 1_000_000n);
    const start = await page.evaluate(() => window.__bench.start);
    return endMs - start;
  } finally {
    await shell.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-agent-"));
try {
  const file = join(dir, "flood.txt");
  const { size } = writeTextFile(file, FILE_BYTES);
  const on = [];
  const off = [];
  for (let i = 0; i < RUNS; i++) {
    off.push(await timedRun(dir, file, false));
    on.push(await timedRun(dir, file, true));
  }
  const s = (xs) => show(spread(xs.map((x) => x / 1000)));
  const ratio = spread(on.map((x, i) => x / off[i]));
  console.log(`file: ${(size / 1048576).toFixed(1)} MB; ${RUNS} runs each, median [min, max]`);
  console.log(`cat with the Agent hub off: ${s(off)} s`);
  console.log(`cat while the engine follows the agent: ${s(on)} s`);
  console.log(`ratio following / off: ${show(ratio)} (goal at most ${GOAL}: ${ratio.median <= GOAL ? "met" : "not met"})`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
