// Output throughput into the page: `cat` of a 100 MB text file in a local shell, through the
// real core, the event socket, the session channel and flow control into the terminal widget,
// until xterm.js has parsed the last byte; and, in the same browser, the same bytes written
// straight into an xterm.js terminal of the same size that is never drawn. Prints both, their
// ratio and what our pipeline adds to xterm.js's own parse time (goal: under 25%), once with
// the DOM renderer and once with the WebGL renderer (Chromium's software WebGL here), and how
// long the page's event loop was held at most during the flood. The same bytes written into a
// drawn xterm.js (DOM renderer, same size) tell what drawing costs apart from our pipeline.
//
// The end is seen by the shell itself: after the file it asks the terminal for the cursor
// position (CSI 6n), which xterm.js answers only once it has parsed everything before it.
//
// The machine is shared, so each figure is the median of QUENVEL_BENCH_RUNS runs (at least 5);
// the ratio against the drawn xterm.js is taken per run, the two taking turns.
// QUENVEL_BENCH_WEBGL=0 skips the WebGL run for quick loops.
//
// With several sessions (QUENVEL_BENCH_SESSIONS, a list, "1,16" unless told), the same 100 MB
// is split among that many local shells in panes of one page, all started at once, against as
// many drawn xterm.js terminals in one page fed their shares at once; with QUENVEL_BENCH_BEFORE
// (another build of the core) each run of ours is paired with one of that build, for before and
// after figures in one run.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { openLocalShell, openTerminals, paneIds, run } from "../e2e/peers/terminal.mjs";
import { writeTextFile, lineOf, LINE_BODY } from "../e2e/peers/textFile.mjs";
import { spread, show, RUNS } from "./floor.mjs";
import { catInShell, waitForFile, FLOOD_TIMEOUT_MS } from "./cat.mjs";

// QUENVEL_BENCH_MB sets a smaller flood for quick loops.
const FILE_BYTES = (Number(process.env.QUENVEL_BENCH_MB) || 100) * 1024 * 1024;
const REFERENCE_CHUNK = 65_536;
// xterm.js drops writes beyond 50 MB queued, so the reference writer keeps this much in flight.
const REFERENCE_IN_FLIGHT = 4 * 1024 * 1024;
const LAG_PROBE_MS = 20;
const VIEWPORT = { width: 1000, height: 700 };
const GOAL = 0.25;
const DRAWN_GOAL = 1.25;
const WITH_WEBGL = process.env.QUENVEL_BENCH_WEBGL !== "0";
const SESSIONS = (process.env.QUENVEL_BENCH_SESSIONS ?? "1,16").split(",").map(Number).filter((n) => n >= 1);
const BEFORE = process.env.QUENVEL_BENCH_BEFORE;

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const xtermSource = readFileSync(require.resolve("@xterm/xterm/lib/xterm.js"), "utf8");
const xtermCss = readFileSync(require.resolve("@xterm/xterm/css/xterm.css"), "utf8");

// What the reference pages run, in the page: the lines cut into flat chunks of about `chunk`
// characters (as a socket message hands them over: a string grown by += is a rope that xterm.js
// would flatten inside the timed part), and the chunks written with `inFlight` characters
// queued at most (xterm.js drops writes beyond 50 MB queued).
function referenceChunks(lines, chunk, body, lineOf) {
  const chunks = [];
  let cur = [];
  let curLength = 0;
  for (let i = 0; i < lines; i++) {
    const line = lineOf(i, body).replace("\n", "\r\n");
    cur.push(line);
    curLength += line.length;
    if (curLength >= chunk) {
      chunks.push(cur.join(""));
      cur = [];
      curLength = 0;
    }
  }
  if (cur.length) chunks.push(cur.join(""));
  return chunks;
}
async function feedTerminal(term, chunks, inFlight) {
  let queued = 0;
  for (let i = 0; i < chunks.length; i++) {
    queued += chunks[i].length;
    if (queued >= inFlight || i === chunks.length - 1) {
      await new Promise((resolve) => term.write(chunks[i], resolve));
      queued = 0;
    } else term.write(chunks[i]);
  }
}
const REFERENCE_FEEDER = `${referenceChunks}\n${feedTerminal}\nglobalThis.referenceChunks = referenceChunks; globalThis.feedTerminal = feedTerminal;`;

