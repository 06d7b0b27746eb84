// A real OpenSSH sshd on loopback for the browser tests: generated host key and config, PAM
// keyboard-interactive sign-in for the shared local test account.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, rmSync, openSync, mkdirSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const USER = "quenveltest";
const PASSWORD_FILE = "/tmp/quenvel-test-user.pw";

// The same account and password store as the C++ test peers, made under the same lock.
export function testUser() {
  execFileSync("sh", [
    "-c",
    `exec 9>/tmp/quenvel-test-user.lock; flock 9
     if id ${USER} >/dev/null 2>&1 && [ -f ${PASSWORD_FILE} ]; then exit 0; fi
     pw="Pw$(head -c 12 /dev/urandom | base64 | tr -d '/+=')"
     id ${USER} >/dev/null 2>&1 || useradd -m -s /bin/sh ${USER}
     echo "${USER}:$pw" | chpasswd
     umask 077; printf %s "$pw" > ${PASSWORD_FILE}`,
  ]);
  return { name: USER, password: readFileSync(PASSWORD_FILE, "utf8") };
}

// 127.0.0.1 reads as the local computer to the terminals; this name for it does not.
export const REMOTE_LOOPBACK = "127.1";

async function freePort() {
  const srv = createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

async function waitPort(port, child) {
  for (let i = 0; i < 500; i++) {
    if (child.exitCode !== null) throw new Error("sshd ended at start");
    const ok = await new Promise((resolve) => {
      const s = connect(port, "127.0.0.1", () => {
        s.destroy();
        resolve(true);
      });
      s.on("error", () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error("sshd never listened");
}

export async function startSshd({ extra = "" } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-e2e-sshd-"));
  mkdirSync("/run/sshd", { recursive: true });
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(dir, "host_ed25519")]);
  const port = await freePort();
  writeFileSync(
    join(dir, "sshd_config"),
    `${extra}
Port ${port}
ListenAddress 127.0.0.1
HostKey ${join(dir, "host_ed25519")}
PidFile none
StrictModes no
UsePAM yes
KbdInteractiveAuthentication yes
PasswordAuthentication no
AuthenticationMethods keyboard-interactive
LogLevel VERBOSE
`,
  );
  const log = join(dir, "sshd.log");
  const out = openSync(log, "a");
  const child = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", join(dir, "sshd_config")], { stdio: ["ignore", out, out] });
  await waitPort(port, child);
  const fingerprint = execFileSync("ssh-keygen", ["-lf", join(dir, "host_ed25519.pub")], { encoding: "utf8" }).split(" ")[1];
  return {
    port,
    fingerprint,
    log: () => readFileSync(log, "utf8"),
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
