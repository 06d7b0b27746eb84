// @vitest-environment node
// The Docker host kit's reports against a real Debian dockerd started here: vfs storage, its own
// data root and socket, no iptables and no bridge, and one image imported from busybox's own
// files (nothing is pulled). The daemon starts once for the file and is stopped at the end, the
// last case seeing the reports without it.
import { execFileSync, spawn, spawnSync, type ChildProcess } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const KIT = fileURLToPath(new URL("../kits/docker-host/files", import.meta.url));
const DOCKERD = "/usr/sbin/dockerd";
const CLIENT = "/usr/bin/docker";
const IMAGE = "kitbox:1";
const SECRET = "s3cr3t-fixture-value-91";

const canRun = process.getuid?.() === 0 && existsSync(DOCKERD) && existsSync(CLIENT);
if (!canRun) console.warn("kits.docker: skipped, needs root and Debian's docker.io (dockerd and docker)");

const root = mkdtempSync(path.join(tmpdir(), "kits-docker-"));
const ops = path.join(root, "ops");
const sock = path.join(root, "docker.sock");
// Debian's client first: another docker on the PATH may speak a newer API only.
const bin = path.join(root, "bin");
const env = { ...process.env, DOCKER_HOST: `unix://${sock}`, PATH: `${bin}:${process.env.PATH}`, DOCKER_CONFIG: path.join(root, "client") };
let daemon: ChildProcess | null = null;
// Why a privileged container could not start here (a sandbox without every capability), if so.
let noPrivileged = "";

const docker = (...args: string[]) => execFileSync(CLIENT, args, { env, encoding: "utf8", timeout: 120_000 }).trim();
const report = (script: string, ...args: string[]) => spawnSync("bash", [`bin/${script}`, ...args], { cwd: ops, env, encoding: "utf8", timeout: 120_000 });

