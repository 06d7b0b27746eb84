// ZMODEM through the page: `sz` of a 64 MB random file over a built-in SSH session to a
// loopback sshd, saved into a folder by the page, from the click on "Choose folder…" until the
// record says done; against, in the same session and run, `cat` of a 64 MB text file until the
// terminal has parsed it (the terminal's own throughput), and OpenSSH's sftp fetching the same
// file from the same sshd. Prints each rate and both ratios; goal: ZMODEM at least 0.3 of the
// `cat` rate. Each figure is the median of QUENVEL_BENCH_RUNS runs (at least 5), the three
// taking turns.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openKeyHost } from "../e2e/peers/keyHost.mjs";
import { run, waitFor, waitForScreen } from "../e2e/peers/terminal.mjs";
import { writeTextFile } from "../e2e/peers/textFile.mjs";
import { FLOOD_TIMEOUT_MS, timedCat } from "./cat.mjs";
import { RUNS, show, spread } from "./floor.mjs";

const FILE_BYTES = 64 * 1024 * 1024;
const GOAL = 0.3;
const sha = (b) => createHash("sha256").update(b).digest("hex");

const dir = mkdtempSync(join(tmpdir(), "quenvel-bench-zm-"));
const saveDir = mkdtempSync(join(tmpdir(), "quenvel-bench-zm-save-"));
let host;
try {
  chmodSync(dir, 0o777);
  const bin = randomBytes(FILE_BYTES);
  writeFileSync(join(dir, "big.bin"), bin, { mode: 0o644 });
  const text = join(dir, "flood.txt");
  const { size: textBytes } = writeTextFile(text, FILE_BYTES);
  chmodSync(text, 0o644);
  // Every folder question of the core is answered with the save folder.
  writeFileSync(join(dir, "answers"), (saveDir + "\n").repeat(RUNS + 1));
  host = await openKeyHost({ env: { QUENVEL_TEST_DIALOG_ANSWERS: join(dir, "answers") }, settings: { services: { "terminal-io": true } } });
  const { page, client } = host;
  const focus = () => page.locator(".xterm-helper-textarea").focus();
  // The timed cat reads the terminal's answer with bash's read.
  await focus();
  await run(page, `cd ${dir} && exec bash --norc`);
  await run(page, "echo in-bash-$((6*7))");
  await waitForScreen(page, /^in-bash-42$/m, 20_000);

  const panel = page.locator("[data-transfer-panel]");
  async function zmodemRun(i) {
    rmSync(join(saveDir, "big.bin"), { force: true });
    await waitFor(async () => (await panel.count()) === 0, "no transfer record left", 30_000);
    await focus();
    await run(page, "clear; sz big.bin");
    const choose = panel.getByRole("button", { name: "Choose folder…" });
    await choose.waitFor({ timeout: 30_000 });
    // The times are the page's: the click on the button, and the record turning done. A
    // record that ends otherwise stops the run with its text: its part is deleted, and the
    // folder alone would look like a transfer that never started.
    await page.evaluate(() => {
      const z = (window.__zm = { start: 0, done: 0, stage: "", text: "" });
      document.addEventListener("click", () => (z.start ||= performance.timeOrigin + performance.now()), { capture: true, once: true });
      const seen = () => {
        const ended = document.querySelector('[data-transfer-panel="done"], [data-transfer-panel="failed"], [data-transfer-panel="cancelled"]');
        if (!ended) return void requestAnimationFrame(seen);
        z.done = performance.timeOrigin + performance.now();
        z.stage = ended.getAttribute("data-transfer-panel");
        z.text = ended.textContent;
      };
      requestAnimationFrame(seen);
    });
    await choose.click();
    const { start, done, stage, text } = await waitFor(
      () => page.evaluate(() => (window.__zm.done ? window.__zm : null)),
      "the transfer ended",
      FLOOD_TIMEOUT_MS,
    ).catch(async (e) => {
      const record = await panel.textContent({ timeout: 5_000 }).catch(() => "none");
      throw new Error(`${e.message}; the record: ${record}; in the folder: ${readdirSync(saveDir).join(", ") || "nothing"}`);
    });
    if (stage !== "done") throw new Error(`run ${i + 1}: the transfer ${stage}: ${text}`);
    if (i === 0 && sha(readFileSync(join(saveDir, "big.bin"))) !== sha(bin)) throw new Error("the saved file differs from the server's");
    return done - start;
  }

  function sftpRun() {
    const local = join(saveDir, "sftp.bin");
    rmSync(local, { force: true });
    const t0 = performance.now();
    execFileSync(
      "sftp",
      ["-q", "-b", "-", "-i", client.key, "-P", String(client.port), "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes",
        "-o", `UserKnownHostsFile=${client.knownHosts}`, "-o", "StrictHostKeyChecking=yes", `${client.user}@${client.host}`],
      { input: `get ${join(dir, "big.bin")} ${local}\n`, stdio: ["pipe", "ignore", "inherit"] },
    );
    return performance.now() - t0;
  }

  const cat = [];
  const zmodem = [];
  const sftp = [];
  for (let i = 0; i < RUNS; i++) {
    await focus();
    cat.push((await timedCat(page, text, join(dir, `end-${i}`))).ms);
    zmodem.push(await zmodemRun(i));
    sftp.push(sftpRun());
    const rate = (ms, bytes = FILE_BYTES) => (bytes / (1024 * 1024) / (ms / 1000)).toFixed(1);
    console.log(`run ${i + 1}: cat ${rate(cat[i], textBytes)} MB/s, sz ${rate(zmodem[i])} MB/s, sftp ${rate(sftp[i])} MB/s`);
  }
  const mb = FILE_BYTES / (1024 * 1024);
  const rates = (xs, bytes = FILE_BYTES) => xs.map((ms) => bytes / (1024 * 1024) / (ms / 1000));
  const catRates = rates(cat, textBytes);
  const zmRates = rates(zmodem);
  const sftpRates = rates(sftp);
  const perRun = (a, b) => a.map((x, i) => x / b[i]);
  console.log(`files: ${mb} MB random (sz, sftp), ${(textBytes / (1024 * 1024)).toFixed(1)} MB text (cat); median [min, max] of ${RUNS} runs`);
  console.log(`cat through the page's terminal: ${show(spread(catRates), 1)} MB/s`);
  console.log(`sz through the page into a folder: ${show(spread(zmRates), 1)} MB/s`);
  console.log(`OpenSSH sftp of the same file: ${show(spread(sftpRates), 1)} MB/s`);
  const toCat = spread(perRun(zmRates, catRates));
  console.log(`ZMODEM / cat: ${show(toCat)} (goal: at least ${GOAL}) ${toCat.median >= GOAL ? "met" : "NOT MET"}`);
  console.log(`ZMODEM / sftp: ${show(spread(perRun(zmRates, sftpRates)))}`);
} finally {
  await host?.close();
  rmSync(dir, { recursive: true, force: true });
  rmSync(saveDir, { recursive: true, force: true });
}
