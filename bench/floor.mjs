// The WebSocket floors (bench/ws_floor.cpp) and the figures every page bench prints: the
// median of its runs with min and max, and each run's ratio against its anchor.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { readdirSync, readFileSync } from "node:fs";

export const RUNS = Math.max(5, Number(process.env.QUENVEL_BENCH_RUNS ?? 5) || 5);

export async function startFloor() {
  const bin = process.env.QUENVEL_WS_FLOOR_BIN ?? new URL("../build/bench/ws_floor", import.meta.url).pathname;
  const child = spawn(bin, [], { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, PS1: "$ " } });
  const [port] = await once(createInterface({ input: child.stdout }), "line");
  const host = `127.0.0.1:${port.trim()}`;
  return { url: `ws://${host}`, page: `http://${host}/`, stop: () => child.kill("SIGTERM") };
}

export function spread(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
}

export const show = (s, digits = 2) => `${s.median.toFixed(digits)} [${s.min.toFixed(digits)}, ${s.max.toFixed(digits)}]`;

// The earlier build's figures and the ratio run by run; a run whose earlier figure is 0 (no
// long task at all) has no ratio and is left out of it.
export function beforeAndRatio(now, before, unit = "ms") {
  const pairs = now.map((x, i) => [x, before[i]]).filter(([, b]) => b > 0);
  const ratio = pairs.length ? `ratio now/before ${show(spread(pairs.map(([x, b]) => x / b)))}` : "no ratio (no long task before)";
  return `; before ${show(spread(before))} ${unit}, ${ratio}`;
}

// Context switches of every thread of a process so far.
export function contextSwitches(pid) {
  let n = 0;
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    const st = readFileSync(`/proc/${pid}/task/${t}/status`, "utf8");
    for (const m of st.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) n += Number(m[1]);
  }
  return n;
}
