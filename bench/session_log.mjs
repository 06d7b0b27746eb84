// Session logging costs. First, `cat` of a 100 MB text file in a local shell through the real
// core into the page, with the text log and the recording of that session on, against the same
// run with both off (goal: under 1.25 times); the end is when xterm.js has parsed the last byte
// (the shell's CSI 6n is answered), and the time until the text log holds the last line is
// shown too. Second, `session_log_search` over 200 MB of logs against `grep -F -i -c` on the same
// files in the same run (goal: under 3 times). Third, `session_log_read` of a 40 MiB log (its last
// 32 MiB come back) over the bridge: the wall time and the core's own CPU time per read, which a
// loaded machine stretches less; the cat also shows the CPU time of the page's main thread and
// of the core with logging on against off. Each figure: median [min, max] of the runs.
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore } from "../e2e/peers/core.mjs";
import { writeTextFile } from "../e2e/peers/textFile.mjs";
import { spread, show, RUNS } from "./floor.mjs";
import { timedCat } from "./cat.mjs";
import { openLocalShell } from "../e2e/peers/terminal.mjs";

const CAT_BYTES = 100 * 1024 * 1024;
const SEARCH_FILES = 20;
const SEARCH_FILE_BYTES = 10 * 1024 * 1024;
const CAT_GOAL = 1.25;
const SEARCH_GOAL = 3;
const READ_FILE_BYTES = 40 * 1024 * 1024;
const POLL_MS = 20;
const TIMEOUT_MS = 600_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitUntil(fn, what) {
  const end = Date.now() + TIMEOUT_MS;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(what + " never happened");
    await sleep(POLL_MS);
  }
}

// The CPU time so far of the page's main thread and of the core, in milliseconds. A loaded
// machine stretches these less than the wall time.
async function cpuNow(shell, cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const thread = metrics.find((m) => m.name === "ThreadTime")?.value ?? 0;
  return { page: thread * 1000, core: cpuMs(shell.core.child.pid) };
}

let marks = 0;

async function catRun(dir, file, lastLine, logging) {
  const settings = logging ? { services: { "session-logging": true }, sessionLogging: { autoLog: "all", autoRecord: true } } : undefined;
  const shell = await openLocalShell({ settings });
  try {
    const cdp = await shell.page.context().newCDPSession(shell.page);
    await cdp.send("Performance.enable");
    const before = await cpuNow(shell, cdp);
    const { start, ms } = await timedCat(shell.page, file, join(dir, `mark-${marks++}`));
    const after = await cpuNow(shell, cdp);
    const cpu = { page: after.page - before.page, core: after.core - before.core };
    if (!logging) return { ms, filesMs: null, cpu };
    const logs = join(shell.core.home, "data", "com.brastonel.client", "logs");
    const tail = (ext) => {
      const n = existsSync(logs) && readdirSync(logs).find((f) => f.endsWith(ext));
      if (!n) return false;
      const p = join(logs, n);
      const size = statSync(p).size;
      const end = Buffer.alloc(Math.min(size, 4096));
      const fd = openSync(p, "r");
      try {
        readSync(fd, end, 0, end.length, size - end.length);
      } finally {
        closeSync(fd);
      }
      return end.toString("utf8").includes(lastLine);
    };
    await waitUntil(() => tail(".log"), "the text log holds the last line");
    return { ms, filesMs: Date.now() - start, cpu };
  } finally {
    await shell.close();
  }
}

