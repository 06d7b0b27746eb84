// @vitest-environment node
// The plain PHP kit's tools against a real MariaDB started for this file: migrations with their
// lock and production guard, the changed-files lint in git, and the PHPStan folder list.
import { type ChildProcess, spawn, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const KIT = fileURLToPath(new URL("../kits/php-mariadb/files", import.meta.url));
const have = (p: string) => spawnSync("sh", ["-c", `command -v ${p}`]).status === 0;
const ready = have("mariadbd") && have("mariadb-install-db") && have("php") && spawnSync("php", ["-m"], { encoding: "utf8" }).stdout.includes("pdo_mysql");
if (!ready) console.warn("Skipping the MariaDB cases: install mariadb-server, php-cli and php-mysql (scripts/setup does).");

const root = mkdtempSync(path.join(tmpdir(), "kits-mariadb-"));
const socket = path.join(root, "mysqld.sock");
let server: ChildProcess | null = null;

const sql = (statement: string) => spawnSync("mariadb", ["--no-defaults", `--socket=${socket}`, "-uroot", "-e", statement], { encoding: "utf8" });

beforeAll(async () => {
  if (!ready) return;
  const data = path.join(root, "data");
  const user = process.getuid?.() === 0 ? ["--user=root"] : [];
  const init = spawnSync("mariadb-install-db", ["--no-defaults", `--datadir=${data}`, "--auth-root-authentication-method=socket", "--skip-test-db", ...user], { encoding: "utf8" });
  if (init.status !== 0) throw new Error(init.stderr);
  server = spawn("mariadbd", ["--no-defaults", `--datadir=${data}`, `--socket=${socket}`, "--skip-networking", `--pid-file=${path.join(root, "pid")}`, ...user], { stdio: "ignore" });
  for (;;) {
    if (spawnSync("mariadb-admin", ["--no-defaults", `--socket=${socket}`, "-uroot", "ping"]).status === 0) break;
    if (server.exitCode !== null) throw new Error("mariadbd stopped during start");
    await new Promise((r) => setTimeout(r, 200));
  }
  expect(sql("CREATE DATABASE app").status).toBe(0);
}, 180_000);

afterAll(async () => {
  if (server && server.exitCode === null) {
    const stopped = new Promise((r) => server!.once("exit", r));
    server.kill("SIGTERM");
    await stopped;
  }
  rmSync(root, { recursive: true, force: true });
}, 120_000);

let count = 0;
function project(): string {
  const dir = path.join(root, `project-${++count}`);
  mkdirSync(dir);
  cpSync(path.join(KIT, "bin"), path.join(dir, "bin"), { recursive: true });
  cpSync(path.join(KIT, "phpstan-paths.php"), path.join(dir, "phpstan-paths.php"));
  return dir;
}
const php = (dir: string, args: string[], env: Record<string, string> = {}) =>
  spawnSync("php", args, { cwd: dir, encoding: "utf8", env: { ...process.env, DB_SOCKET: socket, DB_NAME: "app", DB_USER: "root", DB_PASSWORD: "", ...env }, timeout: 120_000 });

describe.skipIf(!ready)("php-mariadb tools against MariaDB", { timeout: 240_000 }, () => {
  it("bin/migrate.php makes, lists and applies migrations once, in order", () => {
    const dir = project();
    expect(php(dir, ["bin/migrate.php", "status"]).stdout).toBe("0 pending\n");
    const made = php(dir, ["bin/migrate.php", "make", "create_posts"]);
    expect(made.status, made.stderr).toBe(0);
    const file = made.stdout.trim();
    expect(path.basename(file)).toMatch(/^\d{14}_create_posts\.sql$/);
    writeFileSync(file, "CREATE TABLE posts (id INT PRIMARY KEY, title VARCHAR(200) NOT NULL);\nINSERT INTO posts VALUES (1, 'a');\n");
    writeFileSync(path.join(path.dirname(file), "99990101000000_add_slug.sql"), "ALTER TABLE posts ADD slug VARCHAR(200) NULL;\n");
    expect(php(dir, ["bin/migrate.php", "make", "Bad Name"]).status).toBe(1);
    expect(php(dir, ["bin/migrate.php", "status"]).stdout).toMatch(/^pending {2}\d{14}_create_posts\.sql\npending {2}99990101000000_add_slug\.sql\n2 pending\n$/);
    const up = php(dir, ["bin/migrate.php"]);
    expect([up.status, up.stdout.split("\n").at(-2)]).toEqual([0, "2 applied"]);
    expect(php(dir, ["bin/migrate.php", "up"]).stdout).toBe("Nothing to migrate.\n");
    expect(sql("SELECT slug FROM app.posts").status).toBe(0);
  });

  it("a second run stops at once while another holds the lock", async () => {
    const dir = project();
    mkdirSync(path.join(dir, "database", "migrations"), { recursive: true });
    writeFileSync(path.join(dir, "database", "migrations", "20260101000000_t.sql"), "CREATE TABLE locked_t (id INT);\n");
    const holder = spawn("mariadb", ["--no-defaults", `--socket=${socket}`, "-uroot", "-e", "SELECT GET_LOCK('migrate:app', 0); SELECT SLEEP(60);"], { stdio: "ignore" });
    try {
      for (;;) {
        const held = sql("SELECT IS_USED_LOCK('migrate:app') IS NOT NULL").stdout;
        if (held.trim().endsWith("1")) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      const second = php(dir, ["bin/migrate.php", "up"]);
      expect([second.status, second.stderr.trim()]).toEqual([4, "Another migration run holds the lock; try again when it has finished."]);
    } finally {
      holder.kill();
      // The server keeps a lock until it sees its connection go: end that connection from here.
      const ids = sql("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(60)%'").stdout.split("\n").slice(1).filter(Boolean);
      for (const id of ids) sql(`KILL ${Number(id)}`);
      while (sql("SELECT IS_USED_LOCK('migrate:app') IS NULL").stdout.trim().split("\n").at(-1) !== "1") await new Promise((r) => setTimeout(r, 100));
    }
    expect(sql("SHOW TABLES FROM app LIKE 'locked_t'").stdout).toBe("");
  });

  it("refuses production without --allow-production, from the environment or .env, and never prints the password", () => {
    const dir = project();
    const env = php(dir, ["bin/migrate.php", "up"], { APP_ENV: "production" });
    expect([env.status, env.stderr]).toEqual([3, "APP_ENV is production: refusing to migrate. Back up first, then run with --allow-production.\n"]);
    writeFileSync(path.join(dir, ".env"), "APP_ENV=production\n");
    expect(php(dir, ["bin/migrate.php", "up"]).status).toBe(3);
    expect(php(dir, ["bin/migrate.php", "up", "--allow-production"]).status).toBe(0);
    const wrong = php(dir, ["bin/migrate.php", "status"], { DB_SOCKET: "", DB_HOST: "127.0.0.2", DB_PORT: "1", DB_PASSWORD: "Sup3rSecret" });
    expect(wrong.status).toBe(1);
    expect(wrong.stderr).toMatch(/^Cannot connect to the database: /);
    expect(wrong.stderr + wrong.stdout).not.toContain("Sup3rSecret");
  });

  it("bin/lint-changed.php lints the PHP files changed since HEAD, or all of them", () => {
    const dir = project();
    const git = (...args: string[]) => expect(spawnSync("git", ["-c", "user.name=t", "-c", "user.email=t@example.com", "-C", dir, ...args]).status).toBe(0);
    mkdirSync(path.join(dir, "src"));
    mkdirSync(path.join(dir, "legacy"));
    writeFileSync(path.join(dir, "legacy", "old.php"), "<?php echo 'broken'\n");
    writeFileSync(path.join(dir, "src", "A.php"), "<?php\nreturn 1;\n");
    git("init", "-q");
    git("add", ".");
    git("commit", "-qm", "init");
    expect(php(dir, ["bin/lint-changed.php"]).stdout).toBe("0 PHP file(s) checked, 0 with errors\n");
    writeFileSync(path.join(dir, "src", "A.php"), "<?php\nreturn 2;\n");
    writeFileSync(path.join(dir, "src", "B.php"), "<?php\nfunction (\n");
    const changed = php(dir, ["bin/lint-changed.php"]);
    expect([changed.status, changed.stdout.split("\n").at(-2)]).toEqual([1, "2 PHP file(s) checked, 1 with errors"]);
    expect(changed.stdout).toContain("src/B.php");
    const all = php(dir, ["bin/lint-changed.php", "--all"]);
    expect([all.status, all.stdout.split("\n").at(-2)]).toEqual([1, "6 PHP file(s) checked, 2 with errors"]);
  });

  it("phpstan-paths.php lists only the folders that exist, scans legacy ones and includes a baseline when present", () => {
    const dir = project();
    for (const d of ["src", "tests", "includes"]) mkdirSync(path.join(dir, d));
    const read = () => JSON.parse(php(dir, ["-r", "echo json_encode(require 'phpstan-paths.php');"]).stdout);
    expect(read()).toEqual({ parameters: { paths: ["src", "tests", "bin"], scanDirectories: ["includes"] } });
    writeFileSync(path.join(dir, "phpstan-baseline.neon"), "parameters: {}\n");
    expect(read().includes).toEqual(["phpstan-baseline.neon"]);
    expect(existsSync(path.join(dir, "config"))).toBe(false);
    expect(readdirSync(dir).sort()).toEqual(["bin", "includes", "phpstan-baseline.neon", "phpstan-paths.php", "src", "tests"]);
  });
});
