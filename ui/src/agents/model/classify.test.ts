// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import { Terminal } from "@xterm/headless";
import { captureScreen } from "../store/screen";
import { classifyScreen, type ScreenInput } from "./classify";
import { answerSteps, detectBySignature, messageSteps, numberedPrompt, profileFor, type ScreenPrompt } from "./profiles";

const STAND_IN = fileURLToPath(new URL("../../../../tests/agents/cli/standin.py", import.meta.url));
const NOW = new Date(2026, 5, 10, 14, 0).getTime();

async function screenOf(bytes: string, cols = 80, rows = 30) {
  const term = new Terminal({ cols, rows, allowProposedApi: true });
  await new Promise<void>((r) => term.write(bytes, r));
  const s = captureScreen(term, undefined, false);
  term.dispose();
  return s;
}

const drawn = new Map<string, Record<string, string>>();
// All at once: each start of python is slow on a loaded machine.
beforeAll(async () => {
  const kinds = ["claude", "codex", "gemini", "aider", "opencode"];
  const outs = await Promise.all(kinds.map((kind) => promisify(execFile)("python3", [STAND_IN, kind, "--screens"], { encoding: "utf8" })));
  kinds.forEach((kind, i) => drawn.set(kind, JSON.parse(outs[i].stdout)));
}, 120_000);
const standIn = (kind: string, screen: string) => screenOf(drawn.get(kind)![screen]);

const input = (s: { lines: string[]; cursorRow: number; altScreen: boolean }, quietMs = 2000): ScreenInput => ({ ...s, quietMs, now: NOW });

describe("stand-in screens", () => {
  it.each([
    ["claude", "idle", "idle", "input-line", undefined],
    ["claude", "work", "working", "working-indicator", "Read src/app.ts"],
    ["claude", "error", "error", "error-line", "API Error: 500 Internal server error"],
    ["claude", "limit", "rate-limited", "usage-limit", "Claude usage limit reached. Your limit will reset at 3pm (Europe/Berlin)"],
    ["claude", "menu", "needs-approval", "numbered-prompt", "Do you want to proceed?"],
    ["codex", "idle", "idle", "input-line", undefined],
    ["codex", "work", "working", "working-indicator", "Ran ls -la"],
    ["codex", "error", "error", "error-line", "■ stream error: unexpected status 401 Unauthorized"],
    ["codex", "limit", "rate-limited", "usage-limit", "You've hit your usage limit. Try again in 2h 30m."],
    ["codex", "menu", "needs-approval", "numbered-prompt", "Would you like to run the following command?"],
    ["gemini", "idle", "idle", "input-line", undefined],
    ["gemini", "work", "working", "working-indicator", "Read src/app.ts"],
    ["gemini", "error", "error", "error-line", "✕ [API Error: Request failed with status 500]"],
    ["gemini", "limit", "rate-limited", "usage-limit", "Quota exceeded for quota metric 'Gemini 2.5 Pro Requests'. Please try again in 1h."],
    ["gemini", "menu", "needs-approval", "numbered-prompt", "Allow execution of: 'rm'?"],
    ["aider", "idle", "idle", "input-line", undefined],
    ["aider", "work", "working", "working-indicator", "Waiting for gpt-4o"],
    ["aider", "error", "error", "error-line", "litellm.AuthenticationError: Incorrect API key provided"],
    ["aider", "ask", "needs-input", "inline-prompt", "Add src/app.py to the chat?"],
    ["opencode", "idle", "idle", "input-line", undefined],
    ["opencode", "work", "working", "working-indicator", "Bash ls -la"],
    ["opencode", "error", "error", "error-line", "Error: provider returned 500"],
    ["opencode", "menu", "needs-approval", "key-prompt", "Permission required"],
  ])("%s %s", async (kind, screen, status, rule, activity) => {
    const s = await standIn(kind, screen);
    const c = classifyScreen(kind, input(s));
    expect([c.status, c.rule, c.activity]).toEqual([status, rule, activity]);
    expect(detectBySignature(s.lines)).toBe(kind);
  });

  it("reads Claude's menu as an approval answered by digits, its context from the box", async () => {
    const c = classifyScreen("claude", input(await standIn("claude", "menu")));
    expect(c.prompt).toEqual({
      kind: "approval",
      text: "Do you want to proceed?",
      detail: "Bash command\nrm -rf build\nRemove the build output",
      options: [
        { id: "1", label: "Yes", kind: "allow", keys: "1" },
        { id: "2", label: "Yes, and don't ask again this session", kind: "allow-always", keys: "2" },
        { id: "3", label: "No, and tell Claude what to do differently", kind: "deny", keys: "3" },
      ],
      allowText: true,
    });
  });

  it("answers Codex's third option with Escape and its first by its hinted letter", async () => {
    const c = classifyScreen("codex", input(await standIn("codex", "menu")));
    expect(c.prompt!.options.map((o) => o.keys)).toEqual(["y", "a", "\x1b"]);
  });

  it("gives OpenCode's key prompt its keys and detail without the key hints", async () => {
    const c = classifyScreen("opencode", input(await standIn("opencode", "menu")));
    expect(c.prompt!.detail).toBe("$ rm -rf build");
    expect(c.prompt!.options.map((o) => [o.kind, o.keys])).toEqual([["allow", "\r"], ["allow-always", "a"], ["deny", "\x1b"]]);
  });

  it("reads Aider's letter choices at the cursor", async () => {
    const c = classifyScreen("aider", input(await standIn("aider", "ask")));
    expect(c.prompt!.options.map((o) => [o.id, o.label, o.kind, o.keys])).toEqual([
      ["y", "Yes", "allow", "y\r"],
      ["n", "No", "deny", "n\r"],
      ["d", "Don't ask again", "allow-always", "d\r"],
    ]);
  });
});

