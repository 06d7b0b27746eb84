// The four built-in project kits through the panel against the real core, on fixture projects of a
// real sshd at 127.0.0.2 through the built-in engine (harness-kits-projects-openssh: the OpenSSH
// engine): each applies, applying again writes nothing, and removal gives back the tree as it was
// (`diff -r` against a copy); Laravel's commands that follow the frontend, and WordPress over its
// own earlier version.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openSavedHost } from "./peers/hookedSessions.mjs";
import { allFour, closePanel, FIXTURES, fixture, kit, kitText, openPanel, page, preview, rows, section, sha256, startRig, stopRig, user } from "./harness-kits/rig.mjs";
import { confirmHarness } from "./peers/harnessPanel.mjs";

before(startRig);
after(stopRig);

test("the built-in engine: each project kit applies to its fixture, again writes nothing, removal gives the tree back", async () => {
  await allFour(await openSavedHost(page, "host-builtin"), "builtin");
});

test("Laravel's Routes tool and Types checks follow the project's frontend: Livewire or not, a types:check script or an older types one", async () => {
  const id = await openSavedHost(page, "host-builtin");
  const livewire = fixture("laravel-livewire", {
    ...FIXTURES["laravel-ts-mariadb"](),
    "composer.json": JSON.stringify({ require: { "laravel/framework": "^13.0", "livewire/livewire": "^4.0", "livewire/flux": "^2.0" } }) + "\n",
    "package.json": JSON.stringify({ scripts: { build: "vite build", types: "tsc --noEmit" } }) + "\n",
  });
  const inertia = fixture("laravel-inertia", FIXTURES["laravel-ts-mariadb"]());
  const cases = [
    [livewire, "php artisan route:list", ['Types npm run types:check Skipped: needs npm script "types:check"', "Types (older kits) npm run types"]],
    [inertia, "php artisan route:list --except-vendor", ["Types npm run types:check", 'Types (older kits) npm run types Skipped: not used with npm script "types:check"']],
  ];
  for (const [root, routes, types] of cases) {
    await openPanel(id, root, "laravel-ts-mariadb");
    const tools = await section("laravel-ts-mariadb", "Session tools");
    assert.deepEqual(tools.filter((t) => t.startsWith("Routes ")), [`Routes ${routes}`], root);
    const checks = await section("laravel-ts-mariadb", "Checks");
    assert.deepEqual(checks.filter((c) => c.startsWith("Types ")), types, root);
    await closePanel();
  }
});

test("WordPress over its own earlier version: the marked blocks are replaced in place, the files you changed stay", async () => {
  const id = await openSavedHost(page, "host-builtin");
  const m = kit("wordpress");
  const root = fixture("wordpress-update", FIXTURES.wordpress());
  // The kit as an earlier version left it: its blocks held other rules, the user wrote around
  // them and changed a configuration the kit created.
  await openPanel(id, root, "wordpress");
  await preview("Preview changes");
  assert.match(await confirmHarness(page), /^Applied /);
  await closePanel();
  const recordPath = join(root, ".quenvel/harness.json");
  const record = JSON.parse(readFileSync(recordPath, "utf8"));
  const mine = record.harnesses.find((h) => h.id === "wordpress");
  mine.version = "1.0.0";
  const old = "The rules of the earlier version.";
  for (const f of mine.files.filter((f) => f.mode === "managed-block")) {
    const text = readFileSync(join(root, f.path), "utf8");
    const at = text.indexOf(`<!-- quenvel-harness:wordpress:start v${m.version} -->`);
    const end = text.indexOf("<!-- quenvel-harness:wordpress:end -->");
    assert.ok(at >= 0 && end > at, f.path);
    const oldText = `# Ours, above\n\n<!-- quenvel-harness:wordpress:start v1.0.0 -->\n${old}\n${text.slice(end)}\n# Ours, below\n`;
    writeFileSync(join(root, f.path), oldText);
    f.hash = sha256(old);
  }
  writeFileSync(recordPath, JSON.stringify(record, null, 2) + "\n");
  const changed = readFileSync(join(root, "phpcs.xml.dist"), "utf8").replace("</ruleset>", '\t<config name="text_domain" value="shop-tools"/>\n</ruleset>');
  writeFileSync(join(root, "phpcs.xml.dist"), changed);
  execFileSync("chown", ["-R", `${user.name}:`, root]);

  await openPanel(id, root, "wordpress", { again: true });
  await preview(`Preview update to ${m.version}`);
  const shown = await rows();
  for (const f of ["AGENTS.md", "CLAUDE.md", "GEMINI.md"]) {
    assert.equal(shown[f][0], "update", f);
    assert.match(shown[f][1], /Replaces the marked block; the rest of the file stays/, f);
  }
  assert.equal(shown["phpcs.xml.dist"][0], "skip");
  assert.match(shown["phpcs.xml.dist"][1], /You changed this file; it stays as is/);
  assert.match(await confirmHarness(page), new RegExp(`^Updated ${m.name.replace(/[()]/g, "\\$&")}: 3 files changed\\.$`));
  for (const f of ["AGENTS.md", "CLAUDE.md", "GEMINI.md"]) {
    const text = readFileSync(join(root, f), "utf8");
    const inner = kitText("wordpress", f).match(/<!-- quenvel-harness:wordpress:start v[^ ]+ -->\n([\s\S]*?)\n<!-- quenvel-harness:wordpress:end -->/)[1].trim();
    assert.equal(text, `# Ours, above\n\n<!-- quenvel-harness:wordpress:start v${m.version} -->\n${inner}\n<!-- quenvel-harness:wordpress:end -->\n\n# Ours, below\n`, f);
  }
  assert.equal(readFileSync(join(root, "phpcs.xml.dist"), "utf8"), changed);
  assert.equal(JSON.parse(readFileSync(recordPath, "utf8")).harnesses.find((h) => h.id === "wordpress").version, m.version);
  await closePanel();
});
