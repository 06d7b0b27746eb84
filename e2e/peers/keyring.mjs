// A desktop keyring of the test's own: a private D-Bus session bus and gnome-keyring-daemon
// (secrets only, its login keyring unlocked), in folders that end with the test.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

async function until(check, what, timeout = 15_000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check().then(() => true, () => false)) return;
    if (Date.now() > end) throw new Error(`keyring: ${what} never came`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function startKeyring() {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-keyring-"));
  const home = join(dir, "home");
  const runtime = join(dir, "run");
  mkdirSync(home, { mode: 0o700 });
  mkdirSync(runtime, { mode: 0o700 });
  const address = `unix:path=${join(dir, "bus")}`;
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: address, DISPLAY: "" };
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=${address}`], { env, stdio: "ignore" });
  const children = [bus];
  const stop = async () => {
    for (const c of children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill("SIGTERM");
        await new Promise((r) => c.once("exit", r));
      }
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const gdbus = (...args) => run("gdbus", ["call", "--session", ...args], { env });
    await until(() => gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"), "the session bus");
    const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
    children.push(daemon);
    daemon.stdin.end("keyring-test-password");
    await until(
      () =>
        gdbus("--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets/aliases/default", "--method",
          "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked").then(({ stdout }) => {
          if (!stdout.includes("false")) throw new Error("locked");
        }),
      "an unlocked default collection",
    );
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    // What the core needs to reach this keyring.
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    // The items of the vault's schema with this key id, as `secret-tool` lists them.
    async items(keyId) {
      const { stdout } = await run("secret-tool", ["search", "--all", "keyId", keyId], { env }).catch((e) => ({ stdout: e.stdout ?? "" }));
      return stdout;
    },
    stop,
  };
}
