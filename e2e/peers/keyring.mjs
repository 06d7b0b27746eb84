// A desktop keyring of the test's own: a private D-Bus session bus and gnome-keyring-daemon
// (secrets only, its login keyring unlocked), in folders that end with the test.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { startSessionBus, until } from "./sessionBus.mjs";

const run = promisify(execFile);

export async function startKeyring() {
  const { env, address, children, stop } = await startSessionBus("quenvel-keyring-");
  try {
    const gdbus = (...args) => run("gdbus", ["call", "--session", ...args], { env });
    const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "pipe"] });
    let said = "";
    daemon.stderr.on("data", (d) => (said += d));
    daemon.on("exit", (code) => (said += ` [exited ${code}]`));
    children.push(daemon);
    daemon.stdin.end("keyring-test-password");
    await until(
      () =>
        gdbus("--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets/aliases/default", "--method",
          "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked").then(({ stdout }) => {
          if (!stdout.includes("false")) throw new Error("locked");
        }),
      "keyring: an unlocked default collection",
      15_000,
      () => said.trim(),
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