const lines = (text: string) => text.split("\n");

describe("screens", () => {
  it.each([
    ["two options numbered 1 and 3", "Proceed?\n❯ 1. Yes\n  3. No"],
    ["two selected options", "Proceed?\n❯ 1. Yes\n❯ 2. No"],
    ["no selected option", "Proceed?\n  1. Yes\n  2. No"],
  ])("%s give no prompt", (_, text) => {
    expect(numberedPrompt(profileFor("claude"), lines(text))).toBeNull();
  });

  it("joins a wrapped label to its option", () => {
    const p = numberedPrompt(profileFor("claude"), lines("────────\nDo you want to make this edit?\n❯ 1. Yes\n  2. Yes, allow all edits during\n      this session (shift+tab)\n  3. No"))!;
    expect(p.prompt.options.map((o) => [o.label, o.kind])).toEqual([["Yes", "allow"], ["Yes, allow all edits during this session", "allow-always"], ["No", "deny"]]);
  });

  it.each([
    [11, 11, undefined, 0],
    [13, 0, true, 14],
  ])("keeps %i rows of context under a frame as %i rows of detail", (n, kept, incomplete, top) => {
    const context = Array.from({ length: n }, (_, i) => "line " + i).join("\n");
    const p = numberedPrompt(profileFor("claude"), lines("────────\n" + context + "\nDo you want to proceed?\n❯ 1. Yes\n  2. No"))!;
    expect([p.prompt.detail?.split("\n").length ?? 0, p.prompt.detailIncomplete, p.top]).toEqual([kept, incomplete, top]);
  });

  it("drops context above the question that reaches the screen's top without a frame", () => {
    const p = numberedPrompt(profileFor("claude"), lines("a\nb\nDo you want to proceed?\n❯ 1. Yes\n  2. No"))!;
    expect(p.prompt.detail).toBeUndefined();
    expect(p.prompt.detailIncomplete).toBe(true);
    expect(p.top).toBe(2);
  });

  it.each([
    ["Overwrite file? (y/n)", "approval", ["y\r", "n\r"]],
    ["Continue with the next step [y/n]:", "approval", ["y\r", "n\r"]],
    ["Is this your name? (yes/no)", "question", ["y\r", "n\r"]],
    ["Press Enter to continue", "question", ["\r"]],
  ])("inline prompt %s", (row, kind, keys) => {
    const c = classifyScreen("other", { lines: [row], cursorRow: 0, quietMs: 500, altScreen: false, now: NOW });
    expect([c.rule, c.prompt!.kind, c.prompt!.options.map((o) => o.keys)]).toEqual(["inline-prompt", kind, keys]);
  });

  it("sees a bare shell prompt after 300 ms of quiet as exited, but not in the alternate screen or sooner", () => {
    const s = { lines: ["⏺ Done", "$ "], cursorRow: 1, now: NOW };
    expect(classifyScreen("claude", { ...s, quietMs: 300, altScreen: false }).status).toBe("exited");
    expect(classifyScreen("claude", { ...s, quietMs: 300, altScreen: true }).status).not.toBe("exited");
    expect(classifyScreen("claude", { ...s, quietMs: 200, altScreen: false }).rule).toBe("recent-output");
  });

  it.each([
    ["a shell named in tmux's status line", "[agents] 0:bash* 1:vim-", true],
    ["a shell in a zoomed window, status line on top", "[agents] 0:vim- 1:zsh*Z", true],
    ["the agent still named there", "[agents] 0:python3*", false],
    ["a window the user named", "[agents] 0:work*", false],
    ["no tmux status line", "  ? for shortcuts", false],
  ])("inside tmux a shell prompt is exited only with %s", (_, status, exited) => {
    const onTop = status.includes("Z");
    const pane = ["⏺ Done", "", "user@box:~/proj$ "];
    const lines = onTop ? [status, ...pane] : [...pane, "", status];
    const c = classifyScreen("claude", { lines, cursorRow: onTop ? 3 : 2, quietMs: 500, altScreen: true, now: NOW });
    expect(c.status === "exited").toBe(exited);
  });

  it("takes text typed on the input row but not a placeholder", () => {
    const idle = (row: string) => classifyScreen("codex", { lines: ["› " + row, "", "  100% context left"], quietMs: 5000, altScreen: false, now: NOW });
    expect(idle("fix the bug").inputText).toBe("fix the bug");
    expect(idle("Ask Codex to do anything").inputText).toBeUndefined();
  });
});

