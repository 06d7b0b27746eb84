// The host script itself under sh with each awk this computer has, over logs written as the
// agents write them.
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { HOST_SCRIPT, parseListing, readEvents, splitReadOutput, type Cursor } from "./agentScan";

const home = mkdtempSync(join(tmpdir(), "quenvel-scan-"));
afterAll(() => rmSync(home, { recursive: true, force: true }));

const T = "2026-12-17T10:00:00.000Z";
const claudeLine = (id: string, output: number, extra = "") =>
  JSON.stringify({
    parentUuid: null,
    cwd: "/srv/app",
    sessionId: "s",
    type: "assistant",
    message: { id, type: "message", role: "assistant", model: "claude-opus-5", content: [{ type: "text", text: 'a "usage":{"input_tokens":999} | x' + extra }], usage: { input_tokens: 10, cache_creation_input_tokens: 100, cache_read_input_tokens: 2000, output_tokens: output } },
    timestamp: T,
  });
const usage = (i: number, c: number, o: number) => ({ input_tokens: i, cached_input_tokens: c, output_tokens: o, reasoning_output_tokens: 1, total_tokens: i + o });
const codexLines = [
  { timestamp: T, type: "session_meta", payload: { id: "r", cwd: "/home/ann/proj" } },
  { timestamp: T, type: "turn_context", payload: { cwd: "/home/ann/proj", model: "gpt-6-codex" } },
  { timestamp: T, type: "event_msg", payload: { type: "token_count", info: { total_token_usage: usage(100, 40, 20), last_token_usage: usage(100, 40, 20) } } },
  { timestamp: T, type: "event_msg", payload: { type: "token_count", info: null } },
].map((l) => JSON.stringify(l));

const claudeFile = ".claude/projects/-srv-app/s1.jsonl";
const codexFile = "codex-home/sessions/2026/12/17/rollout-1.jsonl";
const claudeText = [claudeLine("msg_1", 5), claudeLine("msg_1", 9), claudeLine("msg_2", 7, "é")].join("\n") + "\n" + claudeLine("msg_3", 1);
mkdirSync(join(home, ".claude/projects/-srv-app"), { recursive: true });
mkdirSync(join(home, "codex-home/sessions/2026/12/17"), { recursive: true });
writeFileSync(join(home, claudeFile), claudeText);
writeFileSync(join(home, codexFile), codexLines.join("\n") + "\n");
writeFileSync(join(home, ".claude/projects/-srv-app/notes.txt"), "x");

const awks = [
  ["mawk", "/usr/bin/mawk"],
  ["gawk", "/usr/bin/gawk"],
  ["busybox awk", "/usr/bin/busybox"],
].filter(([, p]) => existsSync(p));

function binWith(awk: string, bsdStat: boolean): string {
  const bin = mkdtempSync(join(tmpdir(), "quenvel-scan-bin-"));
  writeFileSync(join(bin, "awk"), `#!/bin/sh\nexec ${awk.endsWith("busybox") ? awk + " awk" : awk} "$@"\n`);
  chmodSync(join(bin, "awk"), 0o755);
  if (bsdStat) {
    // Answers only the BSD form, as a BSD stat would.
    writeFileSync(join(bin, "stat"), `#!/bin/sh\n[ "$1" = -f ] || { echo "stat: illegal option" >&2; exit 1; }\nexec /usr/bin/stat -c '%s|%Y' "$3"\n`);
    chmodSync(join(bin, "stat"), 0o755);
  }
  return bin;
}

function run(bin: string, args: string[]): string {
  const r = spawnSync("/bin/sh", ["-c", HOST_SCRIPT, "scan", ...args], { cwd: "/", env: { HOME: home, PATH: bin + ":/usr/bin:/bin", CODEX_HOME: join(home, "codex-home") }, encoding: "utf8" });
  expect([r.status, r.stderr]).toEqual([0, ""]);
  return r.stdout;
}

describe.each(awks)("the host script with %s", (_name, awk) => {
  it.each([false, true])("lists the logs (BSD stat: %s) and reads whole lines of a window", (bsd) => {
    const bin = binWith(awk, bsd);
    try {
      const listing = parseListing(run(bin, ["list", "32"]));
      const size = statSync(join(home, claudeFile)).size;
      expect(listing.map((f) => [f.kind, f.size, f.path])).toEqual([
        ["C", size, claudeFile],
        ["X", statSync(join(home, codexFile)).size, join(home, codexFile)],
      ]);
      const out = run(bin, ["read", "C", "0", String(size), claudeFile, "X", "0", "99999", join(home, codexFile), "C", "0", "9", "missing.jsonl"]);
      expect(out.endsWith("D|done\n")).toBe(true);
      const files = splitReadOutput(out);
      const claude = files.get(claudeFile)!;
      const lastStart = claudeText.lastIndexOf("\n") + 1;
      expect(claude.bytes).toBe(Buffer.byteLength(claudeText.slice(0, lastStart)));
      expect(claude.records).toEqual(["w|/srv/app", `a|${T}|msg_1|claude-opus-5|10|9|100|2000`, `a|${T}|msg_2|claude-opus-5|10|7|100|2000`]);
      expect(files.get(join(home, codexFile))!.records).toEqual(["w|/home/ann/proj", "m|gpt-6-codex", `t|${T}|100|40|20|1|100|40|20|1`]);
      expect(files.has("missing.jsonl")).toBe(false);
      const c: Cursor = { kind: "C", path: claudeFile, offset: 0, size, mtime: 1 };
      expect(readEvents(claude.records, c, new Set(), []).map((e) => [e.project, e.output])).toEqual([
        ["/srv/app", 9],
        ["/srv/app", 7],
      ]);
      // A window that starts inside a line and ends inside another handles only the line between.
      const second = claudeText.indexOf("\n") + 1;
      const third = claudeText.indexOf("\n", second) + 1;
      const partial = splitReadOutput(run(bin, ["read", "C", String(second), String(third + 10), claudeFile])).get(claudeFile)!;
      expect([partial.bytes, partial.records]).toEqual([third - second, ["w|/srv/app", `a|${T}|msg_1|claude-opus-5|10|9|100|2000`]]);
    } finally {
      rmSync(bin, { recursive: true, force: true });
    }
  });
});

it("a home folder that cannot be entered ends the script with success and nothing listed", () => {
  const r = spawnSync("/bin/sh", ["-c", HOST_SCRIPT, "scan", "list", "32"], { env: { HOME: "/nonexistent/x", PATH: "/usr/bin:/bin" }, encoding: "utf8" });
  expect([r.status, r.stdout]).toEqual([0, ""]);
});
