// The kits' browser tests on the shared test account use this: a real sshd at 127.0.0.2, the
// real core with a built-in and an OpenSSH host to it, the hooked page, a folder of the test's own
// in the account's home (`projects`), fixture projects of each stack, and applying, applying again
// and removing a kit through the panel. The OpenSSH engine's runs share one connection
// (peers/sshd.mjs), or each file operation would be a sign-in of its own: about a second each on
// a loaded machine, hundreds per kit.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startCore, saveHosts } from "../peers/core.mjs";
import { sshWrapper, startSshd, testUser } from "../peers/sshd.mjs";
import { openHookedApp } from "../peers/pageHooks.mjs";
import { confirmHarness, harnessPanel, openHarnessPreview } from "../peers/harnessPanel.mjs";
import { waitFor } from "../peers/terminal.mjs";

const ADDR = "127.0.0.2";
const KITS = fileURLToPath(new URL("../../ui/src/harnesses/kits/", import.meta.url));
let core, browser, sshd, keys, copies, wrapper;
export let page, user, projects;

export const kit = (id) => JSON.parse(readFileSync(join(KITS, id, "harness.json"), "utf8"));
export const kitText = (id, path) => readFileSync(join(KITS, id, "files", path), "utf8");
// Whether every value of `part` is in `whole`: objects by key, arrays by some equal element.
function holds(whole, part) {
  if (Array.isArray(part)) return Array.isArray(whole) && part.every((p) => whole.some((w) => holds(w, p) && holds(p, w)));
  if (part && typeof part === "object") return !!whole && typeof whole === "object" && !Array.isArray(whole) && Object.keys(part).every((k) => Object.hasOwn(whole, k) && holds(whole[k], part[k]));
  return whole === part;
}
export const sha256 = (text) => createHash("sha256").update(text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n")).digest("hex");

// A folder of the test account's with these files.
export function fixture(name, files) {
  const root = join(projects, name);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  execFileSync("chown", ["-R", `${user.name}:`, root]);
  return root;
}

// Small projects of each stack, each with something of its own a kit must leave alone: a
// CLAUDE.md that imports AGENTS.md already, an .mcp.json with a server of its own, a PHPStan
// configuration of its own.
export const FIXTURES = {
  "laravel-ts-mariadb": () => ({
    artisan: "#!/usr/bin/env php\n<?php\n",
    "composer.json": JSON.stringify({ require: { php: "^8.3", "laravel/framework": "^13.0", "inertiajs/inertia-laravel": "^2.0" } }, null, 4) + "\n",
    "package.json": JSON.stringify({ private: true, scripts: { build: "vite build", "types:check": "vue-tsc --noEmit", types: "tsc --noEmit" }, devDependencies: { typescript: "^5.9", "@inertiajs/react": "^2.0" } }, null, 2) + "\n",
    ".env.example": "APP_NAME=Shop\nDB_CONNECTION=mariadb\nDB_HOST=127.0.0.1\n",
    "CLAUDE.md": "@AGENTS.md\n\n# Our notes\n\nAsk Dana before touching billing.\n",
    "app/Models/User.php": "<?php\n\nnamespace App\\Models;\n\nclass User {}\n",
  }),
  "nextjs-ts-postgres": () => ({
    "next.config.ts": "export default {};\n",
    "package.json": JSON.stringify({ private: true, scripts: { dev: "next dev", build: "next build", lint: "eslint" }, dependencies: { next: "16.0.0", react: "19.2.0", pg: "^8.16" } }, null, 2) + "\n",
    "drizzle.config.ts": 'import { defineConfig } from "drizzle-kit";\nexport default defineConfig({ dialect: "postgresql", schema: "./db/schema.ts" });\n',
    ".env.example": "DATABASE_URL=postgres://app:app@localhost:5432/app\n",
    ".mcp.json": JSON.stringify({ mcpServers: { playwright: { command: "npx", args: ["@playwright/mcp@latest"] } } }, null, 2) + "\n",
    "app/page.tsx": "export default function Page() {\n  return <main>Shop</main>;\n}\n",
  }),
  "php-mariadb": () => ({
    "composer.json": JSON.stringify({ require: { php: ">=8.2", "ext-pdo": "*" }, autoload: { "psr-4": { "App\\": "src/" } } }, null, 4) + "\n",
    "public/index.php": "<?php\n$db = new PDO('mysql:host=localhost;dbname=shop', 'shop', getenv('DB_PASSWORD'));\n",
    "phpstan.dist.neon": "parameters:\n    level: 3\n    paths:\n        - src\n",
    "src/Cart.php": "<?php\n\nnamespace App;\n\nfinal class Cart {}\n",
  }),
  wordpress: () => ({
    "shop-tools.php": "<?php\n/**\n * Plugin Name: Shop Tools\n * Version: 0.3.0\n */\n",
    "readme.txt": "=== Shop Tools ===\nRequires at least: 6.6\nStable tag: 0.3.0\n",
    "includes/class-cart.php": "<?php\nclass Shop_Cart {}\n",
  }),
};

export async function startRig() {
  user = testUser();
  keys = mkdtempSync(join(tmpdir(), "quenvel-harness-kits-"));
  chmodSync(keys, 0o755);
  copies = join(keys, "copies");
  mkdirSync(copies);
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(keys, "id_ed25519")]);
  writeFileSync(join(keys, "authorized_keys"), readFileSync(join(keys, "id_ed25519.pub")), { mode: 0o644 });
  sshd = await startSshd(`ListenAddress ${ADDR}\nAuthorizedKeysFile ${join(keys, "authorized_keys")}\nPubkeyAuthentication yes\nAuthenticationMethods publickey\nSubsystem sftp internal-sftp`);
  writeFileSync(join(keys, "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  wrapper = sshWrapper(keys, { knownHosts: join(keys, "known_hosts"), identity: join(keys, "id_ed25519"), share: true });
  const home = execFileSync("sh", ["-c", `getent passwd ${user.name} | cut -d: -f6`], { encoding: "utf8" }).trim();
  projects = mkdtempSync(join(home, "harness-kits-projects-"));
  execFileSync("chown", [`${user.name}:`, projects]);

  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", PATH: `${wrapper.bin}:${process.env.PATH}` } });
  const dotSsh = join(core.home, ".ssh");
  execFileSync("mkdir", ["-m", "700", "-p", dotSsh]);
  writeFileSync(join(dotSsh, "id_ed25519"), readFileSync(join(keys, "id_ed25519")), { mode: 0o600 });
  writeFileSync(join(dotSsh, "known_hosts"), `[${ADDR}]:${sshd.port} ${sshd.hostKey}\n`);
  const host = (id, sshBackend) => ({ id, name: sshBackend, host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend, autoReconnect: false });
  saveHosts(core, [host("host-builtin", "builtin"), host("host-openssh", "openssh")]);
  ({ browser, page } = await openHookedApp(core, { sessionRestore: "empty", services: { "stack-harnesses": true } }));
}

export async function stopRig() {
  await browser?.close();
  await core?.stop();
  wrapper?.close();
  await sshd?.stop();
  for (const d of [keys, projects]) if (d) rmSync(d, { recursive: true, force: true });
}

export const panel = () => harnessPanel(page);
export const details = (id) => panel().locator(`[data-harness-details="${id}"]`);
export const closePanel = () => page.evaluate(() => window.QuenvelPage.harnesses.panel.closeHarnessPanel());

// The panel for a folder with a kit selected, once detection has read the folder; `again` reads
// it anew as "Check again" does (a result is reused for a minute).
export async function openPanel(sessionId, folder, harnessId, { again = false } = {}) {
  await page.evaluate((o) => window.QuenvelPage.harnesses.panel.openHarnessPanel(o), { sessionId, folder, harnessId });
  await details(harnessId).waitFor({ timeout: 60_000 });
  const read = (after) =>
    page.evaluate(
      ([key, after]) => {
        const t = window.QuenvelPage.harnesses.useHarnessTargets.getState().targets[key];
        return t && t.status !== "checking" && t.checkedAt > after ? t : null;
      },
      [`${sessionId}\n${folder}`, after],
    );
  let target = await waitFor(() => read(-1), "the folder's detection", 120_000);
  if (again) {
    await panel().getByRole("button", { name: "Check again" }).click();
    target = await waitFor(() => read(target.checkedAt), "the folder's detection again", 120_000);
  }
  assert.equal(target.status, "ready", target.error);
  return target;
}

export const preview = (name) => openHarnessPreview(page, name, 180_000);

export const rows = () => panel().locator("[data-harness-file]").evaluateAll((els) => Object.fromEntries(els.map((e) => [e.dataset.harnessFile, [e.dataset.action, e.textContent]])));

// A details section's rows as "name command [Skipped: why]".
export const section = (id, title) =>
  details(id)
    .locator("section")
    .filter({ has: page.locator("h4", { hasText: title }) })
    .locator("li")
    .evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent).join(" ")));

