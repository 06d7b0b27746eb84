// A real OpenSSH sshd on a loopback port for the browser tests: generated host key and config,
// `sshd -D -e -f cfg`, stopped with the test. The local test account (shared with the C++
// tests through the same lock and password file) signs in with its password.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const USER = "quenveltest";
const PASSWORD_FILE = "/tmp/quenvel-test-user.pw";
const LOCK_FILE = "/tmp/quenvel-test-user.lock";

// sshd settings for a host that signs in by password only, or by the server's questions only.
export const PASSWORD_ONLY =
  "UsePAM yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\nAuthenticationMethods password";
export const QUESTIONS_ONLY =
  "UsePAM yes\nKbdInteractiveAuthentication yes\nPasswordAuthentication no\nAuthenticationMethods keyboard-interactive";

// 127.0.0.1 reads as the local computer to the terminals; this name for it does not.
export const REMOTE_LOOPBACK = "127.1";

export function testUser() {
  const script = `if id ${USER} >/dev/null 2>&1 && [ -f ${PASSWORD_FILE} ]; then cat ${PASSWORD_FILE}; else
pw="Pw$(head -c 12 /dev/urandom | base64 | tr -d '/+=')"
id ${USER} >/dev/null 2>&1 || useradd -m -s /bin/sh ${USER}
echo "${USER}:$pw" | chpasswd
umask 077; printf %s "$pw" > ${PASSWORD_FILE}; printf %s "$pw"; fi`;
  const password = execFileSync("flock", [LOCK_FILE, "sh", "-c", script], { encoding: "utf8" }).trim();
  return { name: USER, password };
}

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

