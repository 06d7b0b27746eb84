// @vitest-environment node
// The seven built-in kits: their manifests and files against the kit tables, the syntax of every
// program with Debian's own interpreters, and the behaviour of the hooks with input in Claude
// Code's hook shape.
import { spawnSync, type SpawnSyncReturns } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { listBuiltinKits, loadBuiltinPackage } from "../store/builtinKits";
import { blockContentOf } from "./blocks";
import { commandFlags, emptyFacts, rankHarnesses } from "./detect";
import type { HarnessManifest } from "./manifest";

const KITS = fileURLToPath(new URL("../kits", import.meta.url));
const scratch = mkdtempSync(path.join(tmpdir(), "kits-test-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
let scratchCount = 0;
const freshDir = (name: string) => {
  const dir = path.join(scratch, `${name}-${++scratchCount}`);
  mkdirSync(dir, { recursive: true });
  return dir;
};

const VERSIONS: Record<string, [string, "project" | "server"]> = {
  "laravel-ts-mariadb": ["1.2.0", "project"],
  "nextjs-ts-postgres": ["1.1.0", "project"],
  "php-mariadb": ["1.0.2", "project"],
  wordpress: ["1.1.0", "project"],
  "cpanel-whm": ["1.0.2", "server"],
  "docker-host": ["1.1.0", "server"],
  "linux-server": ["1.1.0", "server"],
};
const IDS = Object.keys(VERSIONS);

// Every file of each kit with its mode, in the order the kit tables give them.
const MODES: Record<string, string> = { block: "managed-block", merge: "merge-json", create: "create", managed: "managed-file" };
const FILES: Record<string, string[]> = {
  "laravel-ts-mariadb": [
    "block AGENTS.md", "block CLAUDE.md", "block GEMINI.md", "merge .claude/settings.json", "managed .claude/hooks/laravel-harness.mjs",
    "managed .claude/commands/feature.md", "managed .claude/commands/migration.md", "managed .claude/commands/laravel-review.md", "managed .claude/commands/checks.md",
    "managed .cursor/rules/laravel-ts-mariadb.mdc",
  ],
  "nextjs-ts-postgres": [
    "block AGENTS.md", "block CLAUDE.md", "block GEMINI.md", "merge .claude/settings.json", "create .claude/hooks/format.mjs", "create .claude/commands/feature.md",
    "create .claude/commands/migration.md", "create .claude/commands/review.md", "create .cursor/rules/nextjs-ts-postgres.mdc", "create .cursor/rules/db-migrations.mdc",
    "merge .mcp.json",
  ],
  "php-mariadb": [
    "block AGENTS.md", "block CLAUDE.md", "block GEMINI.md", "create .cursor/rules/php-mariadb.mdc", "merge .claude/settings.json",
    "create .claude/hooks/php-post-edit.php", "create .claude/commands/feature.md", "create .claude/commands/migration.md", "create .claude/commands/security-audit.md",
    "create .claude/commands/legacy-change.md", "create bin/migrate.php", "create bin/lint-changed.php", "create phpunit.xml.dist", "create phpstan.dist.neon",
    "create phpstan-paths.php", "create .php-cs-fixer.dist.php",
  ],
  "wordpress": [
    "block AGENTS.md", "block CLAUDE.md", "block GEMINI.md", "merge .claude/settings.json", "create .claude/hooks/wp-guard.php",
    "create .claude/commands/plugin-feature.md", "create .claude/commands/block.md", "create .claude/commands/theme-change.md",
    "create .claude/commands/wp-security-review.md", "create .cursor/rules/wordpress.mdc", "create phpcs.xml.dist", "create phpstan.neon.dist",
  ],
  "cpanel-whm": [
    "block AGENTS.md", "block CLAUDE.md", "block GEMINI.md", "create JOURNAL.md", "create backups/README.md", "create .cursor/rules/cpanel-whm.mdc",
    "merge .claude/settings.json", "create .claude/hooks/journal.pl", "create .claude/commands/health-check.md", "create .claude/commands/disk-cleanup.md",
    "create .claude/commands/investigate-load.md", "create .claude/commands/ssl-check.md", "create .claude/commands/mail-queue.md",
    "create .claude/commands/account-report.md", "create .claude/commands/security-audit.md", "create .claude/commands/update-plan.md",
    "create .claude/commands/backup-check.md", "create bin/lib.sh", "create bin/health-report.sh", "create bin/load-report.sh", "create bin/disk-report.sh",
    "create bin/ssl-report.sh", "create bin/mail-report.sh", "create bin/account-report.sh", "create bin/security-report.sh", "create bin/update-report.sh",
    "create bin/backup-report.sh", "create bin/backup-file.sh", "create bin/journal-add.sh",
  ],
  "docker-host": [
    "block AGENTS.md", "block CLAUDE.md", "block GEMINI.md", "managed .cursor/rules/docker-host.mdc", "merge .claude/settings.json",
    "managed .claude/hooks/docker-journal.sh", "managed .claude/commands/docker-health-check.md", "managed .claude/commands/investigate-container.md",
    "managed .claude/commands/docker-disk-cleanup.md", "managed .claude/commands/update-stack.md", "managed .claude/commands/backup-volumes.md",
    "managed .claude/commands/logs-rotation.md", "managed .claude/commands/docker-security-audit.md", "create JOURNAL.md", "create STACKS.md",
    "managed bin/docker-lib.sh", "managed bin/docker-health-report.sh", "managed bin/docker-stacks.sh", "managed bin/docker-container-report.sh",
    "managed bin/docker-disk-report.sh", "managed bin/docker-logging-report.sh", "managed bin/docker-security-report.sh", "managed bin/docker-image-digests.sh",
    "managed bin/docker-env-keys.sh", "managed bin/docker-volume-backup.sh",
  ],
  "linux-server": [
    "block AGENTS.md", "block CLAUDE.md", "block GEMINI.md", "create HOST.md", "create JOURNAL.md", "managed .cursor/rules/linux-server.mdc",
    "merge .claude/settings.json", "managed .claude/hooks/guard.sh", "managed .claude/hooks/journal.sh", "managed .claude/commands/health-check.md",
    "managed .claude/commands/disk-cleanup.md", "managed .claude/commands/investigate-load.md", "managed .claude/commands/update-plan.md",
    "managed .claude/commands/service-check.md", "managed .claude/commands/tls-check.md", "managed .claude/commands/ssh-audit.md",
    "managed .claude/commands/firewall-review.md", "managed .claude/commands/backup-check.md", "managed bin/lib/common.sh", "managed bin/host-info.sh",
    "managed bin/health-report.sh", "managed bin/load-report.sh", "managed bin/disk-report.sh", "managed bin/update-report.sh", "managed bin/service-report.sh",
    "managed bin/tls-report.sh", "managed bin/ssh-audit.sh", "managed bin/firewall-report.sh", "managed bin/backup-report.sh", "managed bin/validate-configs.sh",
    "managed bin/lockout-check.sh", "managed bin/journal-check.sh", "managed bin/backup-config.sh",
  ],
};

// allow, ask and deny rules of each kit's settings.
const RULE_COUNTS: Record<string, [number, number, number]> = {
  "laravel-ts-mariadb": [54, 30, 36],
  "nextjs-ts-postgres": [24, 39, 32],
  "php-mariadb": [36, 9, 38],
  wordpress: [86, 50, 57],
  "cpanel-whm": [168, 138, 160],
  "docker-host": [63, 110, 64],
  "linux-server": [146, 185, 147],
};

// event, matcher, hook file, timeout of every hook entry.
const HOOKS: Record<string, [string, string, string, number][]> = {
  "laravel-ts-mariadb": [
    ["PreToolUse", "Edit|Write|MultiEdit", ".claude/hooks/laravel-harness.mjs", 10],
    ["PostToolUse", "Edit|Write|MultiEdit", ".claude/hooks/laravel-harness.mjs", 30],
  ],
  "nextjs-ts-postgres": [["PostToolUse", "Edit|Write", ".claude/hooks/format.mjs", 15]],
  "php-mariadb": [["PostToolUse", "Edit|Write|MultiEdit", ".claude/hooks/php-post-edit.php", 30]],
  wordpress: [
    ["PreToolUse", "Bash|PowerShell|Edit|Write", ".claude/hooks/wp-guard.php", 10],
    ["PostToolUse", "Edit|Write", ".claude/hooks/wp-guard.php", 15],
  ],
  "cpanel-whm": [
    ["PostToolUse", "Bash|Edit|Write|MultiEdit|NotebookEdit", ".claude/hooks/journal.pl", 10],
    ["PostToolUseFailure", "Bash", ".claude/hooks/journal.pl", 10],
  ],
  "docker-host": [
    ["PostToolUse", "Bash|Edit|Write|MultiEdit", ".claude/hooks/docker-journal.sh", 10],
    ["PostToolUseFailure", "Bash", ".claude/hooks/docker-journal.sh", 10],
  ],
  "linux-server": [
    ["PreToolUse", "Bash", ".claude/hooks/guard.sh", 10],
    ["PostToolUse", "Bash", ".claude/hooks/journal.sh", 10],
    ["PostToolUseFailure", "Bash", ".claude/hooks/journal.sh", 10],
  ],
};

const manifestOf = (id: string): HarnessManifest => listBuiltinKits().find((k) => k.folder === id)!.manifest;
const kitFile = (id: string, p: string) => path.join(KITS, id, "files", p);
const text = (id: string, p: string) => readFileSync(kitFile(id, p), "utf8");
const walk = (dir: string): string[] =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
const kitPaths = (id: string) => walk(path.join(KITS, id, "files")).map((f) => path.relative(path.join(KITS, id, "files"), f).split(path.sep).join("/"));
const allFiles = (pred: (p: string) => boolean) => IDS.flatMap((id) => manifestOf(id).files.filter((f) => pred(f.path)).map((f) => [id, f.path] as const));

function run(cmd: string, args: string[], opts: { input?: string; env?: Record<string, string>; cwd?: string; timeout?: number } = {}): SpawnSyncReturns<string> {
  return spawnSync(cmd, args, { input: opts.input ?? "", env: opts.env ?? process.env, cwd: opts.cwd, encoding: "utf8", timeout: opts.timeout ?? 60_000 });
}
const have = (program: string) => run("sh", ["-c", `command -v ${program}`]).status === 0;

describe("the built-in kit list", () => {
  it("holds all seven kits at their versions and kinds", () => {
    const kits = listBuiltinKits();
    expect(kits.map((k) => [k.folder, k.manifest.id, k.manifest.version, k.manifest.kind])).toEqual(
      [...IDS].sort().map((id) => [id, id, VERSIONS[id][0], VERSIONS[id][1]]),
    );
    for (const k of kits) expect(k.readme).toMatch(/^# .+\n[\s\S]*## Files[\s\S]*## Checks[\s\S]*## Setup steps[\s\S]*## Session tools[\s\S]*## Security notes[\s\S]*## Platform versions/);
  });

  it.each(IDS)("loads %s with the text of every file", async (id) => {
    const pkg = await loadBuiltinPackage(id);
    expect(pkg.source).toBe("bundled");
    for (const f of pkg.manifest.files) expect(pkg.files[f.path], f.path).toBe(readFileSync(kitFile(id, f.path), "utf8"));
  });
});

describe("each kit's files", () => {
  it.each(IDS)("%s lists exactly the files of its table, in order, each present and none extra", (id) => {
    const m = manifestOf(id);
    expect(m.files.map((f) => `${Object.keys(MODES).find((k) => MODES[k] === f.mode)} ${f.path}`)).toEqual(FILES[id]);
    expect(kitPaths(id).sort()).toEqual(m.files.map((f) => f.path).sort());
  });

  it.each(IDS)("%s settings: rule counts without duplicates, rule forms, schema and hooks on kit files", (id) => {
    const m = manifestOf(id);
    const settings = JSON.parse(text(id, ".claude/settings.json"));
    expect(settings.$schema).toBe("https://json.schemastore.org/claude-code-settings.json");
    const { allow, ask, deny } = settings.permissions;
    expect([allow.length, ask.length, deny.length]).toEqual(RULE_COUNTS[id]);
    const all: string[] = [...allow, ...ask, ...deny];
    expect(all.filter((r, i) => all.indexOf(r) !== i)).toEqual([]);
    const tools = new Set(all.map((r) => /^(\w+)\(.+\)$/.exec(r)?.[1] ?? `bad rule ${r}`));
    expect([...tools].sort()).toEqual(m.kind === "project" ? ["Bash", "Edit", "PowerShell", "Read"] : ["Bash", "Edit", "Read"].filter((t) => tools.has(t)));
    expect(settings.permissions.disableBypassPermissionsMode).toBe(m.kind === "server" ? "disable" : undefined);
    const hooks: [string, string, string, number][] = [];
    for (const [event, entries] of Object.entries(settings.hooks as Record<string, { matcher: string; hooks: { type: string; command: string; timeout: number }[] }[]>)) {
      for (const e of entries) {
        for (const h of e.hooks) {
          expect(h.type).toBe("command");
          const targets = [...h.command.matchAll(/"\$\{CLAUDE_PROJECT_DIR\}\/([^"]+)"/g)].map((x) => x[1]);
          expect(targets.length).toBeGreaterThan(0);
          for (const t of targets) expect(m.files.map((f) => f.path)).toContain(t);
          hooks.push([event, e.matcher, targets[0], h.timeout]);
        }
      }
    }
    expect(hooks).toEqual(HOOKS[id]);
  });

  it.each(IDS)("%s: AGENTS.md ends with the Never list after a definition of done naming every check; CLAUDE.md and GEMINI.md import it", (id) => {
    const m = manifestOf(id);
    const agents = blockContentOf(text(id, "AGENTS.md"), id);
    const done = agents.slice(agents.indexOf("## Definition of done"), agents.indexOf("## Never"));
    for (const c of m.checks) expect(done).toContain(`\`${c.command}\``);
    expect(agents.slice(agents.lastIndexOf("\n## ")).startsWith("\n## Never\n")).toBe(true);
    for (const f of ["CLAUDE.md", "GEMINI.md"]) expect(blockContentOf(text(id, f), id).split("\n")[0]).toBe("@AGENTS.md");
    if (m.kind === "server") expect(text(id, "GEMINI.md")).toMatch(/journal/i);
    expect(existsSync(path.join(KITS, id, "README.md"))).toBe(true);
  });

  it("wordpress texts carry their own markers at v1.0.0; the other kits' texts carry none", () => {
    for (const id of IDS) {
      for (const f of ["AGENTS.md", "CLAUDE.md", "GEMINI.md"]) {
        const t = text(id, f);
        if (id === "wordpress") {
          expect(t.startsWith("<!-- quenvel-harness:wordpress:start v1.0.0 -->\n")).toBe(true);
          expect(t.trimEnd().endsWith("<!-- quenvel-harness:wordpress:end -->")).toBe(true);
        } else expect(t).not.toContain("quenvel-harness:");
      }
    }
  });

  it("front matter of every runbook and Cursor rule parses as YAML with the keys its role needs", () => {
    const docs = allFiles((p) => /^\.claude\/commands\/.+\.md$|\.mdc$/.test(p));
    const payload = docs.map(([id, p]) => {
      const m = /^---\n([\s\S]*?)\n---\n/.exec(text(id, p));
      return { name: `${id}/${p}`, yaml: m ? m[1] : null, body: text(id, p) };
    });
    const py = `import json, sys, yaml\nout = {}\nfor d in json.load(sys.stdin):\n    out[d["name"]] = yaml.safe_load(d["yaml"]) if d["yaml"] is not None else None\nprint(json.dumps(out))`;
    const r = run("/usr/bin/python3", ["-c", py], { input: JSON.stringify(payload) });
    expect(r.stderr).toBe("");
    const parsed = JSON.parse(r.stdout) as Record<string, Record<string, unknown> | null>;
    for (const { name, body } of payload) {
      const fm = parsed[name];
      expect(fm, name).not.toBeNull();
      expect(typeof fm!.description, name).toBe("string");
      if (name.endsWith(".mdc")) {
        expect(Object.keys(fm!).sort(), name).toEqual(["alwaysApply", "description", "globs"]);
        expect(typeof fm!.alwaysApply, name).toBe("boolean");
      } else {
        expect(body, name).toContain("$ARGUMENTS");
        if ("argument-hint" in fm!) expect(typeof fm!["argument-hint"], name).toBe("string");
      }
    }
    expect(docs.length).toBeGreaterThan(45);
  });
});

describe("manifest data", () => {
  it("every setup step changes state; tools named by a function run whmapi1 or uapi in the cPanel kit's order", () => {
    for (const id of IDS) for (const s of manifestOf(id).setup) expect(s.changesState, `${id}: ${s.name}`).toBe(true);
    const tools = manifestOf("cpanel-whm").toolPack;
    expect(tools).toHaveLength(47);
    expect(tools.slice(0, 12).map((t) => t.name)).toEqual([
      "Health report", "Load investigation", "Disk report", "SSL / AutoSSL report", "Mail report", "Account report", "Security audit (read-only)", "Update report", "Backup report",
      "Show change journal", "cPanel version", "Update tier (cpupdate.conf)",
    ]);
    expect(tools.at(-1)).toEqual({ name: "Account: run AutoSSL", command: "uapi SSL start_autossl_check", changesState: true });
    const accounts = tools.find((t) => t.name === "Accounts")!;
    expect(accounts).toEqual({ name: "Accounts", command: "/usr/local/cpanel/bin/whmapi1 listaccts want=user,domain,plan,diskused,suspended", when: { paths: ["/var/cpanel/users"] } });
    for (const t of tools) if (/^\/usr\/local\/cpanel\/bin\/whmapi1 |^uapi /.test(t.command)) expect(t.command).toMatch(/^(\/usr\/local\/cpanel\/bin\/whmapi1 [a-z_]+( want=[a-z,]+)?|uapi [A-Z][A-Za-z]+ [a-z_]+)$/);
  });

  // [kit, file, a text that matches, a text that does not]
  const PATTERNS: [string, string, string, string][] = [
    ["laravel-ts-mariadb", ".env", "APP_NAME=x\nDB_CONNECTION=mariadb\n", "DB_CONNECTION=sqlite\n"],
    ["laravel-ts-mariadb", ".env.example", "DB_CONNECTION=mysql\n", "# DB_CONNECTION=mysql\nDB_CONNECTION=pgsql\n"],
    ["laravel-ts-mariadb", "compose.yaml", "services:\n  db:\n    image: mariadb:11\n", "services:\n  db:\n    image: postgres:17\n"],
    ["nextjs-ts-postgres", "drizzle.config.ts", 'export default defineConfig({ dialect: "postgresql" });', 'export default defineConfig({ dialect: "sqlite" });'],
    ["nextjs-ts-postgres", "prisma/schema.prisma", 'datasource db {\n  provider = "postgresql"\n}', 'datasource db {\n  provider = "mysql"\n}'],
    ["nextjs-ts-postgres", ".env", "DATABASE_URL=postgres://u:p@h/db\n", "DATABASE_URL=mysql://u:p@h/db\n"],
    ["nextjs-ts-postgres", ".env.example", 'DATABASE_URL="postgresql://localhost/app"\n', "REDIS_URL=redis://localhost\n"],
    ["php-mariadb", "composer.json", '{"autoload": {"psr-4": {"App\\\\": "src/"}}}', '{"autoload": {"classmap": ["lib/"]}}'],
    ["php-mariadb", "config.php", "<?php define('DB_HOST', 'localhost');", "<?php $title = 'Shop';"],
    ["php-mariadb", "includes/db.php", "<?php $db = new PDO($dsn, $u, $p);", "<?php $db = new SQLite3('x.db');"],
    ["php-mariadb", ".env", "DB_DRIVER=mysql\n", "DB_DRIVER=sqlite\n"],
    ["wordpress", "style.css", "/*\nTheme Name: Twenty Lab\n*/", "body { color: red }"],
    ["wordpress", "readme.txt", "=== Plugin ===\nStable tag: 1.2\n", "Just a readme\n"],
    ["wordpress", "composer.json", '{"type": "wordpress-plugin"}', '{"type": "library"}'],
    ["wordpress", "wp-config.php", "<?php define( 'DB_NAME', 'wp' );", "<?php // nothing"],
  ];
  it.each(PATTERNS)("%s: the pattern for %s matches its fixture and not the other", (id, file, yes, no) => {
    const tests = manifestOf(id).detect.fileContains!.filter((t) => t.file === file);
    expect(tests.length).toBeGreaterThan(0);
    expect(tests.some((t) => new RegExp(t.pattern, "m").test(yes))).toBe(true);
    expect(tests.some((t) => new RegExp(t.pattern, "m").test(no))).toBe(false);
  });

  it("finds a WordPress plugin by its Plugin Name header in a top-level PHP file", () => {
    const manifests = listBuiltinKits().map((k) => k.manifest);
    const facts = emptyFacts();
    facts.listings.set("", ["my-plugin.php", "readme.md"]);
    facts.contents.set("my-plugin.php", "<?php\n/**\n * Plugin Name: My Plugin\n */\n");
    expect(rankHarnesses(manifests, facts)[0]).toEqual({ id: "wordpress", score: 2, reasons: ["*.php matches"] });
    facts.contents.set("my-plugin.php", "<?php\necho 'Plugin Name: is only text here';\n");
    expect(rankHarnesses(manifests, facts)).toEqual([]);
  });

  it("a cPanel host matches cpanel-whm and rules out linux-server; without /var/cpanel/users the WHM tools and service check are skipped", () => {
    const manifests = listBuiltinKits().map((k) => k.manifest);
    const facts = emptyFacts();
    facts.hostPaths = new Set(["/usr/local/cpanel", "/etc/redhat-release"]);
    facts.commands = new Set(["systemctl", "dnf", "uapi"]);
    facts.osRelease = { ID: "almalinux", ID_LIKE: "rhel centos fedora" };
    expect(rankHarnesses(manifests, facts).map((m) => m.id)).toEqual(["cpanel-whm"]);
    const cp = manifestOf("cpanel-whm");
    const flags = commandFlags(cp, facts);
    expect(flags.checks[cp.checks.findIndex((c) => c.name === "Service status")]).toBe("needs /var/cpanel/users");
    expect(cp.toolPack.filter((_, i) => flags.toolPack[i] === "needs /var/cpanel/users").map((t) => t.name)).toContain("Accounts");
    const linux = rankHarnesses(manifests, { ...emptyFacts(), hostPaths: new Set(["/etc/debian_version"]), commands: new Set(["systemctl", "apt-get"]), osRelease: { ID: "debian" } });
    expect(linux.map((m) => m.id)).toEqual(["linux-server"]);
  });
});