function sameTree(root, copy) {
  const r = spawnSync("diff", ["-r", copy, root], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stdout + r.stderr);
}

// Applies a kit to its fixture, applies it again, removes it; gives what the kit wrote.
export async function applyAgainRemove(sessionId, id, root, checkPreview) {
  const copy = join(copies, root.split("/").pop());
  execFileSync("cp", ["-a", root, copy]);
  const m = kit(id);
  const target = await openPanel(sessionId, root, id);
  assert.equal(target.matches[0]?.id, id, JSON.stringify(target.matches));
  await preview("Preview changes");
  await checkPreview?.();
  assert.match(await confirmHarness(page), new RegExp(`^Applied ${m.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}: \\d+ files changed\\.$`));
  const landed = {};
  for (const f of m.files) {
    landed[f.path] = readFileSync(join(root, f.path), "utf8");
    const harness = kitText(id, f.path);
    if (f.mode === "managed-block") assert.match(landed[f.path], new RegExp(`<!-- quenvel-harness:${id}:start v${m.version.replaceAll(".", "\\.")} -->\\n`), f.path);
    else if (f.mode === "merge-json") assert.ok(holds(JSON.parse(landed[f.path]), JSON.parse(harness)), f.path);
    // A file of the project's own stays as it was.
    else assert.equal(landed[f.path], existsSync(join(copy, f.path)) ? readFileSync(join(copy, f.path), "utf8") : harness, f.path);
  }

  await preview("Preview again");
  assert.equal(await panel().locator("[data-harness-plan-summary]").textContent(), "Already up to date. Nothing would be written.");
  assert.equal(await panel().locator("[data-harness-confirm]").isDisabled(), true);
  await panel().getByRole("button", { name: "Back" }).click();

  await preview("Remove…");
  assert.match(await confirmHarness(page), new RegExp(`^Removed ${m.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}: \\d+ files changed\\.$`));
  sameTree(root, copy);
  await closePanel();
  return landed;
}

