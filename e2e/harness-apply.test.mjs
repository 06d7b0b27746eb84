// Applying, checking and removing a stack harness from the panel against the real core: the
// harness comes from a signed test catalogue served over HTTPS with a test CA on the service's
// default host, and is written to fixture projects on a real sshd at 127.0.0.2 through both
// engines, and on this computer through a local terminal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:https";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, saveHosts } from "./peers/core.mjs";
import { sshWrapper, startKeySshd, testUser } from "./peers/sshd.mjs";
import { openHookedApp } from "./peers/pageHooks.mjs";
import { confirmHarness, openHarnessPreview, harnessPanel, harnessResult } from "./peers/harnessPanel.mjs";
import { pageModuleBundle } from "./peers/bridge.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { hookedSessions, openLocalTerminal, openSavedHost } from "./peers/hookedSessions.mjs";
import { runFromPalette, typeInPane } from "./peers/pageActions.mjs";
import { fileTree as tree } from "./peers/fileTree.mjs";

const ADDR = "127.0.0.2";
const SERVICE_HOST = "service.quenvel.invalid";
let core, browser, page, sshd, user, scratch, projects, https;

const MANIFEST = {
  id: "laravel-test",
  name: "Laravel test",
  version: "1.0.0",
  description: "A test harness for Laravel projects",
  files: [
    { path: "AGENTS.md", mode: "managed-block" },
    { path: ".claude/settings.json", mode: "merge-json" },
    { path: ".claude/commands/check.md", mode: "create" },
    { path: "scripts/check.sh", mode: "managed-file" },
  ],
  detect: { files: ["artisan", "composer.json", "phpunit.xml"], composerRequire: ["laravel/framework"], required: { composerRequire: ["laravel/framework"] } },
  checks: [
    { name: "Artisan present", command: "test -f artisan" },
    { name: "Composer file", command: "grep -q laravel/framework composer.json" },
    // Fails, or holds the terminal, while the project carries the marker file.
    { name: "No failure marker", command: "test ! -e .fail" },
    { name: "Queue idle", command: "test ! -e .hold || sleep 600" },
  ],
};
const FILES = {
  "AGENTS.md": "Run the checks before you finish.\n",
  ".claude/settings.json": JSON.stringify({ permissions: { allow: ["Bash(php artisan test)"] }, hooks: { PostToolUse: [{ matcher: "Edit", hooks: [{ type: "command", command: "sh scripts/check.sh" }] }] } }, null, 2) + "\n",
  ".claude/commands/check.md": "Run sh scripts/check.sh\n",
  "scripts/check.sh": "#!/bin/sh\nphp artisan test\n",
};

// A catalogue signed with the fixture key, the way the vendor's signing side publishes one.
async function catalogueRoutes() {
  const code = await pageModuleBundle("src/harnesses/model/signingForTests.ts", "Signing");
  const S = new Function(`${code}\nreturn Signing;`)();
  const seed = S.seedFrom(readFileSync(new URL("../tests/fixtures/harnesses/catalogue-dev-key.txt", import.meta.url), "utf8"));
  const texts = { "harness.json": JSON.stringify(MANIFEST), "README.md": "# Laravel test\n", ...Object.fromEntries(Object.entries(FILES).map(([k, v]) => ["files/" + k, v])) };
  const { bytes, digests } = S.harnessFiles(texts);
  const routes = new Map();
  for (const [name, b] of Object.entries(bytes)) routes.set(`/harnesses/${MANIFEST.id}/${MANIFEST.version}/${name}`, Buffer.from(b));
  routes.set("/harnesses/index.json", Buffer.from(JSON.stringify(S.signCatalogue({ format: 1, issuedAt: new Date().toISOString(), harnesses: [{ id: MANIFEST.id, version: MANIFEST.version, files: digests }] }, seed))));
  return routes;
}

// A test CA and a certificate for the service's host; Chromium trusts it by its key's digest.
function certificates(dir) {
  const ssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
  ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quenvel test CA");
  ssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "site.key", "-out", "site.csr", "-subj", `/CN=${SERVICE_HOST}`);
  writeFileSync(join(dir, "ext.cnf"), `subjectAltName=DNS:${SERVICE_HOST}\n`);
  ssl("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "site.pem", "-days", "2", "-extfile", "ext.cnf");
  const spki = execFileSync("sh", ["-c", "openssl x509 -in site.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64"], { cwd: dir, encoding: "utf8" }).trim();
  return { key: readFileSync(join(dir, "site.key")), cert: Buffer.concat([readFileSync(join(dir, "site.pem")), readFileSync(join(dir, "ca.pem"))]), spki };
}

