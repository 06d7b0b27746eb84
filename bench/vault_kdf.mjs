// The vault's key derivation at its default settings (Argon2id, 64 MiB, 3 passes, 1 lane) in
// headless Chromium, against libargon2 (its command-line tool) with the same inputs in the same
// run: the outputs must be equal; prints median, min and max of each, the ratio of the medians,
// and the page's longest main-thread block while deriving, beside the same measure on the idle
// page (the machine's own share).
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { launchBrowser } from "../e2e/peers/core.mjs";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const PASSWORD = "correct horse battery staple";
const SALT = "0123456789abcdef";
const M = 65_536;
const T = 3;
const P = 1;

function libargon2() {
  const t0 = process.hrtime.bigint();
  const r = spawnSync("argon2", [SALT, "-id", "-t", String(T), "-k", String(M), "-p", String(P), "-l", "32", "-r"], { input: PASSWORD });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error("argon2 failed: " + r.stderr);
  return { ms, hex: r.stdout.toString().trim() };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
};
const fmt = (x) => `median ${x.median.toFixed(0)} ms, min ${x.min.toFixed(0)} ms, max ${x.max.toFixed(0)} ms`;

const code = await pageModuleBundle("src/vault/model/kdf.ts", "VaultKdf", true);
const argon2Code = await pageModuleBundle("src/vault/model/argon2.ts", "VaultArgon2", true);
// An empty page on loopback: WebCrypto needs a secure context.
const server = createServer((_, res) => res.end("<!doctype html><title>kdf</title>"));
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(`${code}\nwindow.VaultKdf = VaultKdf; ${argon2Code}\nwindow.VaultArgon2 = VaultArgon2; true`);
  const inPage = () =>
    page.evaluate(
      async ({ password, salt, m, t, p }) => {
        const { deriveVaultKey } = window.VaultKdf;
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
        await deriveVaultKey(password, new TextEncoder().encode(salt), { name: "argon2id", m, t, p });
        const ms = performance.now() - t0;
        ticking = false;
        return { ms, longest };
      },
      { password: PASSWORD, salt: SALT, m: M, t: T, p: P },
    );
  const tag = await page.evaluate(
    async ({ password, salt, m, t, p }) => {
      const { argon2id } = window.VaultArgon2;
      const out = await argon2id({ password: new TextEncoder().encode(password), salt: new TextEncoder().encode(salt), memoryKiB: m, passes: t, lanes: p });
      return Array.from(out, (b) => b.toString(16).padStart(2, "0")).join("");
    },
    { password: PASSWORD, salt: SALT, m: M, t: T, p: P },
  );
  // The same ticker on the idle page for as long: what the machine's load alone gives.
  const idle = () =>
    page.evaluate(
      (ms) =>
        new Promise((done) => {
          let last = performance.now();
          let longest = 0;
          const end = last + ms;
          const ch = new MessageChannel();
          ch.port1.onmessage = () => {
            const now = performance.now();
            longest = Math.max(longest, now - last);
            last = now;
            if (now < end) setTimeout(() => ch.port2.postMessage(0), 0);
            else done(longest);
          };
          ch.port2.postMessage(0);
        }),
      3000,
    );
  const c = [];
  const ts = [];
  let idleLongest = 0;
  let longest = 0;
  let anchor = "";
  for (let i = 0; i < RUNS; i++) {
    const lib = libargon2();
    anchor = lib.hex;
    c.push(lib.ms);
    const run = await inPage();
    ts.push(run.ms);
    longest = Math.max(longest, run.longest);
    idleLongest = Math.max(idleLongest, await idle());
  }
  if (tag !== anchor) throw new Error(`outputs differ: page ${tag}, libargon2 ${anchor}`);
  const sc = stats(c);
  const st = stats(ts);
  console.log(`deriveVaultKey (Argon2id m ${M} t ${T} p ${P}), ${RUNS} runs; outputs equal (${tag.slice(0, 16)}…)`);
  console.log(`  libargon2:      ${fmt(sc)}`);
  console.log(`  page (Chromium): ${fmt(st)}`);
  console.log(`  ratio of medians: ${(st.median / sc.median).toFixed(2)}x (goal: at most 3x)`);
  console.log(`  longest main-thread block while deriving: ${longest.toFixed(1)} ms (goal: at most 50 ms); idle page meanwhile: ${idleLongest.toFixed(1)} ms`);
} finally {
  await browser.close();
  server.close();
}