async function until<T>(what: string, probe: () => T | null | undefined | false, ms = 120_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// busybox with the libraries it links, every applet a link to it.
function importImage() {
  const fs = path.join(root, "rootfs");
  const libs = execFileSync("ldd", ["/usr/bin/busybox"], { encoding: "utf8" }).match(/\/\S+/g) ?? [];
  for (const lib of ["/usr/bin/busybox", ...libs]) {
    const to = path.join(fs, lib === "/usr/bin/busybox" ? "bin/busybox" : lib);
    mkdirSync(path.dirname(to), { recursive: true });
    cpSync(lib, to, { dereference: true });
  }
  for (const applet of execFileSync("/usr/bin/busybox", ["--list"], { encoding: "utf8" }).split("\n").filter(Boolean)) {
    if (applet !== "busybox") symlinkSync("busybox", path.join(fs, "bin", applet));
  }
  mkdirSync(path.join(fs, "tmp"));
  const tar = execFileSync("tar", ["-C", fs, "-c", "."], { maxBuffer: 64 << 20 });
  execFileSync(CLIENT, ["import", "-", IMAGE], { env, input: tar, timeout: 120_000 });
  docker("tag", IMAGE, "mariadb:10.11");
}

describe.skipIf(!canRun)("docker-host reports on a real dockerd", { timeout: 240_000 }, () => {
  beforeAll(async () => {
    mkdirSync(bin);
    symlinkSync(CLIENT, path.join(bin, "docker"));
    mkdirSync(ops);
    cpSync(path.join(KIT, "bin"), path.join(ops, "bin"), { recursive: true });
    daemon = spawn(
      DOCKERD,
      ["--data-root", path.join(root, "data"), "--exec-root", path.join(root, "exec"), "--pidfile", path.join(root, "dockerd.pid"), "-H", `unix://${sock}`,
        "--storage-driver", "vfs", "--iptables=false", "--ip6tables=false", "--ip-masq=false", "--bridge=none", "--userland-proxy=false"],
      { stdio: ["ignore", "ignore", "pipe"] },
    );
    let said = "";
    daemon.stderr!.on("data", (b: Buffer) => (said = (said + b.toString()).slice(-4000)));
    await until("dockerd to answer", () => {
      if (daemon!.exitCode !== null) throw new Error(`dockerd could not start here:\n${said}`);
      return spawnSync(CLIENT, ["info"], { env }).status === 0;
    });
    importImage();

    // A privileged container, one with the daemon's socket, one whose json-file log has a size
    // limit, a database on a named volume, and a compose-labelled service with its .env.
    const run = (...args: string[]) => docker("run", "-d", "--network", "none", ...args);
    try {
      run("--name", "priv", "--privileged", IMAGE, "sleep", "600");
    } catch (e) {
      noPrivileged = String((e as { stderr?: string }).stderr ?? e).trim();
      docker("rm", "-f", "priv");
    }
    run("--name", "plain", "-v", `${sock}:/var/run/docker.sock`, IMAGE, "sleep", "600");
    run("--name", "capped", "--log-opt", "max-size=1m", "--user", "1000", IMAGE, "sleep", "600");
    run("--name", "db", "-v", "dbdata:/var/lib/mysql", "--log-opt", "max-size=1m", "mariadb:10.11", "sleep", "600");
    const stack = path.join(root, "stack");
    mkdirSync(stack);
    writeFileSync(path.join(stack, "compose.yaml"), "services:\n  web:\n    image: kitbox:1\n");
    writeFileSync(path.join(stack, ".env"), `DB_PASSWORD=${SECRET}\nexport API_TOKEN="${SECRET}"\nEMPTY_ONE=\n# COMMENTED=${SECRET}\n`);
    run("--name", "web", "--label", "com.docker.compose.project=web", "--label", `com.docker.compose.project.working_dir=${stack}`,
      "--label", `com.docker.compose.project.config_files=${stack}/compose.yaml`, "--log-opt", "max-size=1m", IMAGE, "sleep", "600");
    docker("volume", "create", "files");
    docker("run", "--rm", "--network", "none", "-v", "files:/data", IMAGE, "sh", "-c", "echo kept > /data/a.txt");
  }, 240_000);

  afterAll(async () => {
    if (daemon && daemon.exitCode === null) {
      daemon.kill("SIGTERM");
      await new Promise((r) => daemon!.once("exit", r));
    }
    rmSync(root, { recursive: true, force: true });
  });

  it("the security report shows the daemon's socket mounted as HIGH and exits 1", () => {
    const r = report("docker-security-report.sh");
    expect(r.stdout).toMatch(/^HIGH {4}plain mounts the Docker socket \(\/var\/run\/docker\.sock\): it controls the host$/m);
    expect(r.stdout).toMatch(/^MEDIUM {2}plain runs as root$/m);
    expect(r.stdout).not.toMatch(/^(HIGH|MEDIUM) .*capped/m);
    expect(r.stdout).toMatch(/^OK {4}The daemon listens on its local socket only$/m);
    expect(r.status, r.stdout + r.stderr).toBe(1);
  });

  it("the security report shows a privileged container as HIGH", (ctx) => {
    if (noPrivileged) {
      console.warn(`kits.docker: no privileged container can start in this sandbox: ${noPrivileged}`);
      ctx.skip();
    }
    expect(report("docker-security-report.sh").stdout).toMatch(/^HIGH {4}priv runs privileged$/m);
  });

  it("the logging report exits 1 for a json-file log without max-size and names only that one", () => {
    const r = report("docker-logging-report.sh");
    expect(r.stdout).toMatch(/^FAIL {2}plain: json-file without max-size$/m);
    expect(r.stdout).toMatch(/^OK {4}capped: json-file max-size 1m$/m);
    expect(r.stdout.match(/^FAIL/gm)).toHaveLength(noPrivileged ? 1 : 2);
    expect(r.status).toBe(1);
  });

  it("docker-env-keys.sh names the variables of the stack's .env, never a value", () => {
    for (const r of [report("docker-env-keys.sh"), report("docker-env-keys.sh", path.join(root, "stack", ".env"))]) {
      expect(r.stdout + r.stderr).not.toContain(SECRET);
      expect(r.stdout).toContain(`== ${path.join(root, "stack", ".env")} ==`);
      expect(r.stdout.match(/^ {6}\S+ {2}\S+$/gm)).toEqual(["      DB_PASSWORD  set", "      API_TOKEN  set", "      EMPTY_ONE  empty"]);
      expect(r.status).toBe(0);
    }
  });

  it("the volume backup refuses a volume a running database uses, and archives an idle one with its digest", () => {
    const refused = report("docker-volume-backup.sh", "dbdata", "--run", "--image", IMAGE);
    expect(refused.stdout).toMatch(/^REFUSED {2}dbdata is in use by the running database container db \(mariadb:10\.11\)/m);
    expect(refused.status).toBe(1);
    expect(existsSync(path.join(ops, "backups"))).toBe(false);

    const plan = report("docker-volume-backup.sh", "files");
    expect(plan.stdout).toContain("Nothing done; add --run to make the backup.");
    expect(existsSync(path.join(ops, "backups"))).toBe(false);

    const done = report("docker-volume-backup.sh", "files", "--run", "--image", IMAGE);
    expect(done.status, done.stdout + done.stderr).toBe(0);
    const archive = /^Written (\S+)$/m.exec(done.stdout)![1];
    const dir = path.dirname(archive);
    expect(readdirSync(dir).sort()).toEqual([path.basename(archive), path.basename(archive) + ".sha256"]);
    expect(spawnSync("sha256sum", ["-c", path.basename(archive) + ".sha256"], { cwd: dir }).status).toBe(0);
    expect(execFileSync("tar", ["-xzOf", archive, "./a.txt"], { encoding: "utf8" })).toBe("kept\n");
    expect([statSync(path.join(ops, "backups")).mode & 0o777, statSync(dir).mode & 0o777, statSync(archive).mode & 0o077]).toEqual([0o700, 0o700, 0]);
  });

  it("the health report and stack list: Compose v2 paths are SKIP on Debian's Engine, a container that keeps failing exits 1", async () => {
    const fine = report("docker-health-report.sh");
    expect(fine.stdout).toMatch(/^SKIP {2}No Compose installed$/m);
    expect(fine.stdout).toMatch(/^OK {4}web \(kitbox:1, compose project web\): running/m);
    expect(fine.stdout).toMatch(/^OK {4}db \(mariadb:10\.11, standalone\): running/m);
    expect(fine.status, fine.stdout).toBe(0);
    const stacks = report("docker-stacks.sh", "--validate");
    expect(stacks.stdout).toMatch(/^SKIP {2}docker compose ls needs Compose v2$/m);
    expect(stacks.stdout).toMatch(/^SKIP {2}web: no Compose installed$/m);
    expect(stacks.status).toBe(0);

    docker("run", "-d", "--network", "none", "--name", "flaky", "--restart", "on-failure:1", "--log-opt", "max-size=1m", IMAGE, "sh", "-c", "exit 3");
    await until("flaky to give up", () => docker("inspect", "--format", "{{.State.Status}} {{.RestartCount}}", "flaky") === "exited 1");
    const failing = report("docker-health-report.sh");
    expect(failing.stdout).toMatch(/^FAIL {2}flaky \(kitbox:1, standalone\): exited, .*: exited with 3 although it should restart$/m);
    expect(failing.status).toBe(1);
  });

  it("with the daemon stopped every report exits 2", async () => {
    daemon!.kill("SIGTERM");
    await new Promise((r) => daemon!.once("exit", r));
    for (const script of ["docker-health-report.sh", "docker-logging-report.sh", "docker-security-report.sh", "docker-stacks.sh"]) {
      const r = report(script, ...(script === "docker-stacks.sh" ? ["--validate"] : []));
      expect([r.status, r.stdout.trim()], script).toEqual([2, "FAIL  Docker is not reachable (daemon stopped, or no access to the socket: run the report with sudo)"]);
    }
  });
});