function project(name) {
  const root = join(projects, name);
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, "artisan"), "#!/usr/bin/env php\n");
  writeFileSync(join(root, "composer.json"), JSON.stringify({ require: { "laravel/framework": "^13.0" } }));
  writeFileSync(join(root, "AGENTS.md"), "# Shop\r\n\r\nOur own rules.\r\n");
  execFileSync("chown", ["-R", "-h", `${user.name}:`, root]);
  return root;
}

before(async () => {
  user = testUser();
  sshd = await startKeySshd({ addr: ADDR, config: "Subsystem sftp internal-sftp" });
  scratch = mkdtempSync(join(tmpdir(), "quenvel-harness-apply-"));
  writeFileSync(join(scratch, "known_hosts"), sshd.knownHosts(ADDR));
  const wrapper = sshWrapper(scratch, { knownHosts: join(scratch, "known_hosts"), identity: sshd.key });
  const home = execFileSync("sh", ["-c", `getent passwd ${user.name} | cut -d: -f6`], { encoding: "utf8" }).trim();
  projects = mkdtempSync(join(home, "harness-apply-"));
  execFileSync("chown", [`${user.name}:`, projects]);

  const routes = await catalogueRoutes();
  const tls = certificates(scratch);
  https = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const body = routes.get(new URL(req.url ?? "/", "https://x").pathname);
    res.writeHead(body ? 200 : 404, { "content-type": "application/octet-stream", "access-control-allow-origin": "*" });
    res.end(body ?? "not here");
  });
  await new Promise((ok) => https.listen(0, "127.0.0.1", ok));

  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", PATH: `${wrapper.bin}:${process.env.PATH}` } });
  sshd.trust(core.home);
  saveHosts(core, [
    { id: "host-builtin", name: "builtin", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false },
    { id: "host-openssh", name: "openssh", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "openssh", autoReconnect: false },
  ]);
  // The tests' own page build trusts the development key on the default host.
  process.env.VITE_QUENVEL_DEV_CATALOGUE = "1";
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "stack-harnesses": true } }, {
    args: [`--host-resolver-rules=MAP ${SERVICE_HOST}:443 127.0.0.1:${https.address().port}`, `--ignore-certificate-errors-spki-list=${tls.spki}`],
  }));
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  https?.close();
  for (const d of [scratch, projects]) if (d) rmSync(d, { recursive: true, force: true });
});

const sessions = () => hookedSessions(page);
const open = (hostId) => openSavedHost(page, hostId);
const openLocal = () => openLocalTerminal(page, ADDR);

const panel = () => harnessPanel(page);
const resultText = () => panel().locator("[data-harness-result]").textContent({ timeout: 120_000 });

async function openPanel(sessionId, folder) {
  await page.evaluate(([sessionId, folder]) => window.QuenvelPage.harnesses.panel.openHarnessPanel({ sessionId, folder, harnessId: "laravel-test" }), [sessionId, folder]);
  await panel().locator('[data-harness-item="laravel-test"]').waitFor({ timeout: 60_000 });
}

const preview = (name) => openHarnessPreview(page, name);

const lastResult = () => harnessResult(page);

// Writes the plan shown and answers the result line that follows (not the one before it).
async function confirm(expected) {
  const text = await confirmHarness(page);
  assert.equal(text, expected);
}

