// Searching the agent hub's transcripts in headless Chromium: 200 transcripts of 2,000 events
// each, as the Transcripts tab holds at most, their words drawn from a vocabulary of 3,000 with
// the few common ones coming often (as in prose and logs). Searched for one word, two words and
// a word that is nowhere; the first search (the page's first look at the texts) and the median
// of the later ones, against the goal of 50 ms. Last, for scale, a word found in every event.
import { createServer } from "node:http";
import { launchBrowser } from "../e2e/peers/core.mjs";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";

const RUNS = Number(process.env.RUNS ?? 9);
const GOAL_MS = 50;
const QUERIES = [["timeout", true], ["deploy error", true], ["zebrafish", true], ["the", false]];

const code = await pageModuleBundle("src/agents/hub/model/transcripts.ts", "Transcripts", true);
const server = createServer((_, res) => res.end("<!doctype html><title>transcripts</title>"));
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(`${code}\nwindow.Transcripts = Transcripts; true`);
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
  for (const [q, goal] of QUERIES) {
    const { first, times, matches, events } = await page.evaluate(
      ({ q, runs }) => {
        const once = () => {
          const t0 = performance.now();
          const m = window.Transcripts.searchTranscripts(window.list, q);
          return { ms: performance.now() - t0, n: m.length, events: m.reduce((a, x) => a + x.events.length, 0) };
        };
        // A fresh copy of the events, so the first search is a first look.
        window.list = window.list.map((t) => ({ ...t, events: t.events.map((e) => ({ ...e })) }));
        const f = once();
        const times = [];
        for (let i = 0; i < runs; i++) times.push(once().ms);
        return { first: f.ms, times, matches: f.n, events: f.events };
      },
      { q, runs: RUNS },
    );
    const s = [...times].sort((a, b) => a - b);
    const median = s[Math.floor(s.length / 2)];
    const ok = median < GOAL_MS;
    if (goal) failed ||= !ok;
    const verdict = goal ? ` (goal < ${GOAL_MS} ms: ${ok ? "met" : "MISSED"})` : " (no goal)";
    console.log(`"${q}" over 200 × 2,000 events (${matches} transcripts, ${events} events matching): first ${first.toFixed(1)} ms, median ${median.toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms${verdict}`);
  }
} finally {
  await browser.close();
  server.close();
}
process.exitCode = failed ? 1 : 0;
