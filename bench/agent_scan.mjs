// The host script's "read" mode over one full batch (three 32 MiB windows of Claude Code and
// Codex logs, 96 MiB) under each awk this computer has: seconds and MiB/s, against the goal of
// 20 s under mawk, so that a host ten times slower still ends inside the 180 s limit.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageModuleBundle } from "../e2e/peers/bridge.mjs";

const MIB = 1024 * 1024;
const GOAL_S = 20;
const scan = new Function(`${await pageModuleBundle("src/copilot/model/agentScan.ts", "AgentScan")}\nreturn AgentScan;`)();

const home = mkdtempSync(join(tmpdir(), "quenvel-scan-bench-"));
const text = "x".repeat(900) + ' and a quoted \\"usage\\": part';
function claudeLog(size) {
  const lines = [];
  let n = 0;
  for (let i = 0; n < size; i++) {
    const l = JSON.stringify({
      cwd: "/srv/app",
      type: i % 3 ? "assistant" : "user",
      message: { id: "msg_" + (i >> 1), role: i % 3 ? "assistant" : "user", model: "claude-opus-5", content: [{ type: "text", text }], usage: { input_tokens: i, cache_creation_input_tokens: 3, cache_read_input_tokens: 2000, output_tokens: 40 } },
      timestamp: new Date(1_800_000_000_000 + i * 1000).toISOString(),
    }) + "\n";
    lines.push(l);
    n += l.length;
  }
  return lines.join("");
}
function codexLog(size) {
  const lines = [];
  let n = 0;
  for (let i = 0; n < size; i++) {
    const u = { input_tokens: i * 10, cached_input_tokens: i, output_tokens: i * 2, reasoning_output_tokens: 0 };
    const l = JSON.stringify(i % 2 ? { timestamp: "2026-12-17T10:00:00Z", type: "event_msg", payload: { type: "token_count", info: { total_token_usage: u, last_token_usage: u } } } : { timestamp: "2026-12-17T10:00:00Z", type: "response_item", payload: { type: "message", content: text } }) + "\n";
    lines.push(l);
    n += l.length;
  }
  return lines.join("");
}
mkdirSync(join(home, ".claude/projects/-srv-app"), { recursive: true });
const files = [
  ["C", ".claude/projects/-srv-app/a.jsonl", claudeLog(33 * MIB)],
  ["C", ".claude/projects/-srv-app/b.jsonl", claudeLog(33 * MIB)],
  ["X", ".claude/projects/-srv-app/c.jsonl", codexLog(33 * MIB)],
];
for (const [, path, body] of files) writeFileSync(join(home, path), body);
const args = ["read", ...files.flatMap(([kind, path]) => [kind, "0", String(scan.WINDOW_BYTES), path])];

const awks = [["mawk", "/usr/bin/mawk"], ["gawk", "/usr/bin/gawk"], ["busybox awk", "/usr/bin/busybox"]].filter(([, p]) => existsSync(p));
try {
  for (const [name, awk] of awks) {
    const bin = mkdtempSync(join(tmpdir(), "quenvel-scan-bench-bin-"));
    writeFileSync(join(bin, "awk"), `#!/bin/sh\nexec ${awk.endsWith("busybox") ? awk + " awk" : awk} "$@"\n`);
    chmodSync(join(bin, "awk"), 0o755);
    const start = process.hrtime.bigint();
    const r = spawnSync("/bin/sh", ["-c", scan.HOST_SCRIPT, "scan", ...args], { env: { HOME: home, PATH: bin + ":/usr/bin:/bin" }, encoding: "utf8", maxBuffer: 1 << 30 });
    const s = Number(process.hrtime.bigint() - start) / 1e9;
    rmSync(bin, { recursive: true, force: true });
    const out = scan.splitReadOutput(r.stdout);
    const handled = [...out.values()].reduce((a, f) => a + f.bytes, 0);
    const verdict = name === "mawk" ? (s <= GOAL_S ? "within" : "OVER") + ` the ${GOAL_S} s goal` : "";
    console.log(`${name.padEnd(12)} ${s.toFixed(2).padStart(7)} s  ${(handled / MIB / s).toFixed(1).padStart(7)} MiB/s  ${(handled / MIB).toFixed(1)} MiB handled, exit ${r.status}  ${verdict}`);
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