async function catBench() {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-log-"));
  try {
    const file = join(dir, "big.txt");
    writeTextFile(file, CAT_BYTES);
    const lastLine = readFileSync(file, "utf8").trimEnd().split("\n").pop().slice(0, 40);
    const off = [], on = [], files = [], ratios = [], pageRatios = [], coreRatios = [];
    for (let i = 0; i < RUNS; i++) {
      const a = await catRun(dir, file, lastLine, false);
      const b = await catRun(dir, file, lastLine, true);
      off.push(a.ms);
      on.push(b.ms);
      files.push(b.filesMs);
      ratios.push(b.ms / a.ms);
      pageRatios.push(b.cpu.page / a.cpu.page);
      coreRatios.push(b.cpu.core / a.cpu.core);
      const cpu = (c) => `page CPU ${c.page.toFixed(0)} ms, core CPU ${c.core.toFixed(0)} ms`;
      console.log(`run ${i + 1}: off ${a.ms} ms (${cpu(a.cpu)}), on ${b.ms} ms (${cpu(b.cpu)}), text log complete ${b.filesMs} ms`);
    }
    console.log(`cat 100 MB, logging and recording off: ${show(spread(off), 0)} ms`);
    console.log(`cat 100 MB, logging and recording on:  ${show(spread(on), 0)} ms (text log complete: ${show(spread(files), 0)} ms)`);
    console.log(`CPU on/off: page main thread ${show(spread(pageRatios))}, core ${show(spread(coreRatios))}`);
    const r = spread(ratios);
    console.log(`ratio on/off: ${show(r)} (goal: under ${CAT_GOAL}) ${r.median < CAT_GOAL ? "ok" : "MISSED"}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function searchBench() {
  const core = await startCore();
  const dir = join(core.home, "logs-bench");
  mkdirSync(dir, { recursive: true });
  try {
    const names = [];
    for (let i = 0; i < SEARCH_FILES; i++) {
      const n = join(dir, `host-${i}.log`);
      writeTextFile(n, SEARCH_FILE_BYTES);
      names.push(n);
    }
    // A word the files do not hold, so both read everything.
    const query = "Needle-Not-There";
    const ours = [], grep = [], ratios = [];
    for (let i = 0; i < RUNS; i++) {
      let t = performance.now();
      const r = await core.call("session_log_search", { folder: dir, query, maxResults: 500 });
      const mine = performance.now() - t;
      if (r.status !== 200 || r.body.filesSearched !== SEARCH_FILES || r.body.truncated) throw new Error("search: " + JSON.stringify(r.body));
      t = performance.now();
      try {
        execFileSync("grep", ["-F", "-i", "-c", query, ...names]);
      } catch (e) {
        if (e.status !== 1) throw e;
      }
      const theirs = performance.now() - t;
      ours.push(mine);
      grep.push(theirs);
      ratios.push(mine / theirs);
    }
    console.log(`session_log_search over 200 MB: ${show(spread(ours), 0)} ms`);
    console.log(`grep -F -i -c over the same:    ${show(spread(grep), 0)} ms`);
    const r = spread(ratios);
    console.log(`ratio search/grep: ${show(r)} (goal: under ${SEARCH_GOAL}) ${r.median < SEARCH_GOAL ? "ok" : "MISSED"}`);
  } finally {
    await core.stop();
  }
}

// User and system time of a process so far, in milliseconds.
function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

async function readBench() {
  const core = await startCore();
  const dir = join(core.home, "logs-bench");
  mkdirSync(dir, { recursive: true });
  try {
    writeTextFile(join(dir, "big.log"), READ_FILE_BYTES);
    const wall = [], cpu = [];
    for (let i = 0; i < RUNS; i++) {
      const c = cpuMs(core.child.pid);
      const t = performance.now();
      const r = await core.call("session_log_read", { folder: dir, name: "big.log" });
      wall.push(performance.now() - t);
      cpu.push(cpuMs(core.child.pid) - c);
      if (r.status !== 200 || !r.body.truncated) throw new Error("read: " + r.status);
    }
    console.log(`session_log_read of a 40 MiB log: ${show(spread(wall), 0)} ms (core CPU: ${show(spread(cpu), 0)} ms)`);
  } finally {
    await core.stop();
  }
}

// QUENVEL_BENCH_ONLY=search, =cat or =read runs one part.
const only = process.env.QUENVEL_BENCH_ONLY;
if (!only || only === "search") await searchBench();
if (!only || only === "read") await readBench();
if (!only || only === "cat") await catBench();