async function waitPort(port, child) {
  for (let i = 0; i < 500; i++) {
    if (child.exitCode !== null) throw new Error("sshd ended at start");
    const ok = await new Promise((r) => {
      const s = connect(port, "127.0.0.1", () => {
        s.destroy();
        r(true);
      });
      s.on("error", () => r(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error("sshd never listened");
}

// Answers what connecting a page to such a host asks on the way, when it asks: the host-key
// question and the account's password.
export async function answerConnectQuestions(page, password) {
  const trust = page.getByRole("alertdialog", { name: "Trust this host?" });
  if (await trust.isVisible()) await trust.getByRole("button", { name: "Connect and remember" }).click();
  const signIn = page.getByRole("alertdialog", { name: "Password required" });
  if (await signIn.isVisible()) {
    await signIn.locator("input").fill(password);
    await signIn.getByRole("button", { name: "Continue" }).click();
  }
}

// `extra` lines go first: sshd keeps the first value of a keyword. With `scratchHome` remote
// sessions get a HOME of the test's own, so the account's start-up files (root's may hang here)
// never run; sshd reads only the first SetEnv line, so HOME joins the caller's when there is one.
// `prefix` is a command line that starts sshd with its arguments appended (to run it in a
// namespace of its own, say).
export async function startSshd(extra = "", { scratchHome = false, prefix = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-sshd-"));
  mkdirSync("/run/sshd", { recursive: true });
  if (scratchHome) {
    const home = join(dir, "home");
    mkdirSync(home);
    const at = extra.search(/^SetEnv /m);
    extra = at < 0 ? `SetEnv HOME=${home}\n${extra}` : extra.slice(0, at + 7) + `HOME=${home} ` + extra.slice(at + 7);
  }
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(dir, "host_ed25519")]);
  const port = await freePort();
  const cfg = `${extra}
Port ${port}
ListenAddress 127.0.0.1
HostKey ${join(dir, "host_ed25519")}
PidFile none
StrictModes no
PermitRootLogin no
LogLevel VERBOSE
`;
  writeFileSync(join(dir, "sshd_config"), cfg);
  const log = openSync(join(dir, "sshd.log"), "w");
  const argv = [...prefix, "/usr/sbin/sshd", "-D", "-e", "-f", join(dir, "sshd_config")];
  const child = spawn(argv[0], argv.slice(1), { stdio: ["ignore", log, log] });
  await waitPort(port, child);
  const fp = execFileSync("ssh-keygen", ["-lf", join(dir, "host_ed25519.pub")], { encoding: "utf8" });
  const hostKey = readFileSync(join(dir, "host_ed25519.pub"), "utf8").split(" ").slice(0, 2).join(" ");
  return {
    port,
    pid: child.pid,
    fingerprint: /SHA256:\S+/.exec(fp)[0],
    // The public host key line ("ssh-ed25519 AAAA..."), for a known_hosts entry.
    hostKey,
    // known_hosts lines for this server under each of `names`.
    knownHosts: (...names) => names.map((n) => `[${n}]:${port} ${hostKey}\n`).join(""),
    log: () => readFileSync(join(dir, "sshd.log"), "utf8"),
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => child.once("exit", r));
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A key the test's accounts sign in with, and an authorized_keys file of it, in a folder of their
// own that sshd can read as any account. `sshdConfig` makes a server take that key and nothing
// else; `trust(home, knownHosts)` puts the key and those known_hosts lines in a core's ~/.ssh.
export function loginKey() {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-login-key-"));
  chmodSync(dir, 0o755);
  const path = join(dir, "id_ed25519");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", path]);
  writeFileSync(join(dir, "authorized_keys"), readFileSync(path + ".pub"), { mode: 0o644 });
  return {
    path,
    sshdConfig: `AuthorizedKeysFile ${join(dir, "authorized_keys")}\nPubkeyAuthentication yes\nAuthenticationMethods publickey`,
    trust(home, knownHosts) {
      const ssh = join(home, ".ssh");
      mkdirSync(ssh, { recursive: true, mode: 0o700 });
      writeFileSync(join(ssh, "id_ed25519"), readFileSync(path), { mode: 0o600 });
      writeFileSync(join(ssh, "known_hosts"), knownHosts);
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// An sshd that signs accounts in by a key alone, listening on `addr` too (one address or a list).
// `config` lines go first, as startSshd's `extra`; its options pass through. The key is `key`, a
// loginKey() that servers share and the caller removes, or else one of the server's own, removed
// when it stops. Beside startSshd's fields: `key`, the private key's path, and `trust(home,
// names)`, which gives a core's home that key and this server's host key under `names` (its
// addresses unless told).
export async function startKeySshd({ addr = [], config = "", key, ...options } = {}) {
  const own = key ? null : loginKey();
  const login = key ?? own;
  const addrs = [addr].flat();
  let sshd;
  try {
    sshd = await startSshd([config, ...addrs.map((a) => `ListenAddress ${a}`), login.sshdConfig].filter(Boolean).join("\n"), options);
  } catch (e) {
    own?.remove();
    throw e;
  }
  return {
    ...sshd,
    key: login.path,
    trust: (home, names = addrs) => login.trust(home, sshd.knownHosts(...names)),
    async stop() {
      await sshd.stop();
      own?.remove();
    },
  };
}

// An account of the test's own, for a test that writes to its home (agents' settings, say) while
// other tests sign in as the shared one; `remove` deletes it with its home.
export function throwawayUser(prefix = "qvt") {
  const name = prefix + Math.random().toString(36).slice(2, 8);
  execFileSync("flock", [LOCK_FILE, "useradd", "-m", "-p", "*", "-s", "/bin/sh", name]);
  const home = execFileSync("sh", ["-c", `getent passwd ${name} | cut -d: -f6`], { encoding: "utf8" }).trim();
  return {
    name,
    home,
    remove: () => execFileSync("flock", [LOCK_FILE, "userdel", "-f", "-r", name], { stdio: "ignore" }),
  };
}

// An `ssh` for the front of the core's PATH: the system client with the test's known hosts and
// key. The OpenSSH engine starts one ssh per file operation; with `share` they travel over one
// connection per host (ControlMaster, as a user may set in ~/.ssh/config), so a test of many
// operations is not a sign-in each. `close()` ends those connections.
export function sshWrapper(dir, { knownHosts, identity, share = false }) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  // A socket's path must stay short: a folder of its own at the top of the temporary folder.
  const sockets = share ? mkdtempSync(join(tmpdir(), "qvmux-")) : null;
  const sharing = share ? `-o ControlMaster=auto -o ControlPath=${sockets}/%C -o ControlPersist=20 ` : "";
  writeFileSync(
    join(bin, "ssh"),
    `#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile=${knownHosts} -o GlobalKnownHostsFile=/dev/null -o IdentityFile=${identity} -o IdentitiesOnly=yes ${sharing}"$@"\n`,
    { mode: 0o755 },
  );
  return {
    bin,
    close() {
      if (!sockets) return;
      for (const name of readdirSync(sockets)) spawnSync("/usr/bin/ssh", ["-F", "/dev/null", "-o", `ControlPath=${join(sockets, name)}`, "-O", "exit", "x"], { stdio: "ignore", timeout: 10_000 });
      rmSync(sockets, { recursive: true, force: true });
    },
  };
}
