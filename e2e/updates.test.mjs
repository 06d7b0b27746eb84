// Updates as a user meets them, against the real core: an installed copy of 0.2.16 (the program
// built with the tests' signing key) and an HTTPS update server on loopback behind a CONNECT
// proxy for the real host name, with packages signed by minisign. The banner comes 15 s after
// start; "Update and restart" installs 0.2.17 in place and restarts into it with the terminals
// reopened and a "before-update" backup; a tampered package is refused and 0.2.16 runs on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startCore, launchBrowser, openApp, QUENVEL_BIN } from "./peers/core.mjs";
import { startCloudApi } from "./peers/cloudApi.mjs";
import { openTerminals, waitFor } from "./peers/terminal.mjs";

const TESTS = new URL("../build/tests/", import.meta.url).pathname;
const OLD = join(TESTS, "quenvel_update_0_2_16");
const NEW = join(TESTS, "quenvel_update_0_2_17");
const KEY = join(TESTS, "update-key", "test.key");
const WINDOW = join(dirname(QUENVEL_BIN), "quenvel-window.so");
const HOST = "updates.quenvel.app";

function installTree(root, program) {
  mkdirSync(join(root, "bin"), { recursive: true });
  copyFileSync(program, join(root, "bin", "quenvel"));
  if (existsSync(WINDOW)) {
    mkdirSync(join(root, "lib", "quenvel"), { recursive: true });
    copyFileSync(WINDOW, join(root, "lib", "quenvel", "quenvel-window.so"));
  }
}

// The release: the new tree packed and signed for 0.2.17, and a copy with one byte changed.
function release(dir) {
  const tree = join(dir, "release");
  installTree(tree, NEW);
  mkdirSync(join(tree, "share", "applications"), { recursive: true });
  writeFileSync(join(tree, "share", "applications", "quenvel.desktop"), "[Desktop Entry]\nName=Quenvel\n");
  const pkg = join(dir, "quenvel-0.2.17.tar.gz");
  execFileSync("tar", ["-C", tree, "-I", "gzip -1", "-cf", pkg, "."]);
  execFileSync("minisign", ["-S", "-s", KEY, "-m", pkg, "-x", pkg + ".minisig", "-t", "version:0.2.17"], { stdio: "ignore" });
  const good = readFileSync(pkg);
  const tampered = Buffer.from(good);
  tampered[Math.floor(good.length / 2)] ^= 1;
  const manifest = JSON.stringify({
    version: "0.2.17",
    pub_date: "2026-12-01T10:00:00Z",
    notes: "Fixes",
    platforms: { "linux-x86_64": { url: `https://${HOST}/pkg/quenvel.tar.gz`, signature: readFileSync(pkg + ".minisig").toString("base64") } },
  });
  return { good, tampered, manifest };
}

function processesOf(program) {
  const out = [];
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === program) out.push(Number(pid));
    } catch {}
  }
  return out;
}

async function versionAt(url) {
  const { origin, hash } = new URL(url);
  const token = hash.replace("#token=", "");
  const r = await fetch(`${origin}/ipc/${encodeURIComponent("plugin:app|version")}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: "{}",
  });
  return r.json();
}

async function installedCopy(t, name, packageBytes) {
  const dir = mkdtempSync(join(tmpdir(), `quenvel-${name}-`));
  const root = join(dir, "opt", "quenvel");
  installTree(root, OLD);
  const r = release(dir);
  const api = await startCloudApi([HOST], (req) =>
    req.path === "/updates/latest.json"
      ? { body: r.manifest }
      : req.path === "/pkg/quenvel.tar.gz"
        ? { body: packageBytes(r), type: "application/gzip" }
        : { status: 404, body: "" },
  );
  const program = join(root, "bin", "quenvel");
  const core = await startCore({ bin: program, env: { ...api.env, SHELL: "/bin/sh", PS1: "$ " } });
  t.after(async () => {
    for (const pid of processesOf(program)) if (pid !== core.child.pid) process.kill(pid, "SIGTERM");
    await core.stop();
    await api.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  const browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis"] });
  t.after(() => browser.close());
  const page = await browser.context.newPage();
  await openApp(page, core.url);
  return { core, page, root, program, api };
}

const banner = (page) => page.getByRole("status").filter({ hasText: "Quenvel 0.2.17 is available" });

test("a user on 0.2.16 is offered 0.2.17, updates and restarts into it with the terminals reopened", { timeout: 400_000 }, async (t) => {
  const { core, page, root, program } = await installedCopy(t, "update", (r) => r.good);
  await openTerminals(page, 1);
  await banner(page).waitFor({ timeout: 90_000 });
  assert.match(await banner(page).innerText(), /Open terminals reopen and reconnect when Quenvel restarts/);
  await banner(page).getByRole("button", { name: "Update and restart" }).click();
  const url = await core.nextLine();
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/);
  const [code] = await new Promise((r) => (core.child.exitCode !== null ? r([core.child.exitCode]) : core.child.once("exit", (...a) => r(a))));
  assert.equal(code, 0);
  assert.equal(await versionAt(url), "0.2.17");
  await waitFor(() => !existsSync(join(root, "bin", "quenvel.old")), "the old program removed once the new one started");
  assert.ok(existsSync(join(root, "share", "applications", "quenvel.desktop")));
  assert.ok(readFileSync(program).equals(readFileSync(NEW)));

  await openApp(page, url);
  await page.waitForFunction(() => document.querySelectorAll('[data-session-status="connected"] .xterm-screen').length === 1, null, { timeout: 30_000 });
  const { origin, hash } = new URL(url);
  const backups = await (
    await fetch(`${origin}/ipc/list_state_backups`, {
      method: "POST",
      headers: { Authorization: `Bearer ${hash.replace("#token=", "")}`, "Content-Type": "application/json" },
      body: "{}",
    })
  ).json();
  assert.ok(backups.some((b) => b.source === "before-update"), JSON.stringify(backups));
});

test("a tampered package fails its signature check and 0.2.16 keeps running", { timeout: 400_000 }, async (t) => {
  const { core, page, root } = await installedCopy(t, "update-tampered", (r) => r.tampered);
  await banner(page).waitFor({ timeout: 90_000 });
  await banner(page).getByRole("button", { name: "Update and restart" }).click();
  await banner(page).getByText("The update failed its signature check, so it was not installed.").waitFor({ timeout: 120_000 });
  await banner(page).getByRole("button", { name: "Try again" }).waitFor();
  assert.equal((await core.call("plugin:app|version")).body, "0.2.16");
  assert.ok(!existsSync(join(root, "bin", "quenvel.old")));
  assert.ok(readFileSync(join(root, "bin", "quenvel")).equals(readFileSync(OLD)));
});
