// Secret redaction in headless Chromium with 50 vault values, over 64 KiB of ordinary terminal
// output, 64 KiB of one run of letters, 64 KiB of letters and digits and a 1 MiB agent
// transcript: the median and the longest of the runs for each, against its goal (50 ms for
// 64 KiB, 500 ms for the transcript), and the page's longest main-thread block while
// redacting beside the same measure on the idle page (the machine's own share).
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { launchBrowser } from "../e2e/peers/core.mjs";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const KIB = 1024;

const random = (n, alphabet) => Array.from(randomBytes(n), (b) => alphabet[b % alphabet.length]).join("");
const LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const ALNUM = LETTERS + "0123456789";
const fill = (text, size) => text.repeat(Math.ceil(size / text.length)).slice(0, size);

// Ordinary output: listings, processes and logs as this machine prints them.
const sh = (cmd) => execFileSync("sh", ["-c", cmd], { encoding: "utf8", maxBuffer: 64 << 20 });
const ordinary = fill(sh("ls -la /usr/bin /usr/lib 2>/dev/null; ps aux; env | sed 's/=.*/=x/'; df -h"), 64 * KIB);

// An agent transcript: turns of prose, commands with their output, code and a few secrets.
function transcript(size) {
  const parts = [];
  for (let i = 0; parts.join("").length < size; i++) {
    parts.push(
      `\n## Turn ${i}\nUser: check why the deploy of service-${i} fails and fix it\n`,
      `Assistant: I'll look at the logs first.\n\`\`\`bash\njournalctl -u app-${i} -n 50 --no-pager\n\`\`\`\n`,
      sh("ls -la /etc | head -40"),
      `\`\`\`ts\nexport function handler${i}(req: Request) {\n  const url = new URL(req.url);\n  return fetch(\`https://api.example.com/v1/items?id=\${url.searchParams.get("id")}\`);\n}\n\`\`\`\n`,
      `DATABASE_URL=postgres://app:${random(16, ALNUM)}@db-${i}:5432/app\nAuthorization: Bearer ${random(40, ALNUM)}\n`,
      `{"tool":"run","input":{"command":"git log --oneline -n 5"},"output":"${random(200, ALNUM + "  ")}"}\n`,
    );
  }
  return parts.join("").slice(0, size);
}

const INPUTS = [
  ["64 KiB of ordinary terminal output", ordinary, 50],
  ["64 KiB of one run of letters", random(64 * KIB, LETTERS), 50],
  ["64 KiB of letters and digits", random(64 * KIB, ALNUM), 50],
  ["1 MiB agent transcript", transcript(1024 * KIB), 500],
  // Not asked for, but a run full of secret-name words is what the assignment rule would
  // otherwise scan again and again.
  ["64 KiB of secret-name words run together", fill("tokenpasswordapi_key", 64 * KIB), 50],
];
const VAULT = Array.from({ length: 50 }, (_, i) => random(8 + (i % 30), ALNUM));

const code = await pageModuleBundle("src/copilot/model/redaction.ts", "Redaction", true);
const server = createServer((_, res) => res.end("<!doctype html><title>redaction</title>"));
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(`${code}\nwindow.Redaction = Redaction; true`);
  // A ticker on the event loop: the longest gap between its turns is the longest block.
  const measure = (text, vault, runs, idleMs) =>
    page.evaluate(
      async ({ text, vault, runs, idleMs }) => {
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
        const times = [];
        if (idleMs) await new Promise((r) => setTimeout(r, idleMs));
        else
          for (let i = 0; i < runs; i++) {
            await new Promise((r) => setTimeout(r, 20));
            const t0 = performance.now();
            window.Redaction.redactText(text, { exactSecrets: vault });
            times.push(performance.now() - t0);
          }
        await new Promise((r) => setTimeout(r, 20));
        ticking = false;
        return { times, longest };
      },
      { text, vault, runs, idleMs },
    );
  for (const [name, text, goal] of INPUTS) {
    const { times, longest } = await measure(text, VAULT, RUNS, 0);
    const s = [...times].sort((a, b) => a - b);
    const median = s[Math.floor(s.length / 2)];
    const max = s[s.length - 1];
    const ok = max < goal;
    failed ||= !ok;
    console.log(`${name}: median ${median.toFixed(1)} ms, max ${max.toFixed(1)} ms (goal < ${goal} ms: ${ok ? "met" : "MISSED"}); longest main-thread block ${longest.toFixed(1)} ms`);
  }
  const idle = await measure("", [], 0, 1000);
  console.log(`idle page for 1 s: longest main-thread block ${idle.longest.toFixed(1)} ms`);
} finally {
  await browser.close();
  server.close();
}
process.exitCode = failed ? 1 : 0;