// Each kit on its fixture, and what it leaves of the project's own.
export async function allFour(sessionId, engine) {
  const laravel = await applyAgainRemove(sessionId, "laravel-ts-mariadb", fixture(`laravel-${engine}`, FIXTURES["laravel-ts-mariadb"]()), async () => {
    const claude = (await rows())["CLAUDE.md"];
    assert.equal(claude[0], "update");
    assert.match(claude[1], /Leaves out import lines the file already has/);
  });
  // The block of CLAUDE.md goes without the import line the file has above it.
  assert.match(laravel["CLAUDE.md"], /^@AGENTS\.md\n\n# Our notes\n/);
  assert.equal(laravel["CLAUDE.md"].split("\n").filter((l) => l.trim() === "@AGENTS.md").length, 1);

  const next = await applyAgainRemove(sessionId, "nextjs-ts-postgres", fixture(`next-${engine}`, FIXTURES["nextjs-ts-postgres"]()), async () => {
    assert.equal((await rows())[".mcp.json"][0], "update");
    const mcp = panel().locator('[data-callout-group="MCP servers"] li');
    assert.deepEqual(await mcp.allTextContents(), ['MCP server "next-devtools": npx -y next-devtools-mcp@0.4.0']);
  });
  assert.deepEqual(Object.keys(JSON.parse(next[".mcp.json"]).mcpServers), ["playwright", "next-devtools"]);

  const own = FIXTURES["php-mariadb"]()["phpstan.dist.neon"];
  const php = await applyAgainRemove(sessionId, "php-mariadb", fixture(`php-${engine}`, FIXTURES["php-mariadb"]()), async () => {
    const row = (await rows())["phpstan.dist.neon"];
    assert.equal(row[0], "skip");
    assert.match(row[1], /Already exists; left as is/);
  });
  assert.equal(php["phpstan.dist.neon"], own);

  await applyAgainRemove(sessionId, "wordpress", fixture(`wordpress-${engine}`, FIXTURES.wordpress()));
}

