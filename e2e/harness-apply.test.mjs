// Applying, checking and removing a stack harness from the panel against the real core: the
// harness comes from a signed test catalogue served over HTTPS with a test CA on the service's
// default host, and is written to fixture projects on a real sshd at 127.0.0.2 through both
// engines, and on this computer through a local terminal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:https";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { startSshd, testUser } from "./peers/sshd.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { pageModuleBundle } from "./peers/bridge.mjs";
import { waitFor } from "./peers/terminal.mjs";
import { hookedSessions, openLocalTerminal, openSavedHost } from "./peers/hookedSessions.mjs";

const ADDR = "127.0.0.2";
const SERVICE_HOST = "service.quenvel.invalid";
let core, browser, page, sshd, user, keys, projects, https;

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
  detect: { files: ["artisan", "composer.json"], composerRequire: ["laravel/framework"], required: { composerRequire: ["laravel/framework"] } },
  checks: [
    { name: "Artisan present", command: "test -f artisan" },
    { name: "Composer file", command: "grep -q laravel/framework composer.json" },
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

// Every file under a folder with its text, links by their target.
function tree(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const p = join(dir, name);
      const st = statSync(p, { throwIfNoEntry: false });
      if (st?.isDirectory()) walk(p);
      else out[relative(root, p)] = readFileSync(p, "utf8");
    }
  };
  walk(root);
  return out;
}

before(async () => {
  user = testUser();
  keys = mkdtempSync(join(tmpdir(), "quenvel-harness-apply-"));
  chmodSync(keys, 0o755);
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(keys, "id_ed25519")]);
  writeFileSync(join(keys, "authorized_keys"), readFileSync(join(keys, "id_ed25519.pub")), { mode: 0o644 });
  sshd = await startSshd(`ListenAddress ${ADDR}\nAuthorizedKeysFile ${join(keys, "authorized_keys")}\nPubkeyAuthentication yes\nAuthenticationMethods publickey\nSubsystem sftp internal-sftp`);
  writeFileSync(join(keys, "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  mkdirSync(join(keys, "bin"));
  writeFileSync(
    join(keys, "bin", "ssh"),
    `#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile=${join(keys, "known_hosts")} -o GlobalKnownHostsFile=/dev/null -o IdentityFile=${join(keys, "id_ed25519")} -o IdentitiesOnly=yes "$@"\n`,
    { mode: 0o755 },
  );
  const home = execFileSync("sh", ["-c", `getent passwd ${user.name} | cut -d: -f6`], { encoding: "utf8" }).trim();
  projects = mkdtempSync(join(home, "harness-apply-"));
  execFileSync("chown", [`${user.name}:`, projects]);

  const routes = await catalogueRoutes();
  const tls = certificates(keys);
  https = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const body = routes.get(new URL(req.url ?? "/", "https://x").pathname);
    res.writeHead(body ? 200 : 404, { "content-type": "application/octet-stream", "access-control-allow-origin": "*" });
    res.end(body ?? "not here");
  });
  await new Promise((ok) => https.listen(0, "127.0.0.1", ok));

  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", PATH: `${join(keys, "bin")}:${process.env.PATH}` } });
  const ssh = join(core.home, ".ssh");
  execFileSync("mkdir", ["-m", "700", "-p", ssh]);
  writeFileSync(join(ssh, "id_ed25519"), readFileSync(join(keys, "id_ed25519")), { mode: 0o600 });
  writeFileSync(join(ssh, "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  saveHosts(core, [
    { id: "host-builtin", name: "builtin", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false },
    { id: "host-openssh", name: "openssh", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "openssh", autoReconnect: false },
  ]);
  // The tests' own page build trusts the development key on the default host.
  process.env.VITE_QUENVEL_DEV_CATALOGUE = "1";
  browser = await launchBrowser({
    args: ["--disable-webgl", "--disable-3d-apis", ...HOOKED_BROWSER_ARGS, `--host-resolver-rules=MAP ${SERVICE_HOST}:443 127.0.0.1:${https.address().port}`, `--ignore-certificate-errors-spki-list=${tls.spki}`],
  });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await seedSettings(page, { sessionRestore: "empty", services: { "stack-harnesses": true } });
  await usePageHooks(page, core.origin);
  if (process.env.QV_DEBUG) page.on("console", (m) => console.log("page:", m.type(), m.text()));
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  https?.close();
  for (const d of [keys, projects]) if (d) rmSync(d, { recursive: true, force: true });
});

const sessions = () => hookedSessions(page);
const open = (hostId) => openSavedHost(page, hostId);
const openLocal = () => openLocalTerminal(page, ADDR);

const panel = () => page.locator('[data-harness-panel]');
const resultText = () => panel().locator("[data-harness-result]").textContent({ timeout: 120_000 });

async function openPanel(sessionId, folder) {
  await page.evaluate(([sessionId, folder]) => window.QuenvelPage.harnesses.panel.openHarnessPanel({ sessionId, folder, harnessId: "laravel-test" }), [sessionId, folder]);
  await panel().locator('[data-harness-item="laravel-test"]').waitFor({ timeout: 60_000 });
}

async function preview(name) {
  const button = panel().locator("[data-harness-preview-button], button:has-text('Remove…')").filter({ hasText: name });
  await waitFor(() => button.isEnabled(), `"${name}" enabled`, 60_000);
  await button.click();
  await panel().locator("[data-harness-preview]").waitFor({ timeout: 60_000 });
}

const lastResult = () => panel().locator("[data-harness-result]").textContent({ timeout: 1000 }).catch(() => null);

// Writes the plan shown and answers the result line that follows (not the one before it).
async function confirm(expected) {
  const before = await lastResult();
  await panel().locator("[data-harness-confirm]").click();
  const text = await waitFor(async () => {
    const t = await lastResult();
    return t && t !== before && !t.includes("Writing") ? t : null;
  }, "a new result line", 180_000);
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