async function applyRunRemove(sessionId, root, { readOnly = false } = {}) {
  const original = tree(root);
  await openPanel(sessionId, root);
  await preview("Preview changes");
  const text = await panel().textContent();
  assert.match(text, /Permissions and hooks/);
  assert.match(text, /Bash\(php artisan test\)/);
  assert.deepEqual(await panel().locator("[data-harness-file]").evaluateAll((rows) => rows.map((r) => [r.dataset.harnessFile, r.dataset.action])), [
    ["AGENTS.md", "update"],
    [".claude/settings.json", "create"],
    [".claude/commands/check.md", "create"],
    ["scripts/check.sh", "create"],
  ]);
  if (readOnly) {
    await panel().locator("[data-harness-confirm]").click();
    await waitFor(async () => (await panel().locator('[data-harness-result="error"]').count()) > 0, "the write failure", 180_000);
    assert.match(await resultText(), /^Couldn't write the project: .*\(already written: AGENTS\.md, \.claude\/settings\.json, \.claude\/commands\/check\.md; applying again is safe\)$/);
    chmodSync(join(root, "scripts"), 0o755);
  }
  await confirm("Applied Laravel test: 4 files changed.");
  assert.match(readFileSync(join(root, "AGENTS.md"), "utf8"), /^# Shop\r\n\r\nOur own rules\.\r\n\r\n<!-- quenvel-harness:laravel-test:start v1\.0\.0 -->\r\n/);
  assert.equal(readFileSync(join(root, "scripts/check.sh"), "utf8"), FILES["scripts/check.sh"]);
  assert.ok(existsSync(join(root, ".quenvel/harness.json")));

  await waitFor(() => panel().locator("[data-harness-run-checks]").isVisible(), "the checks runner", 60_000);
  await panel().locator("[data-harness-run-checks]").click();
  await waitFor(async () => (await panel().locator("[data-harness-summary]").textContent().catch(() => null)) === "All passed", "All passed", 120_000);

  await preview("Remove…");
  await confirm("Removed Laravel test: 4 files changed.");
  const left = tree(root);
  assert.deepEqual(left, original);
  await page.evaluate(() => window.QuenvelPage.harnesses.panel.closeHarnessPanel());
}

test("the built-in engine: a read-only folder fails the fourth write, applying again completes; checks pass; removal leaves the folder as it was", async () => {
  const id = await open("host-builtin");
  const root = project("builtin-shop");
  mkdirSync(join(root, "scripts"), { mode: 0o555 });
  execFileSync("chown", [`${user.name}:`, join(root, "scripts")]);
  chmodSync(join(root, "scripts"), 0o555);
  await applyRunRemove(id, root, { readOnly: true });
});

test("the OpenSSH engine", async () => {
  const id = await open("host-openssh");
  await applyRunRemove(id, project("openssh-shop"));
});

test("a local terminal on this computer", async () => {
  const id = await openLocal();
  await applyRunRemove(id, project("local-shop"));
});

test("a .claude linked elsewhere is refused and what it points to stays unchanged", async () => {
  const id = (await sessions()).find((s) => s.hostId === "host-builtin").id;
  const root = project("linked-shop");
  const elsewhere = join(projects, "global-claude");
  mkdirSync(elsewhere);
  writeFileSync(join(elsewhere, "settings.json"), '{"theme":"dark"}\n');
  symlinkSync(elsewhere, join(root, ".claude"));
  execFileSync("chown", ["-R", "-h", `${user.name}:`, root, elsewhere]);
  await openPanel(id, root);
  await preview("Preview changes");
  const row = panel().locator('[data-harness-file=".claude/settings.json"]');
  assert.equal(await row.getAttribute("data-action"), "skip");
  assert.match(await row.textContent(), /\.claude\/settings\.json is a symbolic link, or lies in a linked folder; nothing is written through it Nothing is written to this file\./);
  await confirm("Applied Laravel test: 2 files changed.");
  assert.deepEqual(readdirSync(elsewhere), ["settings.json"]);
  assert.equal(readFileSync(join(elsewhere, "settings.json"), "utf8"), '{"theme":"dark"}\n');
  await page.evaluate(() => window.QuenvelPage.harnesses.panel.closeHarnessPanel());
});

test("the strip offers the harness for the folder the shell is in, Not now hides it there; checks give real exit codes, Stop waiting and a short limit; the palette entries go with the service", async () => {
  const id = await open("host-builtin");
  // A PHPUnit file makes the test harness the best match, ahead of the built-in Laravel kit.
  const root = project("strip-shop");
  writeFileSync(join(root, "phpunit.xml"), "<phpunit/>\n");
  writeFileSync(join(root, ".fail"), "");
  const pane = page.locator(`[data-pane-id="${id}"]`);
  // The folder is read off the prompt line, so the pane is made wide enough to hold it on one.
  await pane.getByRole("button", { name: /^Zoom pane/ }).click();
  await typeInPane(page, id, `PS1='$PWD $ '; cd ${root}`);
  await pane.getByRole("button", { name: "Session tools" }).click();
  const tools = pane.getByRole("complementary", { name: "Session tools" });
  await tools.getByRole("tab", { name: "Tools" }).click();
  const offer = tools.locator('[data-harness-suggestion="laravel-test"]');
  await offer.getByText("This looks like a Laravel test project. Apply its harness?").waitFor({ timeout: 60_000 });
  await offer.getByRole("button", { name: "Not now" }).click();
  await offer.waitFor({ state: "detached" });
  // Only for that folder: a sibling project is offered again.
  const other = project("strip-other");
  writeFileSync(join(other, "phpunit.xml"), "<phpunit/>\n");
  await typeInPane(page, id, `cd ${other}`);
  await offer.waitFor({ timeout: 60_000 });
  await typeInPane(page, id, `cd ${root}`);
  await offer.waitFor({ state: "detached", timeout: 60_000 });
  await typeInPane(page, id, `cd ${other}`);
  await offer.getByRole("button", { name: "Review harness" }).click();
  await panel().locator('[data-harness-item="laravel-test"]').waitFor({ timeout: 60_000 });
  await preview("Preview changes");
  await panel().getByText("Permissions and hooks").waitFor();
  assert.equal(await panel().locator("[data-harness-file]").count(), 4);
  await panel().getByRole("button", { name: "Back" }).click();
  await page.evaluate(() => window.QuenvelPage.harnesses.panel.closeHarnessPanel());

  // Applied to the first project, from the panel.
  await typeInPane(page, id, `cd ${root}`);
  await openPanel(id, root);
  await preview("Preview changes");
  await confirm("Applied Laravel test: 4 files changed.");
  const runs = panel().locator(`[data-harness-checks="${root}"]`);
  // The held check's sleep in this project, ended from the terminal with the panel out of the way.
  const holding = (dir) =>
    readdirSync("/proc").some((pid) => {
      try {
        return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/cmdline`, "utf8") === "sleep\u0000600\u0000" && readlinkSync(`/proc/${pid}/cwd`) === dir;
      } catch {
        return false;
      }
    });
  const interrupt = async (dir) => {
    await waitFor(() => holding(dir), "the held check's sleep", 60_000);
    await page.evaluate(() => window.QuenvelPage.harnesses.panel.closeHarnessPanel());
    await pane.locator(".xterm").click();
    await page.keyboard.press("Control+c");
    await waitFor(() => !holding(dir), "the sleep ended", 30_000);
    await openPanel(id, dir);
  };
  const rows = () => runs.locator("[data-check-status]").evaluateAll((els) => els.map((e) => [e.dataset.checkStatus, e.lastElementChild.textContent]));
  const summary = () => runs.locator("[data-harness-summary]").textContent({ timeout: 1000 }).catch(() => null);
  const runChecks = async (want) => {
    await runs.locator("[data-harness-run-checks]").click();
    return waitFor(async () => ((await summary()) === want ? rows() : null), want, 120_000);
  };
  assert.deepEqual(await runChecks("1 failed"), [["pass", "Passed"], ["pass", "Passed"], ["fail", "Failed (exit 1)"], ["pass", "Passed"]]);

  // A check that holds the terminal: stop waiting for it, then a short limit gives up on it.
  rmSync(join(root, ".fail"));
  writeFileSync(join(root, ".hold"), "");
  await runs.locator("[data-harness-run-checks]").click();
  await waitFor(async () => (await rows()).at(-1)?.[0] === "running", "the held check running", 60_000);
  await runs.locator("[data-harness-stop]").click();
  await waitFor(async () => (await summary()) === "Stopped, 3 of 4 passed", "Stopped", 30_000);
  assert.deepEqual((await rows()).at(-1), ["stopped", "Not waited for"]);
  await interrupt(root);
  await page.evaluate(() => (window.QuenvelPage.harnesses.panel.checkDeps.limitMs = 8000));
  try {
    assert.deepEqual((await runChecks("3 of 4 passed")).at(-1), ["unknown", "Sent, result unknown"]);
  } finally {
    await page.evaluate(() => (window.QuenvelPage.harnesses.panel.checkDeps.limitMs = 1_800_000));
  }
  rmSync(join(root, ".hold"));
  await interrupt(root);
  await page.evaluate(() => window.QuenvelPage.harnesses.panel.closeHarnessPanel());

  // The palette runs the active session's checks; its entries leave with the service, and the panel resets.
  await runFromPalette(page, "Run harness checks", "harness-run-checks");
  await waitFor(
    () =>
      page.evaluate((key) => {
        const run = window.QuenvelPage.harnesses.panel.useHarnessPanel.getState().checkRuns[key];
        return !!run && !run.running && run.results.every((r) => r.status === "pass");
      }, `${id}\n${root}`),
    "the palette's check run passing",
    120_000,
  );
  await runFromPalette(page, "Stack harnesses", "harness-open");
  await panel().waitFor();
  await page.evaluate(() => {
    const s = window.QuenvelPage.store.getState();
    s.updateSettings({ services: { ...s.settings.services, "stack-harnesses": false } });
  });
  await panel().waitFor({ state: "detached" });
  assert.deepEqual(await page.evaluate(() => window.QuenvelPage.harnesses.panel.useHarnessPanel.getState().checkRuns), {});
  await page.locator("main").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.getByRole("combobox").fill("s");
  await palette.locator("[data-command-id]").first().waitFor();
  assert.equal(await palette.locator('[data-command-id^="harness-"]').count(), 0);
  await page.keyboard.press("Escape");
  await offer.waitFor({ state: "detached" });
  assert.equal(await tools.locator("[data-harness-strip]").count(), 0);
  await page.evaluate(() => {
    const s = window.QuenvelPage.store.getState();
    s.updateSettings({ services: { ...s.settings.services, "stack-harnesses": true } });
  });
});
