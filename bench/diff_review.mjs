// The diff review of a large change: a local git repository with 300 files changed, 4 MiB of
// diff, reviewed on this computer through the real core in headless Chromium. Prints how long
// the page takes to parse the diff (goal: under 150 ms) and the longest main-thread block from
// opening the review until its first file shows (goal: none over 100 ms), per run.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startCore, saveHosts } from "../e2e/peers/core.mjs";
import { openHookedApp } from "../e2e/peers/pageHooks.mjs";
import { waitFor } from "../e2e/peers/terminal.mjs";
import { spread, show, RUNS } from "./floor.mjs";

const FILES = 300;
const LINES = 100;
const PARSE_GOAL_MS = 150;
const BLOCK_GOAL_MS = 100;

// Every line of every file rewritten: each file's hunk holds its 100 old and 100 new lines.
function makeRepository(dir) {
  const git = (...a) => execFileSync("git", ["-C", dir, ...a], { stdio: "ignore" });
  mkdirSync(dir, { recursive: true });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "bench@example.invalid");
  git("config", "user.name", "Bench");
  const body = (f, v) =>
    Array.from({ length: LINES }, (_, i) => `const value_${f}_${i} = compute("${v}", ${i}, ${"x".repeat(16)}); // line ${i}`).join("\n") + "\n";
  for (let f = 0; f < FILES; f++) {
    mkdirSync(join(dir, "src", `m${f % 10}`), { recursive: true });
    writeFileSync(join(dir, "src", `m${f % 10}`, `file${f}.ts`), body(f, "old"));
  }
  git("add", "-A");
  git("commit", "-q", "-m", "start");
  for (let f = 0; f < FILES; f++) writeFileSync(join(dir, "src", `m${f % 10}`, `file${f}.ts`), body(f, "new"));
  return execFileSync("git", ["-C", dir, "diff"], { maxBuffer: 64 << 20 }).length;
}

async function run() {
  const core = await startCore({ env: { SHELL: "/bin/sh" } });
  const repo = join(core.home, "repo");
  const bytes = makeRepository(repo);
  saveHosts(core, [{ id: "here", name: "this computer", host: "127.0.0.1" }]);
  const { browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "agent-hub": true, "agent-workflows": true } });
  try {
    await page.evaluate(() => {
      // Long tasks are reported after they end, often after the frame that showed the file: a
      // task counts when it began before that frame.
      const b = (window.__bench = { tasks: [], shownAt: null, shown: false });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) b.tasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: "longtask", buffered: false });
      const check = () => {
        if (document.querySelector("[data-review-file]")) {
          b.shownAt = performance.now();
          b.shown = true;
        } else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    await page.evaluate((path) => window.QuenvelPage.workflows.openReview({ hostId: "here", path, label: "repo" }), repo);
    await waitFor(() => page.evaluate(() => window.__bench.shown), "the first file of the review", 120_000);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 250))));
    const longest = await page.evaluate(() => Math.max(0, ...window.__bench.tasks.filter((t) => t.start < window.__bench.shownAt).map((t) => t.duration)));
    const files = await page.evaluate(() => window.QuenvelPage.workflowReviews.useDiffReview.getState().files.length);
    if (files !== FILES) throw new Error(`the review shows ${files} files, not ${FILES}`);
    // The parse alone, on the text the review read, best of three (the first warms the code up).
    const parse = await page.evaluate(async (path) => {
      const q = window.QuenvelPage;
      const sid = q.workflowReviews.useDiffReview.getState().sessionId;
      const r = await q.runWorkflow(sid, q.workflowScripts.DIFF_SCRIPT, [path, "200"], 120);
      let best = Infinity;
      for (let i = 0; i < 3; i++) {
        const t = performance.now();
        q.workflowGit.parseDiff(r.stdout);
        best = Math.min(best, performance.now() - t);
      }
      return best;
    }, repo);
    return { bytes, parse, longest };
  } finally {
    await browser.close();
    await core.stop();
  }
}

const parse = [];
const longest = [];
let bytes = 0;
for (let i = 0; i < RUNS; i++) {
  const r = await run();
  bytes = r.bytes;
  parse.push(r.parse);
  longest.push(r.longest);
}
const p = spread(parse);
const l = spread(longest);
console.log(`${FILES} files, ${(bytes / 1048576).toFixed(2)} MiB of diff; ${RUNS} runs, median [min, max]`);
console.log(`parse: ${show(p)} ms (goal under ${PARSE_GOAL_MS}: ${p.max < PARSE_GOAL_MS ? "met" : "not met"})`);
console.log(`longest main-thread block until the first file shows: ${show(l)} ms (goal at most ${BLOCK_GOAL_MS}: ${l.max <= BLOCK_GOAL_MS ? "met" : "not met"})`);