let sizes = 0;

// One run of the pipeline; returns its time, the terminal size and the longest event-loop hold.
function pipelineRun(dir, file, webgl, bin) {
  return catInShell(dir, file, {
    shellOptions: { webgl, bin },
    lagProbeMs: LAG_PROBE_MS,
    within: async ({ page }, { ms, maxLag }) => {
      const sizeFile = join(dir, `size-${sizes++}`);
      await run(page, `stty size > ${sizeFile}`);
      const [rows, cols] = (await waitForFile(sizeFile, 10_000)).split(" ").map(Number);
      const renderer = await page.evaluate(() => (document.querySelector(".xterm-rows") ? "DOM" : "WebGL"));
      return { ms, rows, cols, maxLag, renderer };
    },
  });
}
// The same bytes as the terminal gets them (the line discipline turns LF into CR LF), written
// into an xterm.js terminal that is never opened, or one opened in the page and drawn.
async function referenceRun(lines, cols, rows, drawn) {
  const shell = await openLocalShell();
  try {
    const ref = await shell.browser.context.newPage();
    await ref.goto("about:blank");
    await ref.setViewportSize({ width: 1000, height: 700 });
    await ref.evaluate(xtermSource + "\n" + REFERENCE_FEEDER + "\n;true");
    if (drawn) await ref.addStyleTag({ content: xtermCss });
    return await ref.evaluate(
      async ({ lines, cols, rows, chunk, inFlight, body, lineSrc, drawn }) => {
        const chunks = referenceChunks(lines, chunk, body, new Function("return " + lineSrc)());
        const term = new globalThis.Terminal({ cols, rows, scrollback: 5000, allowProposedApi: true });
        if (drawn) {
          const box = document.createElement("div");
          box.style.cssText = "width: 100vw; height: 100vh";
          document.body.appendChild(box);
          term.open(box);
          term.resize(cols, rows);
          await new Promise((r) => requestAnimationFrame(() => r()));
        }
        const t0 = performance.now();
        await feedTerminal(term, chunks, inFlight);
        const ms = performance.now() - t0;
        term.dispose();
        return ms;
      },
      { lines, cols, rows, chunk: REFERENCE_CHUNK, inFlight: REFERENCE_IN_FLIGHT, body: LINE_BODY, lineSrc: lineOf.toString(), drawn },
    );
  } finally {
    await shell.close();
  }
}

let floods = 0;

// `n` local shells in panes of one page cat `file` at once, each once the go file appears;
// the time from then until the last has had its cursor query answered.
async function sessionsRun(dir, file, n, bin) {
  const shell = await openLocalShell({ bin, viewport: VIEWPORT });
  try {
    const { page } = shell;
    if (n > 1) await openTerminals(page, n - 1);
    const ids = await paneIds(page);
    if (ids.length < n) throw new Error(`${ids.length} panes open, ${n} wanted`);
    const k = floods++;
    const go = join(dir, `go-${k}`);
    const sizeFile = join(dir, `sizes-${k}`);
    const marks = ids.slice(0, n).map((_, i) => join(dir, `end-${k}-${i}`));
    for (const [i, id] of ids.slice(0, n).entries()) {
      await page.locator(`[data-pane-id="${id}"] .xterm`).click();
      if (i === 0) await run(page, `stty size > ${sizeFile}`);
      await run(
        page,
        `clear; until [ -e ${go} ]; do sleep 0.02; done; cat ${file}; printf '\\033[6n'; IFS= read -rs -d R -t 600 _; date +%s%N > ${marks[i]}`,
      );
    }
    const [rows, cols] = (await waitForFile(sizeFile, 10_000)).split(" ").map(Number);
    const drawn = await page.evaluate(
      () => [...document.querySelectorAll("[data-pane-id] .xterm-rows")].filter((r) => r.getClientRects().length > 0).length,
    );
    const start = Date.now();
    writeFileSync(go, "");
    const ends = await Promise.all(marks.map((m) => waitForFile(m, FLOOD_TIMEOUT_MS)));
    const end = Math.max(...ends.map((e) => Number(BigInt(e) / 1_000_000n)));
    return { ms: end - start, rows, cols, drawn };
  } finally {
    await shell.close();
  }
}

