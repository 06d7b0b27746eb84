// Harness detection in the page against the real core: fixture projects in the test account's
// home on a real sshd at 127.0.0.2, reached through the built-in engine, the OpenSSH engine and a
// local terminal on this computer, with test harnesses shaped like the built-in kits.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCore, launchBrowser, openApp, saveHosts, seedSettings } from "./peers/core.mjs";
import { sshWrapper, startKeySshd, testUser } from "./peers/sshd.mjs";
import { usePageHooks, HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";
import { run, waitFor } from "./peers/terminal.mjs";
import { hookedSessions, openLocalTerminal, openSavedHost } from "./peers/hookedSessions.mjs";

const ADDR = "127.0.0.2";
let core, browser, page, sshd, user, scratch, projects;

const HARNESSES = [
  {
    id: "laravel-test",
    name: "Laravel test",
    version: "1.0.0",
    description: "d",
    files: [],
    detect: {
      files: ["artisan", "composer.json", "tsconfig.json"],
      composerRequire: ["laravel/framework", "livewire/livewire"],
      fileContains: [{ file: ".env", pattern: "^DB_CONNECTION=(mariadb|mysql)" }],
      required: { composerRequire: ["laravel/framework"] },
    },
  },
  { id: "php-test", name: "PHP test", version: "1.0.0", description: "d", files: [], detect: { files: ["composer.json", "index.php"], exclude: { files: ["artisan"] } } },
  { id: "next-test", name: "Next test", version: "1.0.0", description: "d", files: [], detect: { files: ["next.config.*"], packageDeps: ["next"], npmScripts: ["build"] } },
  { id: "wordpress-test", name: "WordPress test", version: "1.0.0", description: "d", files: [], detect: { files: ["wp-config.php"], fileContains: [{ file: "*.php", pattern: "^[ \\t/*#@]*Plugin Name:" }] } },
  { id: "server-test", name: "Server test", version: "1.0.0", kind: "server", description: "d", files: [], detect: { commands: ["git", "whmapi1"], paths: ["/etc/passwd"] } },
];

function writeProjects(root) {
  const put = (path, text) => {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), text);
  };
  put("laravel-shop/artisan", "#!/usr/bin/env php\n");
  put("laravel-shop/composer.json", JSON.stringify({ require: { php: "^8.3", "laravel/framework": "^13.0", "livewire/livewire": "^4.0" } }));
  put("laravel-shop/.env", "APP_NAME=Shop\nDB_CONNECTION=mariadb\n");
  put("plain-php/artisan", "");
  put("plain-php/composer.json", "{}");
  put("plain-php/index.php", "<?php\n");
  put("next-app/package.json", JSON.stringify({ dependencies: { next: "16.0.0" }, scripts: { build: "next build" } }));
  put("next-app/next.config.ts", "export default {};\n");
  put("my-plugin/my-plugin.php", "<?php\n/**\n * Plugin Name: My Plugin\n */\n");
  put("my-plugin/readme.txt", "=== My Plugin ===\n");
  symlinkSync("readme.txt", join(root, "my-plugin/latest"));
  symlinkSync("..", join(root, "my-plugin/up"));
}

