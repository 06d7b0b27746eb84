// @vitest-environment node
import { describe, expect, it } from "vitest";
import { applicableCommands, collectNeeds, commandFlags, type DetectFacts, emptyFacts, firstFolder, parseOsRelease, rankHarnesses, tidyFolder } from "./detect";
import { validateManifest } from "./manifest";

// Test harnesses with detection rules shaped like the built-in kits'.
const laravel = validateManifest({
  id: "laravel-test",
  name: "Laravel test",
  version: "1.0.0",
  description: "d",
  files: [],
  detect: {
    files: ["artisan", "composer.json", "tsconfig.json"],
    composerRequire: ["laravel/framework", "livewire/livewire"],
    packageDeps: ["typescript"],
    fileContains: [{ file: ".env", pattern: "^DB_CONNECTION=(mariadb|mysql)" }],
    required: { composerRequire: ["laravel/framework"] },
  },
  setup: [{ name: "Install Larastan", command: "composer require larastan/larastan --dev" }],
  checks: [
    { name: "Static analysis", command: "vendor/bin/phpstan", when: { files: ["vendor/bin/phpstan", "phpstan.neon*"] }, setupFirst: "Install Larastan" },
    { name: "Tests", command: "php artisan test" },
  ],
  toolPack: [
    { label: "Routes", command: "php artisan route:list", when: { composerRequire: ["livewire/livewire"] } },
    { label: "Routes (app)", command: "php artisan route:list --except-vendor", unless: { composerRequire: ["livewire/livewire"], files: ["artisan"] } },
  ],
});
const php = validateManifest({ id: "php-test", name: "PHP test", version: "1.0.0", description: "d", files: [], detect: { files: ["composer.json", "index.php"], exclude: { files: ["artisan"] } } });
const wordpress = validateManifest({ id: "wordpress-test", name: "WordPress test", version: "1.0.0", description: "d", files: [], detect: { files: ["wp-config.php"], fileContains: [{ file: "*.php", pattern: "^[ \\t/*#@]*Plugin Name:" }] } });
const server = validateManifest({
  id: "linux-test",
  name: "Linux test",
  version: "1.0.0",
  kind: "server",
  description: "d",
  files: [],
  detect: { commands: ["git", "whmapi1"], paths: ["/etc/passwd"], osRelease: { ID: ["debian", "ubuntu"], ID_LIKE: ["rhel"] }, exclude: { paths: ["/usr/local/cpanel"] } },
});

const facts = (f: Partial<DetectFacts>): DetectFacts => ({ ...emptyFacts(), ...f });
const laravelShop = facts({
  existing: new Set(["artisan", "composer.json"]),
  contents: new Map([
    ["composer.json", JSON.stringify({ require: { "Laravel/Framework": "^13.0", "livewire/livewire": "^4" } })],
    ["package.json", null],
    [".env", "APP_NAME=Shop\nDB_CONNECTION=mariadb\n"],
  ]),
});

describe("rankHarnesses", () => {
  it("scores the Laravel project 13 with laravel/framework listed once", () => {
    expect(rankHarnesses([php, laravel, wordpress], laravelShop)).toEqual([
      { id: "laravel-test", score: 13, reasons: ["artisan", "composer.json", "laravel/framework in composer.json", "livewire/livewire in composer.json", ".env matches"] },
    ]);
  });

  it("drops an excluded harness and one whose required test fails", () => {
    const plain = facts({ existing: new Set(["artisan", "composer.json", "index.php"]), contents: new Map([["composer.json", '{"require": {"php": "^8.3"}}']]) });
    expect(rankHarnesses([php, laravel], plain)).toEqual([]);
  });

  it("matches a plugin by a name pattern, reading the fitting names", () => {
    const plugin = facts({ listings: new Map([["", ["readme.txt", "my-plugin.php", "includes"]]]), contents: new Map([["my-plugin.php", "<?php\n/**\n * Plugin Name: My Plugin\n */\n"]]) });
    expect(rankHarnesses([wordpress], plugin)).toEqual([{ id: "wordpress-test", score: 2, reasons: ["*.php matches"] }]);
    expect(collectNeeds([wordpress])).toMatchObject({ paths: ["wp-config.php"], lists: [""], patternReads: ["*.php"], reads: [] });
  });

  it("sorts by score, then reasons, then name", () => {
    const a = validateManifest({ id: "a", name: "Beta", version: "1.0.0", description: "d", files: [], detect: { files: ["x", "y"] } });
    const b = validateManifest({ id: "b", name: "Alpha", version: "1.0.0", description: "d", files: [], detect: { files: ["x", "y"] } });
    const c = validateManifest({ id: "c", name: "Gamma", version: "1.0.0", description: "d", files: [], detect: { paths: ["/x"] } });
    expect(rankHarnesses([a, c, b], facts({ existing: new Set(["x", "y"]), hostPaths: new Set(["/x"]) })).map((m) => m.id)).toEqual(["b", "a", "c"]);
  });

  it("tests host facts: commands, paths and os-release words", () => {
    const host = facts({ commands: new Set(["git"]), hostPaths: new Set(["/etc/passwd"]), osRelease: parseOsRelease('ID=debian\nID_LIKE="rhel fedora"\nNAME=\'Debian GNU/Linux\'\n bad line\n') });
    expect(rankHarnesses([server], host)).toEqual([{ id: "linux-test", score: 10, reasons: ["/etc/passwd", "the git command", "ID=debian", "ID_LIKE=rhel"] }]);
    expect(rankHarnesses([server], { ...host, hostPaths: new Set(["/usr/local/cpanel"]) })).toEqual([]);
  });
});

describe("commandFlags", () => {
  it("says what a command needs or is not used with", () => {
    const flags = commandFlags(laravel, laravelShop);
    expect(flags).toEqual({
      checks: ['needs vendor/bin/phpstan, phpstan.neon* (run the setup step "Install Larastan" first)', null],
      setup: [null],
      toolPack: [null, "not used with artisan, livewire/livewire in composer.json"],
    });
    const applicable = applicableCommands(laravel, flags);
    expect(applicable.checks.map((c) => [c.name, c.skipped])).toEqual([["Static analysis", flags.checks[0]], ["Tests", null]]);
    expect(applicable.toolPack.map((c) => c.name)).toEqual(["Routes"]);
    expect(commandFlags(server, emptyFacts())).toEqual({ checks: [], setup: [], toolPack: [] });
  });

  it("collects every need once", () => {
    expect(collectNeeds([laravel, server, php])).toEqual({
      paths: ["artisan", "composer.json", "tsconfig.json", "vendor/bin/phpstan", "index.php"],
      reads: ["composer.json", "package.json", ".env"],
      lists: [""],
      patternReads: [],
      hostPaths: ["/etc/passwd", "/usr/local/cpanel"],
      commands: ["git", "whmapi1"],
      osRelease: true,
    });
  });
});

describe("folders", () => {
  it.each([
    [["", " . ", "~", "~/", " ~/app "], "~/app"],
    [[undefined, null, "/srv"], "/srv"],
    [[" "], null],
  ])("the first of %j", (candidates, folder) => {
    expect(firstFolder(candidates)).toBe(folder);
  });
  it.each([["~/app///", "~/app"], ["/", "/"], ["C:\\p\\", "C:\\p"], ["//", "/"]])("tidies %j", (f, out) => {
    expect(tidyFolder(f)).toBe(out);
  });
});
