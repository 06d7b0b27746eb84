// The vault's key derivation at its default settings (Argon2id, 64 MiB, 3 passes, 1 lane) in
// headless Chromium and in WebKitGTK (the desktop window's engine, under Xvfb), against
// libargon2 (its command-line tool) with the same inputs in the same run: the outputs must be
// equal; prints median, min and max of each, the ratio of each run to the libargon2 run beside
// it, and the page's longest main-thread block while deriving, beside the same measure on the
// idle page (the machine's own share). A loaded machine stretches wall clocks unevenly, so the
// goal is taken on CPU time: libargon2's own against that of the browser's processes (all
// this bench's children) while the page derives; wall clocks are shown beside.
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:http";
import { launchBrowser } from "../e2e/peers/core.mjs";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";
import { startWebKit, webkitAvailable } from "./webkit.mjs";
import { spread } from "./floor.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const PASSWORD = "correct horse battery staple";
const SALT = "0123456789abcdef";
const M = 65_536;
const T = 3;
const P = 1;
const GOAL = 2;

function libargon2() {
  const r = spawnSync("bash", ["-c", `time -p argon2 ${SALT} -id -t ${T} -k ${M} -p ${P} -l 32 -r`], { input: PASSWORD });
  if (r.status !== 0) throw new Error("argon2 failed: " + r.stderr);
  const times = Object.fromEntries([...r.stderr.toString().matchAll(/^(real|user|sys) ([\d.]+)$/gm)].map((m) => [m[1], Number(m[2]) * 1000]));
  return { ms: times.real, cpu: times.user + times.sys, hex: r.stdout.toString().trim() };
}

// CPU milliseconds of every process below this one (the browser, the WebKitGTK driver).
function childrenCpuMs() {
  const clk = 100;
  let ms = 0;
  const walk = (pid) => {
    let kids = [];
    for (const t of readdirSync(`/proc/${pid}/task`)) {
      try {
        kids = kids.concat(readFileSync(`/proc/${pid}/task/${t}/children`, "utf8").trim().split(/\s+/).filter(Boolean));
      } catch {}
    }
    for (const k of kids) {
      try {
        const f = readFileSync(`/proc/${k}/stat`, "utf8").split(") ")[1].split(" ");
        ms += ((Number(f[11]) + Number(f[12])) * 1000) / clk;
        walk(k);
      } catch {}
    }
  };
  walk(process.pid);
  return ms;
}

const fmt = (x) => `median ${x.median.toFixed(0)} ms, min ${x.min.toFixed(0)} ms, max ${x.max.toFixed(0)} ms`;
const args = JSON.stringify({ password: PASSWORD, salt: SALT, m: M, t: T, p: P });

// Async function bodies, the same text in either engine.
const deriveBody = `
  const { password, salt, m, t, p } = ${args};
  // A ticker on the event loop: the longest gap between its turns is the longest block.
  let last = performance.now();
  let longest = 0;
  let ticking = true;
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (ticking) setTimeout(() => ch.port2.postMessage(0), 0);
  };
  ch.port2.postMessage(0);
  const t0 = performance.now();
  await window.VaultKdf.deriveVaultKey(password, new TextEncoder().encode(salt), { name: "argon2id", m, t, p });
  const ms = performance.now() - t0;
  ticking = false;
  return { ms, longest };`;
const tagBody = `
  const { password, salt, m, t, p } = ${args};
  const out = await window.VaultArgon2.argon2id({ password: new TextEncoder().encode(password), salt: new TextEncoder().encode(salt), memoryKiB: m, passes: t, lanes: p });
  return Array.from(out, (b) => b.toString(16).padStart(2, "0")).join("");`;
// The same ticker on the idle page for as long: what the machine's load alone gives.
const idleBody = `
  return await new Promise((done) => {
    let last = performance.now();
    let longest = 0;
    const end = last + 3000;
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (now < end) setTimeout(() => ch.port2.postMessage(0), 0);
      else done(longest);
    };
    ch.port2.postMessage(0);
  });`;

async function measure(engine, call) {
  const tag = await call(tagBody);
  const lib = [], cpu = [], page = [], pageCpu = [], ratio = [];
  let anchor = "";
  let idleLongest = 0;
  let longest = 0;
  for (let i = 0; i < RUNS; i++) {
    const l = libargon2();
    anchor = l.hex;
    lib.push(l.ms);
    cpu.push(l.cpu);
    const c0 = childrenCpuMs();
    const run = await call(deriveBody);
    const used = childrenCpuMs() - c0;
    page.push(run.ms);
    pageCpu.push(used);
    ratio.push(used / l.cpu);
    longest = Math.max(longest, run.longest);
    idleLongest = Math.max(idleLongest, await call(idleBody));
  }
  if (tag !== anchor) throw new Error(`outputs differ in ${engine}: page ${tag}, libargon2 ${anchor}`);
  console.log(`deriveVaultKey (Argon2id m ${M} t ${T} p ${P}) in ${engine}, ${RUNS} runs; outputs equal (${tag.slice(0, 16)}…)`);
  console.log(`  libargon2 CPU time: ${fmt(spread(cpu))} (wall: ${fmt(spread(lib))})`);
  console.log(`  page CPU time:      ${fmt(spread(pageCpu))} (wall: ${fmt(spread(page))})`);
  const r = spread(ratio);
  console.log(`  CPU time ratio per run: ${r.median.toFixed(2)}x [${r.min.toFixed(2)}, ${r.max.toFixed(2)}] (goal: at most ${GOAL}x)`);
  console.log(`  longest main-thread block while deriving: ${longest.toFixed(1)} ms (goal: at most 50 ms); idle page meanwhile: ${idleLongest.toFixed(1)} ms`);
}

const code = await pageModuleBundle("src/vault/model/kdf.ts", "VaultKdf", true);
const argon2Code = await pageModuleBundle("src/vault/model/argon2.ts", "VaultArgon2", true);
const script = `${code}\nwindow.VaultKdf = VaultKdf; ${argon2Code}\nwindow.VaultArgon2 = VaultArgon2;`;
// A page on loopback (WebCrypto needs a secure context) that loads the two modules.
const server = createServer((req, res) => {
  if (req.url === "/kdf.js") res.end(script);
  else res.end('<!doctype html><title>kdf</title><script src="/kdf.js"></script>');
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;
try {
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(url);
    await measure("Chromium", (body) => page.evaluate(`(async () => {${body}})()`));
  } finally {
    await browser.close();
  }
  if (webkitAvailable()) {
    const wk = await startWebKit();
    try {
      await wk.load(url);
      await measure("WebKitGTK", (body) => wk.call(body));
    } finally {
      wk.stop();
    }
  } else console.log("  WebKitGTK: not measured (no window build or no xvfb-run)");
} finally {
  server.close();
}