before(async () => {
  user = testUser();
  sshd = await startKeySshd({ addr: ADDR, config: "Subsystem sftp internal-sftp" });
  scratch = mkdtempSync(join(tmpdir(), "quenvel-harness-ssh-"));
  // OpenSSH reads the account's own home, not $HOME: the core's ssh gets this run's key and hosts.
  writeFileSync(join(scratch, "known_hosts"), sshd.knownHosts(ADDR));
  const wrapper = sshWrapper(scratch, { knownHosts: join(scratch, "known_hosts"), identity: sshd.key });
  // A folder of this run's own in the account's home: other tests share the account.
  const home = execFileSync("sh", ["-c", `getent passwd ${user.name} | cut -d: -f6`], { encoding: "utf8" }).trim();
  projects = mkdtempSync(join(home, "harness-"));
  writeProjects(projects);
  execFileSync("chown", ["-R", "-h", `${user.name}:`, projects]);
  core = await startCore({ env: { SHELL: "/bin/bash", PS1: "$ ", SSH_AUTH_SOCK: "", PATH: `${wrapper.bin}:${process.env.PATH}` } });
  sshd.trust(core.home);
  saveHosts(core, [
    { id: "host-builtin", name: "builtin", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "builtin", autoReconnect: false },
    { id: "host-openssh", name: "openssh", host: ADDR, port: sshd.port, username: user.name, authType: "agent", sshBackend: "openssh", autoReconnect: false },
  ]);
  browser = await launchBrowser({ args: ["--disable-webgl", "--disable-3d-apis", ...HOOKED_BROWSER_ARGS] });
  page = await browser.context.newPage();
  await seedSettings(page, { sessionRestore: "empty", services: { "stack-harnesses": true } });
  await usePageHooks(page, core.origin);
  await openApp(page, core.url);
  // A detection engine over the page's own file commands and script runner, with the test
  // harnesses as its catalogue; it counts the file commands it sends.
  await page.evaluate((harnesses) => {
    const H = window.QuenvelPage.harnesses;
    const manifests = harnesses.map(H.validateManifest);
    window.__sent = [];
    const counted = (command, args) => {
      window.__sent.push(command + " " + (args.path ?? args.filePath ?? args.dirPath ?? ""));
      return H.invokeCommand(command, args);
    };
    const deps = (runScript) => ({
      invoke: counted,
      runScript,
      files: (sessionId, root) => new H.ProjectFiles(sessionId, root, counted, true),
      refreshCatalogue: async () => {},
      manifests: () => manifests,
      serviceOn: () => true,
      now: () => Date.now(),
    });
    window.__detect = H.createDetection(deps(H.runWorkflow));
    window.__noScripts = H.createDetection(
      deps(async () => {
        throw new Error("no scripts here");
      }),
    );
  }, HARNESSES);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await sshd?.stop();
  for (const d of [scratch, projects]) if (d) rmSync(d, { recursive: true, force: true });
});

const sessions = () => hookedSessions(page);
const open = (hostId) => openSavedHost(page, hostId);
const openLocal = () => openLocalTerminal(page, ADDR);

// Runs detection and answers the target.
const detect = (sessionId, folder, { kind = "project", engine = "__detect", force = true } = {}) =>
  page.evaluate(
    async ([sessionId, folder, kind, engine, force]) => {
      const session = window.QuenvelPage.store.getState().sessions[sessionId];
      await window[engine].detectTarget(session, folder, force, kind);
      return window[engine].store.getState().targets[sessionId + "\n" + folder];
    },
    [sessionId, folder, kind, engine, force],
  );

async function detectsAll(sessionId, engine = "__detect") {
  const laravel = await detect(sessionId, `${projects}/laravel-shop`, { engine });
  assert.equal(laravel.status, "ready", laravel.error);
  assert.deepEqual(laravel.matches, [{ id: "laravel-test", score: 13, reasons: ["artisan", "composer.json", "laravel/framework in composer.json", "livewire/livewire in composer.json", ".env matches"] }]);
  assert.equal(laravel.record, null);
  assert.deepEqual((await detect(sessionId, `${projects}/plain-php`, { engine })).matches, []);
  assert.deepEqual((await detect(sessionId, `${projects}/next-app`, { engine })).matches, [{ id: "next-test", score: 6, reasons: ["next.config.ts", "next in package.json", 'npm script "build"'] }]);
  assert.deepEqual((await detect(sessionId, `${projects}/my-plugin`, { engine })).matches, [{ id: "wordpress-test", score: 2, reasons: ["*.php matches"] }]);
  const server = await detect(sessionId, `${projects}/ops`, { engine, kind: "server" });
  assert.equal(server.status, "ready", server.error);
  assert.deepEqual(server.matches, [{ id: "server-test", score: 4, reasons: ["/etc/passwd", "the git command"] }]);
}

test("the built-in engine: each project, host programs by script and by path", async () => {
  const id = await open("host-builtin");
  await detectsAll(id);
  await detectsAll(id, "__noScripts");
  const nope = await detect(id, "~/nope");
  assert.deepEqual([nope.status, nope.error], ["error", "~/nope is not a folder on this host"]);
});

test("the OpenSSH engine", async () => {
  const id = await open("host-openssh");
  await detectsAll(id);
});

