// The diff review of a large change: a local git repository with 300 files changed, 4 MiB of
// diff, reviewed on this computer through the real core and its own page in headless Chromium,
// opened as a user opens it: from the palette in a connected session to the repository, and from
// the worktrees tab with no session open (the review opens one, and its terminal). Prints how
// long the page's parser takes on the diff (goal: under 150 ms) and, per way of opening, the
// longest main-thread block from the click until the review's first file shows (goal: none over
// 100 ms), per run. With QUENVEL_BENCH_BEFORE naming an earlier build of the program, runs of
// the two alternate and each block figure is printed beside the earlier one's, with their ratio.
// With QUENVEL_BENCH_PROFILE set, each run's longest block is profiled: its heaviest functions
// are printed and the whole profile is written beside the run (open it in DevTools).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QUENVEL_BIN, startCore, saveHosts, launchBrowser, openApp, seedSettings } from "../e2e/peers/core.mjs";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";
import { runFromPalette } from "../e2e/peers/pageActions.mjs";
import { waitFor } from "../e2e/peers/terminal.mjs";
import { spread, show, beforeAndRatio, RUNS } from "./floor.mjs";

const FILES = 300;
const LINES = 100;
const PARSE_GOAL_MS = 150;
const BLOCK_GOAL_MS = 100;
const PROFILE = !!process.env.QUENVEL_BENCH_PROFILE;
const BEFORE = process.env.QUENVEL_BENCH_BEFORE;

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
  // What the review's diff script prints for this folder (no untracked files).
  return execFileSync("git", ["-C", dir, "-c", "core.quotePath=false", "diff", "HEAD", "--no-color", "--no-ext-diff", "-M"], { maxBuffer: 64 << 20, encoding: "utf8" });
}

// Long tasks of the page, and the time of the first frame that holds a file of the review.
function watchPage() {
  const b = (window.__bench = { tasks: [], shownAt: null, from: null });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) b.tasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
  const check = () => {
    if (b.from !== null && document.querySelector("[data-review-file]")) b.shownAt = performance.now();
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

// Long tasks are reported after they end, often after the frame that showed the file: a task
// counts when it was still running at the click and began before that frame.
const blocksOf = (b) => b.tasks.filter((t) => t.start + t.duration > b.from && t.start < b.shownAt);

// The callers that took the most of the window, by their own time.
function heaviest(profile, from, to) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  let t = profile.startTime;
  for (let i = 0; i < profile.samples.length; i++) {
    t += profile.timeDeltas[i];
    if (t < from || t > to) continue;
    const f = nodes.get(profile.samples[i]).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, ms]) => `${ms.toFixed(0)} ms ${k}`);
}

