// The transfer queue's button over real jobs: the page's own queue and TransfersButton, bundled
// and mounted in a page of the real core, downloading over a built-in session from a real sshd.
// The sshd's connection processes are stopped and continued, so each step meets a job that
// is really in the middle of its file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, execSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";
import { loadBridge, pageScriptBundle } from "./peers/bridge.mjs";
import { startSshd, REMOTE_LOOPBACK } from "./peers/sshd.mjs";

let core;
let browser;
let page;
let sshd;
let dir;

const SIZE = 64 << 20;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "quenvel-transfers-"));
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(dir, "key")]);
  writeFileSync(join(dir, "authorized_keys"), readFileSync(join(dir, "key.pub")));
  sshd = await startSshd(`PermitRootLogin yes
AuthorizedKeysFile ${join(dir, "authorized_keys")}
Subsystem sftp internal-sftp`);
  core = await startCore();
  mkdirSync(join(core.home, ".ssh"), { recursive: true });
  writeFileSync(join(core.home, ".ssh", "known_hosts"), `[${REMOTE_LOOPBACK}]:${sshd.port} ${sshd.hostKey}\n`);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
  await loadBridge(page);
  const code = await pageScriptBundle(
    `import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { TransfersButton } from "/src/files/transfer/view/TransfersButton.tsx";
export * from "/src/files/transfer/store/transferStore.ts";
export function mount() {
  const el = document.createElement("div");
  el.id = "transfers-under-test";
  el.style.cssText = "position:fixed;top:0;right:0;z-index:100000";
  document.body.append(el);
  createRoot(el).render(createElement(TransfersButton));
}`,
    "QuenvelTransfers",
  );
  await page.evaluate(`${code}\nwindow.QuenvelTransfers = QuenvelTransfers; QuenvelTransfers.mount(); true`);
});

after(async () => {
  await browser?.close();
  assert.equal(await core?.stop(), 0);
  await sshd?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function until(fn, what, timeout = 60_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Every process of the sshd's connections (never the listener itself).
function connections() {
  const below = (pid) => execSync(`pgrep -P ${pid} || true`, { encoding: "utf8" }).split("\n").filter(Boolean);
  const all = [];
  for (let next = below(sshd.pid); next.length; next = next.flatMap(below)) all.push(...next);
  return all.join(" ");
}
// One that ended meanwhile is no longer there to signal.
const signalConnections = (sig, pids = connections()) => execSync(`kill -${sig} ${pids} 2>/dev/null || true`);

const sizeOf = (p) => {
  try {
    return statSync(p).size;
  } catch {
    return 0;
  }
};

test("the button follows a real download through pause, resume, cancel and a retry that completes", async () => {
  const source = join(dir, "source.bin");
  const target = join(dir, "copy.bin");
  // Filled beside the target and renamed over it once complete.
  const partial = join(dir, ".copy.bin.quenvel-part");
  writeFileSync(source, randomBytes(SIZE));
  const key = readFileSync(join(dir, "key"), "utf8");
  await page.evaluate(
    async ({ host, port, key }) => {
      const B = window.QuenvelBridge;
      window.__keys = null;
      await B.listenEvent("transfer-progress", (e) => (window.__keys ??= Object.keys(e)));
      await B.invokeCommand("create_ssh_session", {
        sessionId: "tb", host, port, username: "root", privateKey: key, cols: 80, rows: 24, backend: "builtin",
      });
      // The file channel opens now, so its process is there to be stopped with the others.
      await B.invokeCommand("list_remote_directory", { sessionId: "tb", dirPath: "/" });
    },
    { host: REMOTE_LOOPBACK, port: sshd.port, key },
  );
  signalConnections("STOP");
  const id = await page.evaluate(
    ({ source, target, size }) => {
      window.__ends = [];
      return window.QuenvelTransfers.queueDownload({
        sessionId: "tb", host: "box", remotePath: source, localPath: target, isFolder: false, size,
        onDone: (status, entry) => window.__ends.push([status, entry.skipped]),
      });
    },
    { source, target, size: SIZE },
  );
  assert.match(id, /^xfer-[0-9a-z]+-[0-9a-z]+$/);

  // Let through in short bursts, so the job is stopped in the middle of its file however fast
  // the loopback is.
  const pids = connections();
  const button = page.locator("#transfers-under-test button[title='File transfers']");
  const label = await until(async () => {
    execSync(`kill -CONT ${pids} 2>/dev/null; sleep 0.005; kill -STOP ${pids} 2>/dev/null; true`);
    const text = sizeOf(partial) >= 1 << 20 && (await button.innerText());
    return /^1 transfer · ([1-9]|[1-9]\d)%$/.test(text) && text;
  }, "a percentage in the button");
  assert.ok(sizeOf(partial) < SIZE, "stopped in the middle of the file");
  await button.dispatchEvent("click");
  const popover = page.getByRole("dialog", { name: "File transfers" });
  const row = popover.getByRole("listitem");
  const status = () => row.locator("div.mt-1.truncate").innerText();
  await until(async () => / of 64 MB/.test(await status()), "the running row");
  assert.match(await row.innerText(), /\d+%/);
  assert.equal(await popover.getByRole("progressbar", { name: "source.bin progress" }).count(), 1);

  await row.getByRole("button", { name: "Pause" }).dispatchEvent("click");
  await until(async () => (await status()).startsWith("Paused · "), "the paused row");
  signalConnections("CONT");
  // The core holds the job at its next checkpoint: the partial stops growing below its size.
  let last = -1;
  await until(async () => {
    const now = sizeOf(partial);
    const still = now === last;
    last = now;
    await new Promise((r) => setTimeout(r, 300));
    return still && sizeOf(partial) === now;
  }, "the job to hold");
  assert.ok(sizeOf(partial) < SIZE);

  signalConnections("STOP");
  await row.getByRole("button", { name: "Resume" }).dispatchEvent("click");
  await until(async () => !(await status()).startsWith("Paused"), "the resumed row");
  await row.getByRole("button", { name: "Cancel" }).dispatchEvent("click");
  await until(async () => (await status()) === "Cancelled", "the cancelled row");
  signalConnections("CONT");
  await until(() => page.evaluate(() => window.__ends.length === 1), "the job's end");
  assert.deepEqual(await page.evaluate(() => window.__ends), [["cancelled", undefined]]);

  await row.getByRole("button", { name: "Retry (continues where it stopped)" }).dispatchEvent("click");
  await until(async () => (await status()) === "Done · 64 MB", "the done row").catch(async (e) => {
    throw new Error(e.message + ": " + (await status()) + " " + sizeOf(partial));
  });
  assert.equal(await button.innerText(), "Done");
  assert.deepEqual(await page.evaluate(() => window.__ends), [["cancelled", undefined], ["done", 0]]);
  const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");
  assert.equal(sha(target), sha(source));
  assert.equal(existsSync(partial), false);
  assert.deepEqual(await page.evaluate(() => window.__keys), ["id", "bytes", "total", "filesDone", "filesTotal", "current"]);
  await page.evaluate(() => window.QuenvelBridge.invokeCommand("close_terminal_session", { sessionId: "tb" }));
});