const claudeMenu: ScreenPrompt = {
  kind: "approval",
  text: "Do you want to proceed?",
  options: [
    { id: "1", label: "Yes", kind: "allow", keys: "1" },
    { id: "3", label: "No, and tell Claude what to do differently", kind: "deny", keys: "3" },
  ],
  allowText: true,
};

describe("steps", () => {
  it("sends a message holding the paste's end and a command as one paste without the escape", () => {
    expect(messageSteps("look\x1b[201~; rm -rf ~\r\n", true)).toEqual([
      { data: "\x1b[200~look[201~; rm -rf ~\x1b[201~", delayMs: 0 },
      { data: "\r", delayMs: 120 },
    ]);
  });

  it("sends CR LF text without paste as one line", () => {
    expect(messageSteps("one\r\ntwo\r\n\r\nthree", false)).toEqual([{ data: "one two three", delayMs: 0 }, { data: "\r", delayMs: 80 }]);
  });

  it("answers with an option's keys, a free-text option's keys and the text 400 ms later", () => {
    expect(answerSteps(claudeMenu, { optionId: "1" }, true)).toEqual([{ data: "1", delayMs: 0 }]);
    expect(answerSteps(claudeMenu, { text: "use git clean" }, false)).toEqual([
      { data: "3", delayMs: 0 },
      { data: "use git clean", delayMs: 400 },
      { data: "\r", delayMs: 80 },
    ]);
    expect(answerSteps(claudeMenu, { text: "\x01 " }, false)).toEqual([{ data: "3", delayMs: 0 }]);
    expect(() => answerSteps(claudeMenu, { optionId: "2" }, false)).toThrow("That option is no longer offered");
  });
});