test("a local terminal on this computer", async () => {
  const id = await openLocal();
  await detectsAll(id);
  await detectsAll(id, "__noScripts");
});

test("a project folder's listing names its links on every engine", async () => {
  for (const s of (await sessions()).filter((s) => s.status === "connected")) {
    const listing = await page.evaluate(
      ([id, folder]) => new window.QuenvelPage.harnesses.ProjectFiles(id, folder, window.QuenvelPage.harnesses.invokeCommand, true).list(""),
      [s.id, `${projects}/my-plugin`],
    );
    // A link to a folder may list as either, by engine; it is a link on every one.
    assert.deepEqual(listing.links.sort(), ["latest", "up"], s.hostId);
    assert.deepEqual([...listing.files, ...listing.folders.map((f) => f.name)].sort(), ["latest", "my-plugin.php", "readme.txt", "up"], s.hostId);
  }
});

test("two runs at once share one set of file commands, and a fresh result is reused", async () => {
  const id = (await sessions()).find((s) => s.hostId === "host-builtin").id;
  const folder = `${projects}/laravel-shop`;
  const count = async (both) => {
    await page.evaluate(() => (window.__sent = []));
    await page.evaluate(
      async ([id, folder, both]) => {
        const session = window.QuenvelPage.store.getState().sessions[id];
        const runs = [window.__detect.detectTarget(session, folder, true)];
        if (both) runs.push(window.__detect.detectTarget(session, folder, true));
        await Promise.all(runs);
      },
      [id, folder, both],
    );
    return page.evaluate(() => window.__sent.slice());
  };
  const one = await count(false);
  const two = await count(true);
  assert.deepEqual(two, one);
  assert.equal(one.filter((c) => c.endsWith("/laravel-shop/composer.json") && c.startsWith("read_remote_file")).length, 1);
  await page.evaluate(() => (window.__sent = []));
  await detect(id, folder, { force: false });
  assert.deepEqual(await page.evaluate(() => window.__sent), []);
});

test("the prompt line of a local bash names the folder, but not while a full-screen program runs", async () => {
  const id = (await sessions()).find((s) => s.host !== ADDR && s.status === "connected").id;
  await page.locator(`[data-pane-id="${id}"] .xterm`).click();
  await run(page, `PS1='$PWD\\$ '; cd ${projects}/laravel-shop`);
  const folder = () => page.evaluate((id) => window.QuenvelPage.harnesses.promptLineFolder(id), id);
  await waitFor(async () => (await folder()) === `${projects}/laravel-shop`, "the prompt's folder");
  await run(page, "less artisan");
  await waitFor(() => page.evaluate((id) => window.QuenvelPage.getTerminal(id).buffer.active.type === "alternate", id), "less on the alternate screen");
  assert.equal(await folder(), null);
  await page.keyboard.press("q");
  await waitFor(async () => (await folder()) === `${projects}/laravel-shop`, "the prompt again");
});

test("the page's own targets: a project folder for the run, the ops folder saved per host, and switching the service off empties them", async () => {
  const id = (await sessions()).find((s) => s.hostId === "host-builtin").id;
  const folder = `${projects}/laravel-shop`;
  const seen = await page.evaluate(
    async ([id, folder]) => {
      const P = window.QuenvelPage;
      const H = P.harnesses;
      const s = P.store.getState().sessions[id];
      H.setProjectFolder(id, folder + "//");
      const project = H.projectFolder(s);
      await H.detectTarget(s, project);
      const target = H.useHarnessTargets.getState().targets[id + "\n" + folder];
      H.setOpsFolder(s, "~/srv-ops/");
      const ops = H.opsFolder(s);
      const saved = P.store.getState().settings.stackHarnesses;
      P.store.getState().updateSettings({ services: { ...P.store.getState().settings.services, "stack-harnesses": false } });
      return { project, status: target?.status, ops, saved, after: H.useHarnessTargets.getState().targets };
    },
    [id, folder],
  );
  assert.deepEqual(seen, { project: folder, status: "ready", ops: "~/srv-ops", saved: { opsFolders: { "host-builtin": "~/srv-ops" } }, after: {} });
});
