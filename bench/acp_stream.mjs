// A structured agent streaming fast into its chat view: the scripted stand-in adapter plays 300
// conversation items, then 20,000 chunks of 40 characters in one message, through the real core
// into headless Chromium. Prints the longest main-thread block seen while the chunks arrive
// (goal: none over 50 ms) and how long after the stand-in wrote the last chunk the view showed
// it (goal: within 500 ms), per run. With QUENVEL_BENCH_BEFORE naming an earlier build of the
// program, runs of the two alternate and each figure is printed beside the earlier one's, with
// their ratio.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QUENVEL_BIN, startCore, launchBrowser, openApp, seedSettings } from "../e2e/peers/core.mjs";
import { waitFor } from "../e2e/peers/terminal.mjs";
import { spread, show, beforeAndRatio, RUNS } from "./floor.mjs";

const ITEMS = 300;
const CHUNKS = 20_000;
const SIZE = 40;
const BLOCK_GOAL_MS = 50;
const DELAY_GOAL_MS = 500;
const STAND_IN = new URL("../tests/agents/stand_in_agent.py", import.meta.url).pathname;

// 300 items: tool calls and agent messages in turn, the last a tool call so the stream starts
// an item of its own.
function scenario() {
  const steps = [];
  for (let i = 0; i < ITEMS; i++)
    steps.push(
      i % 2 === 1
        ? { update: { sessionUpdate: "tool_call", toolCallId: "call-" + i, title: "Reading src/f" + i + ".ts", kind: "read", status: "completed" } }
        : { chunk: "Message " + i + " looks at the next file.", messageId: "m-" + i },
    );
  steps.push({ stream: { count: CHUNKS, size: SIZE } }, { stop: "end_turn" });
  return { prompts: [steps] };
}

async function run(dir, program) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  copyFileSync(STAND_IN, join(bin, "codex-acp"));
  chmodSync(join(bin, "codex-acp"), 0o755);
  writeFileSync(join(bin, "codex-acp.scenario.json"), JSON.stringify(scenario()));
  rmSync(join(bin, "codex-acp.log"), { force: true });
  const core = await startCore({ bin: program, env: { SHELL: "/bin/bash", PATH: `${bin}:${process.env.PATH}` } });
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await seedSettings(page, { sessionRestore: "empty", services: { "agent-hub": true } });
    await openApp(page, core.url);
    await page.locator("main").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    await palette.getByRole("combobox").fill("local terminal");
    await palette.locator('[data-command-id="local-terminal"]').click();
    await page.locator("[data-pane-id] .xterm").first().waitFor();
    await page.locator("main").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+k");
    await palette.getByRole("combobox").fill("Launch agent");
    await palette.locator('[data-command-id="tool-launch-agent"]').click();
    const dialog = page.getByRole("dialog", { name: "Launch agent" });
    await dialog.getByRole("switch", { name: /Structured mode \(ACP\)/ }).click({ timeout: 30_000 });
    await dialog.getByLabel("Working directory").fill(dir);
    await dialog.getByRole("button", { name: "Launch" }).click();
    const view = page.locator("[data-structured-view]");
    await view.locator('[data-structured-status="Ready"]').waitFor({ timeout: 30_000 });
    await page.evaluate((lastChunk) => {
      const b = (window.__bench = { longest: 0, shownAt: 0 });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) b.longest = Math.max(b.longest, e.duration);
      }).observe({ type: "longtask", buffered: false });
      // The last chunk is on screen once the deepest last element of the last message ends with it.
      const check = () => {
        const items = document.querySelectorAll('[data-structured-view] [data-item="agent"]');
        let el = items[items.length - 1];
        while (el?.lastElementChild) el = el.lastElementChild;
        if (el?.textContent.endsWith(lastChunk)) b.shownAt = performance.timeOrigin + performance.now();
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, (CHUNKS - 1 + ":").padEnd(SIZE, "x"));
    const box = view.getByRole("textbox", { name: "Message Codex" });
    await box.fill("stream");
    await box.press("Enter");
    const shownAt = await waitFor(() => page.evaluate(() => window.__bench.shownAt), "the last chunk on screen", 300_000);
    const longest = await page.evaluate(() => window.__bench.longest);
    const log = readFileSync(join(bin, "codex-acp.log"), "utf8");
    const streamedAt = Number(/streamed (\d+)/.exec(log)[1]);
    return { longest, delay: shownAt - streamedAt };
  } finally {
    await browser.close();
    await core.stop();
  }
}

const BEFORE = process.env.QUENVEL_BENCH_BEFORE;
const builds = BEFORE ? [["before", BEFORE], ["now", QUENVEL_BIN]] : [["now", QUENVEL_BIN]];
const figures = new Map(builds.map(([name]) => [name, { longest: [], delay: [] }]));
for (let i = 0; i < RUNS; i++) {
  for (const [name, program] of builds) {
    const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-acp-"));
    try {
      const r = await run(dir, program);
      figures.get(name).longest.push(r.longest);
      figures.get(name).delay.push(r.delay);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
}
console.log(`${ITEMS} items, then ${CHUNKS} chunks of ${SIZE} characters; ${RUNS} runs, median [min, max]`);
const now = figures.get("now");
const l = spread(now.longest);
const d = spread(now.delay);
const ratio = (key) => {
  if (!BEFORE) return "";
  return beforeAndRatio(now[key], figures.get("before")[key]);
};
console.log(`longest main-thread block: ${show(l)} ms (goal at most ${BLOCK_GOAL_MS}: ${l.max <= BLOCK_GOAL_MS ? "met" : "not met"})${ratio("longest")}`);
console.log(`last chunk shown after it was written: ${show(d)} ms (goal at most ${DELAY_GOAL_MS}: ${d.max <= DELAY_GOAL_MS ? "met" : "not met"})${ratio("delay")}`);
