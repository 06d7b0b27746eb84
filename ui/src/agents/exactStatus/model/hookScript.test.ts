// @vitest-environment node
// The hook script under shellcheck and dash, as the agents run it.
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { claudeHooks, HOOK_SCRIPT, hookCommand, openCodePlugin } from "./hookScript";

const dir = mkdtempSync(join(tmpdir(), "hook-"));
const script = join(dir, "agent-hook.sh");
writeFileSync(script, HOOK_SCRIPT);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// Runs the script with no terminal: what it prints, and the payload it would write.
function hook(args: string[], input = "", env: Record<string, string> = {}) {
  const r = spawnSync("setsid", ["dash", script, ...args], { input, encoding: "utf8", cwd: dir, env: { PATH: process.env.PATH ?? "", HOME: dir, ...env } });
  return { code: r.status, out: r.stdout };
}
const hex = (s: string) => Buffer.from(s).toString("hex");

describe("the hook script", () => {
  it("is clean under shellcheck as POSIX sh", () => {
    const r = spawnSync("shellcheck", ["-s", "sh", script], { encoding: "utf8" });
    expect(r.stdout + r.stderr).toBe("");
    expect(r.status).toBe(0);
  });

  it.each([
    ["a session id", '{"session_id": "abc-1.2:3_x"}', `;sid=abc-1.2:3_x`],
    ["an id with other characters", '{"session_id":"bad id!"}', ""],
    ["an id of 129 characters", `{"session_id":"${"a".repeat(129)}"}`, ""],
    ["an id of 128 characters over two lines", `{"session_id":\n "${"b".repeat(128)}"}`, `;sid=${"b".repeat(128)}`],
    ["no id", "{}", ""],
  ])("claude: %s", (_, input, sid) => {
    const { code, out } = hook(["claude", "approval"], input);
    expect(code).toBe(0);
    expect(out).toBe(`{"terminalSequence":"\\u001b]777;quenvel-agent;1;claude;approval${sid};cwd=${hex(dir)}\\u0007"}\n`);
    expect(JSON.parse(out).terminalSequence).toBe(`\u001b]777;quenvel-agent;1;claude;approval${sid};cwd=${hex(dir)}\u0007`);
  });

  it("wraps the sequence for tmux", () => {
    const { out } = hook(["claude", "stop"], "", { TMUX: "/tmp/tmux-0/default,1,0" });
    expect(JSON.parse(out).terminalSequence).toBe(`\u001bPtmux;\u001b\u001b]777;quenvel-agent;1;claude;stop;cwd=${hex(dir)}\u0007\u001b\\`);
  });

  it.each([
    ["turn complete", '{"type":"agent-turn-complete","thread-id":"t1"}', 0],
    ["approval", '{"type": "approval-requested", "thread-id": "t2"}', 0],
    ["anything else", '{"type":"other"}', 0],
  ])("codex: %s exits 0 and prints nothing", (_, payload, code) => {
    expect(hook(["codex", "turn", payload])).toEqual({ code, out: "" });
  });

  it.each([["nobody", "stop"], ["claude", "nothing"], ["claude"]])("exits 0 at once for %j", (...args) => {
    expect(hook(args as string[])).toEqual({ code: 0, out: "" });
  });

  it("gemini prints {}", () => {
    expect(hook(["gemini", "tool"], '{"session_id":"g"}').out).toBe("{}\n");
  });

  it("sends one alert per event in 30 s, with the address and token never among curl's arguments", () => {
    mkdirSync(join(dir, ".quenvel"), { recursive: true });
    writeFileSync(join(dir, ".quenvel/agent-notify.conf"), "kind=webhook\nurl=https://hooks.example/x?k=1\ntoken=s3cret.t0ken\nevents=approval stop\nlabel=web-1 <b>\n");
    const bin = join(dir, "bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, "curl"), `#!/bin/sh\n{ printf 'ARGS'; printf ' %s' "$@"; printf '\\nCONF\\n'; cat; } >>"${join(dir, "curl.log")}"\n`);
    chmodSync(join(bin, "curl"), 0o755);
    const env = { PATH: `${bin}:${process.env.PATH}` };
    hook(["claude", "approval"], "", env);
    hook(["claude", "approval"], "", env);
    hook(["claude", "input"], "", env);
    let log = "";
    for (let i = 0; i < 100 && !log.includes("CONF\n") ; i++) {
      execFileSync("sleep", ["0.05"]);
      try {
        log = readFileSync(join(dir, "curl.log"), "utf8");
      } catch {
        log = "";
      }
    }
    execFileSync("sleep", ["0.3"]);
    log = readFileSync(join(dir, "curl.log"), "utf8");
    expect(log.match(/^ARGS/gm)).toHaveLength(1);
    const args = log.split("\n")[0];
    expect(args).not.toContain("hooks.example");
    expect(args).not.toContain("s3cret");
    expect(args).toContain('{"source":"quenvel-host","agent":"claude","event":"approval","host":"web-1 b","title":"Claude Code needs your approval on web-1 b"}');
    expect(log).toContain('url = "https://hooks.example/x?k=1"\nheader = "Content-Type: application/json"\nheader = "Authorization: Bearer s3cret.t0ken"\n');
  });
});

describe("the hook entries", () => {
  it("quote the script path", () => {
    expect(hookCommand("/home/o'neil/", "claude", "stop")).toBe(`sh '/home/o'\\''neil/.quenvel/agent-hook.sh' claude stop`);
    const doc = claudeHooks("/home/u") as { hooks: Record<string, { matcher?: string; hooks: { command: string; timeout: number }[] }[]> };
    expect(Object.keys(doc.hooks)).toEqual(["UserPromptSubmit", "PreToolUse", "PermissionRequest", "Notification", "Stop", "StopFailure"]);
    expect(doc.hooks.Notification.map((e) => e.matcher)).toEqual(["permission_prompt", "idle_prompt", "elicitation_dialog|agent_needs_input"]);
    expect(doc.hooks.Stop[0]).toEqual({ hooks: [{ type: "command", command: "sh '/home/u/.quenvel/agent-hook.sh' claude stop", timeout: 10 }] });
  });

  it("the OpenCode plugin holds the path as a JSON string and spawns sh directly", () => {
    const text = openCodePlugin('/home/a "b"');
    expect(text).toContain('const SCRIPT = "/home/a \\"b\\"/.quenvel/agent-hook.sh";');
    expect(text).toContain('spawn("sh", [SCRIPT, "opencode", event], { detached: true, stdio: "ignore" })');
  });
});