// `n` drawn xterm.js terminals of one page, each written `lines` lines from memory at once.
async function referenceSessionsRun(lines, n, cols, rows) {
  const shell = await openLocalShell();
  try {
    const ref = await shell.browser.context.newPage();
    await ref.goto("about:blank");
    await ref.setViewportSize(VIEWPORT);
    await ref.evaluate(xtermSource + "\n" + REFERENCE_FEEDER + "\n;true");
    await ref.addStyleTag({ content: xtermCss });
    return await ref.evaluate(
      async ({ lines, n, cols, rows, chunk, inFlight, body, lineSrc }) => {
        const chunks = referenceChunks(lines, chunk, body, new Function("return " + lineSrc)());
        const side = Math.ceil(Math.sqrt(n));
        document.body.style.cssText = `margin: 0; display: grid; grid-template-columns: repeat(${side}, 1fr); height: 100vh`;
        const terms = [];
        for (let t = 0; t < n; t++) {
          const box = document.createElement("div");
          box.style.cssText = "overflow: hidden; min-width: 0; min-height: 0";
          document.body.appendChild(box);
          const term = new globalThis.Terminal({ cols, rows, scrollback: 5000, allowProposedApi: true });
          term.open(box);
          term.resize(cols, rows);
          terms.push(term);
        }
        await new Promise((r) => requestAnimationFrame(() => r()));
        const t0 = performance.now();
        await Promise.all(terms.map((term) => feedTerminal(term, chunks, inFlight)));
        const ms = performance.now() - t0;
        terms.forEach((t) => t.dispose());
        return ms;
      },
      {
        lines, n, cols, rows, chunk: REFERENCE_CHUNK, inFlight: Math.max(REFERENCE_CHUNK * 4, REFERENCE_IN_FLIGHT / n),
        body: LINE_BODY, lineSrc: lineOf.toString(),
      },
    );
  } finally {
    await shell.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-"));
try {
  const file = join(dir, "flood.txt");
  const { lines, size } = SESSIONS.includes(1) ? writeTextFile(file, FILE_BYTES) : { lines: 0, size: 0 };
  const mb = size / (1024 * 1024);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const each = (xs) => (xs.length > 1 ? ` [runs: ${xs.map((x) => (x / 1000).toFixed(2)).join(", ")} s]` : "");
  // Runs of one pipeline figure; the median run's time, the longest hold seen in any run.
  const pipelineMedian = async (webgl) => {
    const all = [];
    for (let i = 0; i < RUNS; i++) all.push(await pipelineRun(dir, file, webgl));
    const ms = median(all.map((r) => r.ms));
    return { ...all[0], ms, all: all.map((r) => r.ms), maxLag: Math.max(...all.map((r) => r.maxLag)) };
  };
  if (SESSIONS.includes(1)) {
    // The variants take turns, so a busy spell on the shared machine falls on all of them alike.
    const dom = [];
    const beforeAll = [];
    const refAll = [];
    const drawnAll = [];
    for (let i = 0; i < RUNS; i++) {
      dom.push(await pipelineRun(dir, file, false));
      if (BEFORE) beforeAll.push(await pipelineRun(dir, file, false, BEFORE));
      refAll.push(await referenceRun(lines, dom[0].cols, dom[0].rows, false));
      drawnAll.push(await referenceRun(lines, dom[0].cols, dom[0].rows, true));
    }
    const runs = [
      { ...dom[0], ms: median(dom.map((r) => r.ms)), all: dom.map((r) => r.ms), maxLag: Math.max(...dom.map((r) => r.maxLag)) },
    ];
    if (WITH_WEBGL) runs.push(await pipelineMedian(true));
    const referenceMs = median(refAll);
    const drawnMs = median(drawnAll);
    const rate = (ms) => (mb / (ms / 1000)).toFixed(1);
    console.log(
      `file: ${mb.toFixed(1)} MB, ${lines} lines; terminal ${runs[0].cols}x${runs[0].rows}, scroll-back 5,000; ` +
        `median of ${RUNS} run${RUNS > 1 ? "s" : ""}`,
    );
    console.log(`written straight into xterm.js (not drawn): ${(referenceMs / 1000).toFixed(2)} s (${rate(referenceMs)} MB/s)${each(refAll)}`);
    console.log(
      `written straight into xterm.js, drawn with its DOM renderer: ${(drawnMs / 1000).toFixed(2)} s (${rate(drawnMs)} MB/s)${each(drawnAll)}`,
    );
    for (const r of runs) {
      const ratio = r.ms / referenceMs;
      console.log(
        `cat through the core into the page, ${r.renderer} renderer: ${(r.ms / 1000).toFixed(2)} s (${rate(r.ms)} MB/s); ` +
          `ratio ${ratio.toFixed(2)}, our pipeline adds ${((ratio - 1) * 100).toFixed(0)}% ` +
          `(goal under ${GOAL * 100}%: ${ratio - 1 < GOAL ? "met" : "not met"}); ` +
          `event loop held at most ${r.maxLag.toFixed(0)} ms${each(r.all)}`,
      );
      if (r.renderer === "WebGL")
        console.log("  (Chromium's software WebGL here: frame commits wait for its CPU rasteriser)");
      if (r.renderer === "DOM")
        console.log(
          `  against the drawn xterm.js fed from memory: ratio ${show(spread(dom.map((d, i) => d.ms / drawnAll[i])))} ` +
            `(median [min, max] per run; goal at most ${DRAWN_GOAL})`,
        );
      if (r.renderer === "DOM" && BEFORE)
        console.log(
          `  the build before (${BEFORE}), same runs: ${(median(beforeAll.map((b) => b.ms)) / 1000).toFixed(2)} s, ` +
            `against the drawn xterm.js ${show(spread(beforeAll.map((b, i) => b.ms / drawnAll[i])))}; ` +
            `event loop held at most ${Math.max(...beforeAll.map((b) => b.maxLag)).toFixed(0)} ms${each(beforeAll.map((b) => b.ms))}`,
        );
    }
  }
  // Several sessions at once, the file's size split among them.
  for (const n of SESSIONS.filter((k) => k > 1)) {
    const share = join(dir, `share-${n}.txt`);
    const part = writeTextFile(share, FILE_BYTES / n);
    const ours = [], before = [], drawn = [];
    for (let i = 0; i < RUNS; i++) {
      ours.push(await sessionsRun(dir, share, n));
      if (BEFORE) before.push(await sessionsRun(dir, share, n, BEFORE));
      drawn.push(await referenceSessionsRun(part.lines, n, ours[0].cols, ours[0].rows));
    }
    const total = (n * part.size) / (1024 * 1024);
    const secs = (ms) => `${(ms / 1000).toFixed(2)} s (${(total / (ms / 1000)).toFixed(1)} MB/s)`;
    console.log(
      `${n} sessions at once, ${(part.size / (1024 * 1024)).toFixed(1)} MB each (${total.toFixed(1)} MB), ` +
        `${ours[0].drawn} of them drawn, terminals ${ours[0].cols}x${ours[0].rows}; median of ${RUNS} runs`,
    );
    console.log(`  ${n} drawn xterm.js terminals fed from memory: ${secs(median(drawn))}${each(drawn)}`);
    console.log(`  cat through the core into the page: ${secs(median(ours.map((r) => r.ms)))}${each(ours.map((r) => r.ms))}`);
    console.log(
      `  against the drawn xterm.js: ratio ${show(spread(ours.map((r, i) => r.ms / drawn[i])))} (goal at most ${DRAWN_GOAL})`,
    );
    if (BEFORE)
      console.log(
        `  the build before, same runs: ${secs(median(before.map((r) => r.ms)))}, ratio ` +
          `${show(spread(before.map((r, i) => r.ms / drawn[i])))}${each(before.map((r) => r.ms))}`,
      );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
