// @vitest-environment node
// The Linux server kit's report scripts on this Debian machine: they read, report and keep their
// exit contracts, and change nothing outside the ops folder.
import { spawn, spawnSync } from "node:child_process";
import { connect, createServer } from "node:net";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";

const KIT = fileURLToPath(new URL("../kits/linux-server/files", import.meta.url));
const root = mkdtempSync(path.join(tmpdir(), "kits-hosts-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));
const isRoot = process.getuid?.() === 0;

// A fresh ops folder holding the kit's bin/.
let count = 0;
function opsFolder(): string {
  const ops = path.join(root, `ops-${++count}`);
  mkdirSync(ops);
  cpSync(path.join(KIT, "bin"), path.join(ops, "bin"), { recursive: true });
  return ops;
}
const sh = (ops: string, script: string, args: string[] = [], env: Record<string, string> = {}) =>
  spawnSync("sh", [`bin/${script}`, ...args], { cwd: ops, encoding: "utf8", env: { ...process.env, ...env }, timeout: 120_000 });

describe.skipIf(!isRoot)("linux-server reports on this host", { timeout: 240_000 }, () => {
  const marker = path.join(root, "marker");
  writeFileSync(marker, "");
  const past = new Date(Date.now() - 5_000);
  utimesSync(marker, past, past);

  it("backup-config.sh refuses password hashes and private keys and copies /etc/hosts into a private folder", () => {
    const ops = opsFolder();
    const key = path.join(root, "deploy_key");
    writeFileSync(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
    const renamed = path.join(root, "notes.txt");
    writeFileSync(renamed, "x\n-----BEGIN PRIVATE KEY-----\nabc\n");
    const r = sh(ops, "backup-config.sh", ["/etc/shadow", key, renamed, "/etc/hosts"]);
    expect(r.status).toBe(1);
    expect(r.stdout).toContain("REFUSED  /etc/shadow");
    expect(r.stdout).toContain(`REFUSED  ${key}`);
    expect(r.stdout).toContain(`REFUSED  ${renamed}`);
    const copied = /Backed up \/etc\/hosts -> (\S+)/.exec(r.stdout)![1];
    expect(readFileSync(copied, "utf8")).toBe(readFileSync("/etc/hosts", "utf8"));
    expect(copied).toMatch(new RegExp(`^${ops}/backups/\\d{8}T\\d{6}Z/etc/hosts$`));
    const stamp = path.dirname(path.dirname(copied));
    expect([statSync(path.join(ops, "backups")).mode & 0o777, statSync(stamp).mode & 0o777, statSync(copied).mode & 0o077]).toEqual([0o700, 0o700, 0]);
    expect(r.stdout).toContain(`Restore: sudo cp -a '${copied}' '/etc/hosts'`);
  });

  it.each([
    ["no journal", null, 1],
    ["a state change today without a rollback note", "- auto {today}T10:00:00Z exit=0 `systemctl restart nginx`\n", 1],
    ["a state change today and today's entry with its Rollback: line", "## {today}T09:55Z Reload nginx\nWhy: x\nRollback: sudo cp -a backups/x /etc/nginx/nginx.conf\n\n- auto {today}T10:00:00Z exit=0 `systemctl reload nginx`\n", 0],
    ["yesterday's change only", "- auto {yesterday}T10:00:00Z exit=0 `systemctl restart nginx`\n", 0],
    ["a rollback note only in an older entry", "## {yesterday}T09:00Z Old\nRollback: x\n\n- auto {today}T10:00:00Z exit=0 `apt-get upgrade`\n", 1],
  ])("journal-check.sh with %s (today read in UTC)", (_, journal, status) => {
    const ops = opsFolder();
    const day = (offset: number) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
    if (journal !== null) writeFileSync(path.join(ops, "JOURNAL.md"), "# Change journal\n\n" + journal.replaceAll("{today}", day(0)).replaceAll("{yesterday}", day(-1)));
    const r = sh(ops, "journal-check.sh", [], { TZ: "Pacific/Kiritimati" });
    expect(r.status, r.stdout).toBe(status);
    expect(r.stdout).toMatch(status === 0 ? /^OK {4}/m : /^FAIL {2}/m);
  });

  it("health-report.sh fails on a filesystem at 96%", () => {
    const ops = opsFolder();
    const full = path.join(root, "full");
    mkdirSync(full);
    const script = `mount -t tmpfs -o size=1m tmpfs '${full}' && head -c 1010000 /dev/zero > '${full}/fill' && sh bin/health-report.sh`;
    const r = spawnSync("unshare", ["--mount", "--propagation", "private", "sh", "-c", script], { cwd: ops, encoding: "utf8", timeout: 120_000 });
    expect(r.stderr).toBe("");
    expect(r.stdout).toMatch(new RegExp(`^FAIL  space of ${full} at 9[5-9]%$`, "m"));
    expect(r.status).toBe(1);
  });

  // In a mount namespace of its own: a tmpfs nearly out of inodes, or the memory figures of a
  // host about to run out bound over /proc/meminfo.
  it.each([
    ["a filesystem out of inodes", (dir: string) => `mount -t tmpfs -o size=1m,nr_inodes=64 tmpfs '${dir}' && for i in $(seq 1 62); do : > '${dir}'/f$i; done`, (dir: string) => new RegExp(`^FAIL  inodes of ${dir} at 9[5-9]%$`, "m"), 1],
    ["4% of memory available", (dir: string) => `printf 'MemTotal: 1000000 kB\\nMemAvailable: 40000 kB\\n' > '${dir}/meminfo' && mount --bind '${dir}/meminfo' /proc/meminfo`, () => /^FAIL {2}Available memory under 5%$/m, 1],
    ["8% of memory available", (dir: string) => `printf 'MemTotal: 1000000 kB\\nMemAvailable: 80000 kB\\n' > '${dir}/meminfo' && mount --bind '${dir}/meminfo' /proc/meminfo`, () => /^WARN {2}Available memory under 10%$/m, null],
  ])("health-report.sh with %s", (_, prepare, line, status) => {
    const ops = opsFolder();
    const dir = path.join(root, `health-${++count}`);
    mkdirSync(dir);
    const r = spawnSync("unshare", ["--mount", "--propagation", "private", "sh", "-c", `${prepare(dir)} && sh bin/health-report.sh`], { cwd: ops, encoding: "utf8", timeout: 120_000 });
    expect(r.stderr).toBe("");
    expect(r.stdout).toMatch(line(dir));
    expect(r.status).toBe(status ?? (/^FAIL/m.test(r.stdout) ? 1 : 0));
  });

  it("validate-configs.sh runs sshd -t; the reports keep their exit contracts", () => {
    const ops = opsFolder();
    const v = sh(ops, "validate-configs.sh");
    expect(v.stdout).toMatch(/^(OK {4}sshd|FAIL {2}sshd: .+)$/m);
    expect(v.status).toBe(/^FAIL/m.test(v.stdout) ? 1 : 0);
    for (const script of ["host-info.sh", "service-report.sh", "ssh-audit.sh", "update-report.sh", "backup-report.sh", "firewall-report.sh"]) {
      const r = sh(ops, script);
      expect(r.status, `${script}\n${r.stdout}${r.stderr}`).toBe(/^FAIL/m.test(r.stdout) ? 1 : 0);
    }
    const backups = sh(ops, "backup-report.sh", [], { BACKUP_DIRS: path.join(root, "none"), BACKUP_MAX_AGE_HOURS: "26" });
    expect(backups.stdout).toMatch(/^WARN  No backup files found/m);
  });

  it("left nothing changed outside the ops folders", () => {
    const r = spawnSync("find", ["/etc", "/usr", "/opt", "/srv", "/root/.ssh", "-xdev", "-newer", marker], { encoding: "utf8" });
    // Other tests running beside this one add and remove their throwaway accounts.
    const accounts = /^\/etc(\/(passwd|shadow|group|gshadow|subuid|subgid)-?)?$/;
    expect(r.stdout.split("\n").filter((p) => p && !accounts.test(p))).toEqual([]);
  });
});

// The reports' thresholds against real peers: an OpenSSL TLS server on loopback serving
// certificates of chosen lifetimes, and backup folders of chosen ages.
describe("linux-server report thresholds", { timeout: 240_000 }, () => {
  const freePort = () =>
    new Promise<number>((resolve) => {
      const server = createServer();
      server.listen(0, "127.0.0.1", () => {
        const { port } = server.address() as { port: number };
        server.close(() => resolve(port));
      });
    });
  const listening = (port: number) =>
    new Promise<boolean>((resolve) => {
      const s = connect(port, "127.0.0.1", () => (s.destroy(), resolve(true)));
      s.on("error", () => resolve(false));
    });

  // [certificate lifetime in days, its name, the report's line, exit status]; whole days left
  // are the full lifetime when the report runs within the second the certificate was made.
  it.each([
    [30, "localhost", /^OK {4}localhost:\d+: (29|30) days left$/m, 0],
    [10, "localhost", /^WARN {2}localhost:\d+: expires in (9|10) day\(s\)$/m, 0],
    [5, "localhost", /^FAIL {2}localhost:\d+: expires in (4|5) day\(s\)$/m, 1],
    [30, "shop.example", /^FAIL {2}localhost:\d+: certificate does not cover this name$/m, 1],
  ] as const)("tls-report.sh on a certificate of %i days for %s", async (days, name, line, status) => {
    const ops = opsFolder();
    const dir = path.join(ops, "tls");
    mkdirSync(dir);
    const cert = spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "k.pem", "-out", "c.pem", "-days", String(days), "-subj", `/CN=${name}`, "-addext", `subjectAltName=DNS:${name}`], { cwd: dir, encoding: "utf8" });
    expect(cert.status, cert.stderr).toBe(0);
    const port = await freePort();
    const server = spawn("openssl", ["s_server", "-accept", `127.0.0.1:${port}`, "-cert", "c.pem", "-key", "k.pem", "-quiet"], { cwd: dir, stdio: "ignore" });
    try {
      while (!(await listening(port))) {
        expect(server.exitCode).toBeNull();
        await new Promise((r) => setTimeout(r, 50));
      }
      const r = sh(ops, "tls-report.sh", [`localhost:${port}`]);
      expect(r.stdout).toMatch(line);
      expect(r.status, r.stdout).toBe(status);
    } finally {
      server.kill();
    }
  });

  it.each([
    [25, /^OK {4}Newest backup in \S+ is 25 h old$/m, {}],
    [27, /^WARN {2}Newest backup in \S+ is 27 h old \(limit 26 h\)$/m, {}],
    [27, /^OK {4}Newest backup in \S+ is 27 h old$/m, { BACKUP_MAX_AGE_HOURS: "48" }],
  ] as const)("backup-report.sh on a backup %i hours old", (hours, line, env) => {
    const ops = opsFolder();
    const backups = path.join(ops, "nightly");
    mkdirSync(backups);
    const file = path.join(backups, "db.sql.gz");
    writeFileSync(file, "x");
    const when = new Date(Date.now() - hours * 3_600_000 - 60_000);
    utimesSync(file, when, when);
    const r = sh(ops, "backup-report.sh", [], { BACKUP_DIRS: backups, ...env });
    expect(r.stdout).toMatch(line);
  });
});
