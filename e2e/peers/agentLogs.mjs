// Claude Code and Codex session logs as the agents write them on a host, and the "AI usage"
// dialog's scan section as the usage browser tests read it.
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, writeFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./terminal.mjs";

export const LOG_TIME = new Date().toISOString();

// One Claude Code assistant line; `pad` makes it longer with text the extractor never passes on.
export const claudeLine = (id, cwd, input, output, pad = 0) =>
  JSON.stringify({
    cwd, type: "assistant", timestamp: LOG_TIME,
    message: { id, role: "assistant", model: "claude-opus-5", content: pad ? [{ type: "text", text: "x".repeat(pad) }] : [], usage: { input_tokens: input, cache_creation_input_tokens: 0, cache_read_input_tokens: 0, output_tokens: output } },
  }) + "\n";

// A Claude Code conversation in /srv/app and a Codex rollout in /srv/api (under $CODEX_HOME =
// <home>/codex-home), owned by `owner`.
export function writeAgentLogs(home, owner) {
  const claude = join(home, ".claude/projects/-srv-app");
  const codex = join(home, "codex-home/sessions/2026/12/17");
  mkdirSync(claude, { recursive: true });
  mkdirSync(codex, { recursive: true });
  writeFileSync(join(claude, "s1.jsonl"), claudeLine("msg_e2e_1", "/srv/app", 1000, 200));
  const total = { input_tokens: 300, cached_input_tokens: 100, output_tokens: 50, reasoning_output_tokens: 0 };
  writeFileSync(
    join(codex, "rollout-1.jsonl"),
    [
      { timestamp: LOG_TIME, type: "session_meta", payload: { cwd: "/srv/api" } },
      { timestamp: LOG_TIME, type: "turn_context", payload: { cwd: "/srv/api", model: "gpt-6-codex" } },
      { timestamp: LOG_TIME, type: "event_msg", payload: { type: "token_count", info: { total_token_usage: total, last_token_usage: total } } },
    ].map((l) => JSON.stringify(l) + "\n").join(""),
  );
  if (owner) execFileSync("chown", ["-R", owner, home]);
}

// A Claude Code log of its own project folder under <home>/.claude/projects.
export function writeClaudeLog(home, owner, folder, name, text) {
  const dir = join(home, ".claude/projects", folder);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  writeFileSync(path, text);
  execFileSync("chown", ["-R", owner, dir]);
  return path;
}

// The "AI usage" dialog of `page()` and its scan section.
export function usageView(page) {
  const usage = () => page().getByRole("dialog", { name: "AI usage" });
  const section = () => usage().getByRole("region", { name: "Claude Code and Codex on your hosts" });
  return {
    usage,
    hostLine: (where) => usage().locator(`[data-scan-host="${where}"]`),
    // A project's row in "By project (CLI agents)": its cells' texts.
    projectRow: (name) =>
      usage()
        .getByRole("region", { name: "By project (CLI agents)" })
        .locator("tbody tr")
        .evaluateAll((rows, n) => rows.map((r) => [...r.cells].map((c) => c.textContent)).find((c) => c[0].startsWith(n + " ")), name),
    // "Scan now", waited on until it answers; any other answer than `Checked <hosts>.` fails.
    async scanNow(hosts = "1 host") {
      await section().getByRole("button", { name: "Scan now" }).click();
      await waitFor(async () => {
        const said = await section().getByRole("status").textContent().catch(() => null);
        if (said !== null && said !== `Checked ${hosts}.`) throw new Error(`Scan now said: ${said}`);
        return said !== null;
      }, "the scan", 120_000);
    },
    async close() {
      await usage().getByRole("button", { name: "Done" }).click();
      await usage().waitFor({ state: "detached" });
    },
  };
}

export const READ_WINDOW = 33_554_432;

// A 40 MiB Claude Code log in /srv/big: msg_b1 at its start, msg_b2 across the edge of the first
// read window, msg_b3 at its end.
export function writeBigClaudeLog(home, owner) {
  const filler = JSON.stringify({ type: "user", message: { role: "user", content: "y".repeat(1000) } }) + "\n";
  const dir = join(home, ".claude/projects/-srv-big");
  mkdirSync(dir, { recursive: true });
  const fd = openSync(join(dir, "big.jsonl"), "w");
  let at = 0;
  const put = (text) => {
    writeSync(fd, text);
    at += Buffer.byteLength(text);
  };
  put(claudeLine("msg_b1", "/srv/big", 10, 1));
  const across = claudeLine("msg_b2", "/srv/big", 10, 1);
  while (at + filler.length < READ_WINDOW - across.length / 2) put(filler);
  put("y".repeat(READ_WINDOW - Math.floor(across.length / 2) - at - 1) + "\n");
  put(across);
  while (at < 40 * 1048576) put(filler);
  put(claudeLine("msg_b3", "/srv/big", 10, 1));
  closeSync(fd);
  execFileSync("chown", ["-R", owner, dir]);
}
