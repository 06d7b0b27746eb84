// The WebKitGTK page of bench/webkit_driver.cpp under its own Xvfb: load(url) and call(body),
// where body is the text of an async function run in the page's main world.
import { spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync } from "node:fs";

const BIN = process.env.QUENVEL_WEBKIT_DRIVER_BIN ?? new URL("../build/bench/webkit_driver", import.meta.url).pathname;

// False when this machine cannot run it (no window build, no xvfb-run).
export function webkitAvailable() {
  return existsSync(BIN) && spawnSync("sh", ["-c", "command -v xvfb-run"]).status === 0;
}

export async function startWebKit() {
  const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", BIN], {
    stdio: ["pipe", "pipe", "inherit"],
    detached: true,
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error("the WebKitGTK driver ended");
    return value;
  };
  let queue = Promise.resolve();
  const ask = (line) => {
    const turn = queue.then(async () => {
      child.stdin.write(line + "\n");
      return next();
    });
    queue = turn.catch(() => {});
    return turn;
  };
  return {
    load: async (url) => {
      const got = await ask(`load ${url}`);
      if (got !== "loaded") throw new Error(`load ${url}: ${got}`);
    },
    call: async (body) => {
      const got = await ask(`call ${JSON.stringify(body)}`);
      if (got.startsWith("error ")) throw new Error(got);
      return JSON.parse(got);
    },
    stop: () => {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {}
    },
  };
}