async function review(program, repo, how, dir) {
  const core = await startCore({ bin: program, env: { SHELL: "/bin/sh" } });
  // As in the browser tests: the terminal draws without WebGL, which headless Chromium only has
  // in software, on the processor the page runs on.
  const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  try {
    saveHosts(core, [{ id: "here", name: "this computer", host: "127.0.0.1" }]);
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await seedSettings(page, { sessionRestore: "empty", services: { "agent-hub": true, "agent-workflows": true } });
    // The repository's main folder, known to the worktrees tab.
    const worktree = { id: "w-main", hostId: "here", hostLabel: "this computer", repoPath: repo, path: repo, branch: "main", agent: "claude", createdAt: 1, isMain: true };
    await page.addInitScript((w) => localStorage.setItem("quenvel_agent_workflows_v1", JSON.stringify({ worktrees: [w], tasks: [], schedules: [], runs: [] })), worktree);
    await page.addInitScript(watchPage);
    await openApp(page, core.url);
    let click;
    if (how === "palette") {
      await page.locator('[data-sidebar-host="this computer"] button[data-row-main]').click();
      await waitFor(async () => (await page.locator("[data-pane-id]").getAttribute("data-session-status")) === "connected", "the session to this computer", 60_000);
      await runFromPalette(page, "Review changes in this folder", "workflows-review");
      const ask = page.getByRole("dialog", { name: "Review changes in this folder" });
      await ask.getByRole("textbox").fill(repo);
      click = ask.getByRole("button", { name: "Review" });
    } else {
      await runFromPalette(page, "Agent workflows", "workflows-open");
      click = page.getByRole("dialog", { name: "Agent workflows" }).getByRole("button", { name: "Review changes" });
    }
    await click.waitFor();
    // Whatever opening the app and the dialogs left running is over before the click.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    const cdp = PROFILE ? await browser.context.newCDPSession(page) : null;
    let anchor = 0;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 250 });
      await cdp.send("Profiler.start");
      anchor = await page.evaluate(() => performance.now());
    }
    await page.evaluate(() => (window.__bench.from = performance.now()));
    await click.click();
    await waitFor(() => page.evaluate(() => window.__bench.shownAt !== null), "the first file of the review", 120_000);
    // The long task of the frame that showed it is reported once it ends.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 250))));
    const b = await page.evaluate(() => window.__bench);
    const blocks = blocksOf(b);
    const longest = blocks.reduce((m, t) => (t.duration > (m?.duration ?? 0) ? t : m), null);
    if (cdp) {
      const { profile } = await cdp.send("Profiler.stop");
      const file = join(dir, `${how}-${Date.now()}.cpuprofile`);
      writeFileSync(file, JSON.stringify(profile));
      // Profile times are microseconds from its start, which was `anchor` on the page's clock.
      const at = (ms) => profile.startTime + (ms - anchor) * 1000;
      console.log(`  ${how}: blocks ${blocks.map((t) => t.duration.toFixed(0)).join(", ")} ms; profile ${file}`);
      if (longest) for (const l of heaviest(profile, at(longest.start), at(longest.start + longest.duration))) console.log(`    ${l}`);
    }
    return { longest: longest?.duration ?? 0, shown: b.shownAt - b.from };
  } finally {
    await browser.close();
    await core.stop();
  }
}

// The page's parser on the same diff, alone in a page of its own: best of five (the first runs
// warm the code up).
async function parseTime(diff) {
  const code = await pageModuleBundle("src/agents/workflows/model/git.ts", "WorkflowGit", true);
  const server = createServer((_, res) => res.end("<!doctype html><title>parse</title>"));
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(`${code}\nwindow.WorkflowGit = WorkflowGit; true`);
    return await page.evaluate((text) => {
      let best = Infinity;
      let files = 0;
      for (let i = 0; i < 5; i++) {
        const t = performance.now();
        files = window.WorkflowGit.parseDiff(text).length;
        best = Math.min(best, performance.now() - t);
      }
      if (files !== 300) throw new Error(`the parser found ${files} files`);
      return best;
    }, diff);
  } finally {
    await browser.close();
    server.close();
  }
}

const work = mkdtempSync(join(tmpdir(), "quenvel-bench-review-"));
const repo = join(work, "repo");
const diff = makeRepository(repo);
const builds = BEFORE ? [["before", BEFORE], ["now", QUENVEL_BIN]] : [["now", QUENVEL_BIN]];
const WAYS = [
  ["palette", "from the palette in a connected session"],
  ["worktrees", "from the worktrees tab, opening its session"],
];
const figures = new Map();
for (const [name] of builds) for (const [how] of WAYS) figures.set(name + how, []);
const parse = [];
for (let i = 0; i < RUNS; i++) {
  for (const [how] of WAYS)
    for (const [name, program] of builds) {
      const r = await review(program, repo, how, work);
      figures.get(name + how).push(r.longest);
    }
  parse.push(await parseTime(diff));
}
const p = spread(parse);
console.log(`${FILES} files, ${(Buffer.byteLength(diff) / 1048576).toFixed(2)} MiB of diff; ${RUNS} runs, median [min, max]`);
console.log(`parse: ${show(p)} ms (goal under ${PARSE_GOAL_MS}: ${p.max < PARSE_GOAL_MS ? "met" : "not met"})`);
for (const [how, label] of WAYS) {
  const now = figures.get("now" + how);
  const l = spread(now);
  const ratio = BEFORE ? beforeAndRatio(now, figures.get("before" + how)) : "";
  console.log(`longest main-thread block until the first file shows, ${label}: ${show(l)} ms (goal at most ${BLOCK_GOAL_MS}: ${l.max <= BLOCK_GOAL_MS ? "met" : "not met"})${ratio}`);
}
