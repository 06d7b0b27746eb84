// Searching the agent hub's transcripts in headless Chromium: 200 transcripts of 2,000 events
// each, as the Transcripts tab holds at most, their words drawn from a vocabulary of 3,000 with
// the few common ones coming often (as in prose and logs). Searched for one word, two words and
// a word that is nowhere: the time the page takes to index the 200 when they load, the first
// search and the median of the later ones, against the goal of 50 ms. Last, for scale, a word
// found in every event. With QUENVEL_BENCH_BEFORE naming an earlier checkout (its folder) or a
// commit, its search runs on the same transcripts beside this one's, and their figures are
// printed side by side.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser } from "../e2e/peers/core.mjs";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";

const RUNS = Number(process.env.RUNS ?? 9);
const GOAL_MS = 50;
const QUERIES = [["timeout", true], ["deploy error", true], ["zebrafish", true], ["the", false]];
const ENTRY = "src/agents/hub/model/transcripts.ts";
const BEFORE = process.env.QUENVEL_BENCH_BEFORE;

// An earlier checkout's ui folder: the folder named, or the commit's files in a temporary one.
function beforeRoot() {
  const isDir = (() => {
    try {
      return statSync(BEFORE).isDirectory();
    } catch {
      return false;
    }
  })();
  if (isDir) return { root: pathToFileURL(join(BEFORE, "ui") + "/"), done: () => {} };
  const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-before-"));
  const repo = new URL("..", import.meta.url).pathname;
  execFileSync("sh", ["-c", 'git -C "$1" archive "$2" ui/src | tar -x -C "$3"', "sh", repo, BEFORE, dir]);
  return { root: pathToFileURL(join(dir, "ui") + "/"), done: () => rmSync(dir, { recursive: true, force: true }) };
}

const builds = [["now", await pageModuleBundle(ENTRY, "Transcripts", true)]];
if (BEFORE) {
  const { root, done } = beforeRoot();
  try {
    builds.unshift(["before", await pageModuleBundle(ENTRY, "Transcripts", true, root)]);
  } finally {
    done();
  }
}
const server = createServer((_, res) => res.end("<!doctype html><title>transcripts</title>"));
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  for (const [name, code] of builds) await page.evaluate(`${code}\nwindow.search_${name} = Transcripts; true`);
  await page.evaluate(() => {
    const common = "the a to and of in for is it that on with this run test file".split(" ");
    const vocab = [...common, ...Array.from({ length: 3000 - common.length }, (_, i) => "w" + i.toString(36) + "x")];
    vocab[60] = "error";
    vocab[150] = "deploy";
    vocab[400] = "timeout";
    const roles = ["user", "agent", "tool", "agent"];
    let seed = 7;
    const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    // Zipf-like: the word of rank r comes about 1/r as often.
    const cum = [];
    let total = 0;
    for (let r = 1; r <= vocab.length; r++) cum.push((total += 1 / r));
    const word = () => {
      const x = (rnd(1 << 30) / (1 << 30)) * total;
      let lo = 0;
      let hi = cum.length - 1;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (cum[mid] < x) lo = mid + 1;
        else hi = mid;
      }
      return vocab[lo];
    };
    const line = (n) => Array.from({ length: n }, word).join(" ");
    window.list = Array.from({ length: 200 }, (_, t) => ({
      id: "t" + t, sessionId: "s" + t, kind: "claude", name: "Claude Code", hostLabel: "dev@web-" + t, title: (t % 10 === 0 ? "deploy " : "") + line(6),
      cwd: "/srv/app-" + t, startedAt: t, updatedAt: t,
      events: Array.from({ length: 2000 }, (_, i) => {
        const role = roles[i % 4];
        const e = { at: i, role, text: (role === "tool" ? "Ran npm test -- " : "") + line(12 + rnd(20)), source: "terminal" };
        if (role === "tool") e.detail = line(30);
        return e;
      }),
    }));
  });
  const figures = (times) => {
    const s = [...times].sort((a, b) => a - b);
    return { median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
  };
  for (const [q, goal] of QUERIES) {
    const seen = {};
    for (const [name] of builds) {
      seen[name] = await page.evaluate(
        ({ q, runs, name }) => {
          const T = window["search_" + name];
          // A fresh copy of the events, so the first look is a first look.
          window.list = window.list.map((t) => ({ ...t, events: t.events.map((e) => ({ ...e })) }));
          let index = null;
          if (T.prepareSearch) {
            const t0 = performance.now();
            for (const t of window.list) T.prepareSearch(t);
            index = performance.now() - t0;
          }
          const once = () => {
            const t0 = performance.now();
            const m = T.searchTranscripts(window.list, q);
            return { ms: performance.now() - t0, n: m.length, events: m.reduce((a, x) => a + x.events.length, 0) };
          };
          const f = once();
          const times = [];
          for (let i = 0; i < runs; i++) times.push(once().ms);
          return { index, first: f.ms, times, matches: f.n, events: f.events };
        },
        { q, runs: RUNS, name },
      );
    }
    const now = seen.now;
    const { median, max } = figures(now.times);
    const ok = median < GOAL_MS;
    if (goal) failed ||= !ok;
    const verdict = goal ? ` (goal < ${GOAL_MS} ms: ${ok ? "met" : "MISSED"})` : " (no goal)";
    const index = (r) => (r.index === null ? "" : `index ${r.index.toFixed(0)} ms, `);
    console.log(`"${q}" over 200 × 2,000 events (${now.matches} transcripts, ${now.events} events matching): ${index(now)}first ${now.first.toFixed(1)} ms, median ${median.toFixed(1)} ms, max ${max.toFixed(1)} ms${verdict}`);
    const before = seen.before;
    if (before) {
      const b = figures(before.times);
      const same = before.matches === now.matches && before.events === now.events;
      if (!same) failed = true;
      const matches = same ? "same matches" : `DIFFERENT MATCHES: ${before.matches} transcripts, ${before.events} events`;
      console.log(`  before: ${index(before)}first ${before.first.toFixed(1)} ms, median ${b.median.toFixed(1)} ms, max ${b.max.toFixed(1)} ms; median now/before ${(median / b.median).toFixed(2)}; ${matches}`);
    }
  }
} finally {
  await browser.close();
  server.close();
}
process.exitCode = failed ? 1 : 0;
