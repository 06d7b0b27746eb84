// A private D-Bus session bus in a folder of the test's own, ended with the test.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// A bus that starts no services by itself: one it started on demand would take a name before
// the test's own peer.
const busConfig = (address) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>${address}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

export async function until(check, what, timeout = 15_000, why = () => "") {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check().then(() => true, () => false)) return;
    if (Date.now() > end) throw new Error(`${what} never came ${why()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Answers {dir, path (of the bus socket), env (for programs on this bus), children, stop}; a
// child pushed onto `children` is ended before the bus.
export async function startSessionBus(prefix = "quenvel-bus-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const home = join(dir, "home");
  const runtime = join(dir, "run");
  mkdirSync(home, { mode: 0o700 });
  mkdirSync(runtime, { mode: 0o700 });
  const path = join(dir, "bus");
  const address = `unix:path=${path}`;
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: address, DISPLAY: "" };
  writeFileSync(join(dir, "bus.conf"), busConfig(address));
  const children = [spawn("dbus-daemon", ["--config-file", join(dir, "bus.conf"), "--nofork", "--nopidfile"], { env, stdio: "ignore" })];
  const stop = async () => {
    for (const c of children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill("SIGTERM");
        await new Promise((r) => c.once("exit", r));
      }
    }
    rmSync(dir, { recursive: true, force: true, maxRetries: 3 });
  };
  try {
    const listNames = () =>
      run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"], { env });
    await until(listNames, "the session bus");
  } catch (e) {
    await stop();
    throw e;
  }
  return { dir, path, address, env, children, stop };
}
