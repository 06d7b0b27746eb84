// @vitest-environment node
// The Codex blocks, each result read back by Python's tomllib.
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { NOTIFY_KEPT, removeBlocks, TUI_INLINE, writeCodexConfig } from "./codexConfig";

// One interpreter for every text of a case: starting Python is the slow part.
const tomls = (texts: string[]): unknown[] =>
  JSON.parse(
    execFileSync("/usr/bin/python3", ["-c", "import sys, tomllib, json; print(json.dumps([tomllib.loads(t) for t in json.load(sys.stdin)]))"], { input: JSON.stringify(texts), encoding: "utf8" }),
  );
const SCRIPT = '/home/a "q"\\x/.quenvel/agent-hook.sh';
const TUI = { notifications: true, notification_method: "osc9", notification_condition: "always" };

describe("Codex config", () => {
  it.each([
    ["no file", null, { notify: ["sh", SCRIPT, "codex", "turn"], tui: TUI }, [], ["notify", "tui"]],
    ["a model and a table", 'model = "o3"\n\n[profiles.x]\nmodel = "o4"\n', { model: "o3", notify: ["sh", SCRIPT, "codex", "turn"], profiles: { x: { model: "o4" } }, tui: TUI }, [], ["notify", "tui"]],
    ["its own notify", 'notify = ["my-notify"]\n', { notify: ["my-notify"], tui: TUI }, [NOTIFY_KEPT], ["tui"]],
    ["inline tui keys", 'tui.notifications = false\n', { notify: ["sh", SCRIPT, "codex", "turn"], tui: { notifications: false } }, [TUI_INLINE], ["notify"]],
    ["a [tui] table with one key", '[tui]\nnotifications = false\n', { notify: ["sh", SCRIPT, "codex", "turn"], tui: { notifications: false, notification_method: "osc9", notification_condition: "always" } }, ["Your [tui] notifications is kept as you set it."], ["notify", "tui"]],
    ["a [tui] table with every key", '[tui]\nnotifications = false\nnotification_method = "bel"\nnotification_condition = "unfocused"\n', { notify: ["sh", SCRIPT, "codex", "turn"], tui: { notifications: false, notification_method: "bel", notification_condition: "unfocused" } }, ["Your [tui] notifications, notification_method, notification_condition are kept as you set them."], ["notify"]],
  ])("%s", (_, current, parsed, notes, blocks) => {
    const out = writeCodexConfig(current, SCRIPT);
    expect(out.notes).toEqual(notes);
    expect(out.blocks).toEqual(blocks);
    // Writing again gives the same text; taking the blocks out gives the user's text back.
    expect(writeCodexConfig(out.text, SCRIPT).text).toBe(out.text);
    const removed = current === null ? null : removeBlocks(out.text, out.blocks);
    if (current !== null) expect(removed).toBe(current);
    const [written, ...back] = tomls(current === null ? [out.text] : [out.text, removed as string, current]);
    expect(written).toEqual(parsed);
    if (current !== null) expect(back[0]).toEqual(back[1]);
  });

  it("keeps CR LF and leaves a block without its end alone", () => {
    const out = writeCodexConfig('model = "o3"\r\n', SCRIPT);
    expect(out.text).toContain("\r\n# >>> quenvel-agent-status:tui >>> (managed by Quenvel)\r\n[tui]\r\n");
    expect(out.text.replace(/\r\n/g, "")).not.toContain("\n");
    const broken = "# >>> quenvel-agent-status:tui >>> (managed by Quenvel)\n[tui]\n";
    expect(removeBlocks(broken, ["tui"])).toBe(broken);
  });
});
