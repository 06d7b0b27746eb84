import { describe, expect, it } from "vitest";
import { parseReply, playbookReply, proposedCommands, systemPrompt, type TurnTarget } from "./reply";
import { buildHistory, cleanMessages, loadTasks, prepareMessages, type ZuzizMessage, GREETING, NOTHING_TO_SEND, STOPPED_TRACKING } from "./conversation";
import { errorBodyMessage, parseDuration, resetFromBody, resetFromHeaders, usageCost } from "./limits";

const ssh: TurnTarget = { sessionId: "s1", label: "user@127.0.0.2", shell: "posix" };

describe("the reply parser", () => {
  it.each([
    ["```console\ndf -h\n```", []],
    ["```bash\ndf -h\n```", [{ command: "df -h", language: "bash" }]],
    ["```BASH\n$ df -h\n\n  $ uptime  \n```", [{ command: "df -h\n\nuptime", language: "bash" }]],
    ["```bash\n$ df -h\nuptime\n```", [{ command: "$ df -h\nuptime", language: "bash" }]],
    ["```bash target=s2\nls\n```", [{ command: "ls", language: "bash", target: "s2" }]],
    ["```pwsh\nGet-Process\n```\ntext\n```sh\n   \n```", [{ command: "Get-Process", language: "pwsh" }]],
    ["```\nls\n```", []],
  ])("%j proposes %j", (text, commands) => expect(proposedCommands(text)).toEqual(commands));

  it("text between blocks stays, code blocks keep their language", () => {
    expect(parseReply("Look:\n```text\nout\n```\nthen\n```bash\nls -l   \n```")).toEqual([
      { kind: "text", text: "Look:\n" },
      { kind: "code", language: "text", code: "out" },
      { kind: "text", text: "\nthen\n" },
      { kind: "command", language: "bash", command: "ls -l" },
    ]);
  });
});

describe("the system prompt", () => {
  it("names the target and its shell, and keeps four paragraphs", () => {
    const p = systemPrompt(ssh).split("\n\n");
    expect(p).toHaveLength(4);
    expect(p[0]).toBe("You are Viruz, the assistant built into Quenvel, an SSH and terminal client. You help the user understand and operate their servers.");
    expect(p[1]).toBe("The user's active terminal is user@127.0.0.2, assumed to be a POSIX shell (bash/zsh). Tag commands ```bash.");
    expect(p[2]).toContain("its own fenced code block");
    expect(p[2]).toContain("tagged text");
    expect(p[3]).toContain("Never claim that a command ran and never invent its output");
    expect(p[3]).toContain("sudo");
    expect(systemPrompt({ ...ssh, label: "local terminal (pwsh)", shell: "powershell" }).split("\n\n")[1]).toBe(
      "The user's active terminal is local terminal (pwsh), a local Windows PowerShell session. Write commands for PowerShell and tag them ```powershell.",
    );
    expect(systemPrompt({ ...ssh, label: "local terminal (cmd)", shell: "cmd" }).split("\n\n")[1]).toBe("The user's active terminal is local terminal (cmd), a Windows cmd.exe session.");
    expect(systemPrompt(null).split("\n\n")[1]).toBe("No terminal session is currently open in Quenvel, so nothing you suggest can be run until the user opens one.");
  });
});

describe("playbooks", () => {
  it("disk and docker on SSH give the health commands then Docker's, whole words only", () => {
    const r = playbookReply("check DISK and docker", ssh);
    expect(r.content.split("\n")[0]).toBe("Playbook: **System health, Docker** for user@127.0.0.2.");
    expect(r.commands.map((c) => c.command)).toEqual([
      "uptime",
      "free -h",
      "df -h -x tmpfs -x devtmpfs",
      "ps aux --sort=-%cpu | head -n 6",
      "systemctl --failed --no-pager",
      "docker --version",
      "docker ps -a",
      "docker system df",
    ]);
    expect(playbookReply("diskette dockers", ssh).commands).toEqual([]);
  });

  it("no keyword lists the topics; no session or a Windows shell proposes nothing", () => {
    const hello = playbookReply("hello there", ssh);
    expect(hello.commands).toEqual([]);
    expect(hello.content).toContain("- **Network & ports**: `ss -tulpn`, `sudo -n ufw status verbose`");
    expect(playbookReply("ports", null).content).toBe(
      "Matched playbook: **Network & ports**. Playbook commands run in the active terminal session, and none is open. Open an SSH session and ask again.",
    );
    const win = playbookReply("logs", { sessionId: "l", label: "local terminal (PowerShell)", shell: "powershell" });
    expect(win.commands).toEqual([]);
    expect(win.content).toContain("the active session (local terminal (PowerShell)) is a Windows shell");
  });
});

const user = (content: string, extra: Partial<ZuzizMessage> = {}): ZuzizMessage => ({ id: "u" + content, role: "user", content, timestamp: 1, ...extra });
const agent = (content: string, extra: Partial<ZuzizMessage> = {}): ZuzizMessage => ({ id: "a" + content, role: "assistant", content, timestamp: 1, ...extra });

describe("history and preparation", () => {
  it("skips the greeting, appends attachments and sends the finished results with the next message", () => {
    const long = "x".repeat(5000) + "END";
    const history = buildHistory([
      GREETING,
      user("Please look at the attached terminal output.", { attachment: { label: "Terminal s1", text: "boom" } }),
      agent("Try these", {
        commands: [
          { id: "1", command: "df -h", language: "bash", targetHost: "h", status: "completed", exitCode: 0, output: long },
          { id: "2", command: "rm x", language: "bash", targetHost: "h", status: "skipped" },
          { id: "3", command: "top", language: "bash", targetHost: "h", status: "timeout", exitCode: null, note: "No exit status after 5s." },
          { id: "4", command: "ls", language: "bash", targetHost: "h", status: "pending" },
        ],
      }),
      agent("", { isError: true }),
      user("and now?"),
    ]);
    expect(history[0]).toEqual({ role: "user", content: 'Please look at the attached terminal output.\n\n<attached_context label="Terminal s1">\nboom\n</attached_context>' });
    expect(history[1]).toEqual({ role: "assistant", content: "Try these" });
    const next = history[2].content;
    expect(next.startsWith("Results of commands I ran from your previous reply:\n$ df -h\n(exit status 0)\n```text\n" + "x".repeat(3997) + "END\n```\n\n$ rm x\n(not run — skipped by the user)")).toBe(true);
    expect(next).toContain("\n\n$ top\n(No exit status after 5s.)\n```text\n\n```\n\nand now?");
    expect(next).not.toContain("$ ls");
    expect(history).toHaveLength(3);
  });

  it("merges two user messages in a row, drops blank and leading replies, redacts, and refuses nothing", () => {
    const redact = (t: string) => t.replace("hunter2", "[REDACTED:vault-secret]");
    expect(
      prepareMessages(
        [
          { role: "assistant", content: "old" },
          { role: "user", content: "first hunter2" },
          { role: "user", content: "  " },
          { role: "user", content: "second", images: [{ mimeType: "image/png", data: "AA" }] },
        ],
        redact,
      ),
    ).toEqual([{ role: "user", content: "first [REDACTED:vault-secret]\n\nsecond", images: [{ mimeType: "image/png", data: "AA" }] }]);
    expect(() => prepareMessages([{ role: "assistant", content: "hi" }], redact)).toThrow(NOTHING_TO_SEND);
  });

  it("cleaning for saving: no greeting, a running block becomes timeout, tails of 4,000", () => {
    const [m] = cleanMessages([
      GREETING,
      agent("r", { isStreaming: true, commands: [{ id: "1", command: "sleep 9", language: "bash", targetHost: "h", status: "running", output: "y".repeat(4100), isOutputExpanded: true }] }),
    ]);
    expect(m.isStreaming).toBe(false);
    expect(m.commands![0]).toMatchObject({ status: "timeout", exitCode: null, note: STOPPED_TRACKING, isOutputExpanded: false });
    expect(m.commands![0].output).toHaveLength(4000);
  });

  it("loading drops damaged chats and messages", () => {
    const tasks = loadTasks([
      { id: "t1", title: "ok", timestamp: 5, messages: [user("hi"), { role: "system", content: "x" }, { role: "user", content: 7 }, "junk", null, agent("yo")] },
      { id: 2, title: "bad", messages: [] },
      { id: "t3", title: "no list", messages: "x" },
      "junk",
    ]);
    expect(tasks).toHaveLength(1);
    expect(tasks[0].messages.map((m) => m.content)).toEqual(["hi", "yo"]);
    expect(loadTasks({})).toEqual([]);
  });
});

describe("limits, error bodies and cost", () => {
  it.each([
    ["1h 30m", 5_400_000],
    ["6m0s", 360_000],
    ["250ms", 250],
    ["1.5 seconds", 1_500],
    ["2 days", 172_800_000],
    ["soon", undefined],
    ["5 apples", undefined],
  ])("parseDuration(%j) is %j", (t, ms) => expect(parseDuration(t)).toBe(ms));

  const now = 1_800_000_000_000;
  const headers = (h: Record<string, string>) => (name: string) => h[name] ?? null;
  it.each([
    [{ "retry-after": "30", "anthropic-ratelimit-tokens-reset": new Date(now + 900_000).toISOString() }, now + 30_000],
    [{ "retry-after": new Date(now + 5_000).toUTCString() }, Math.floor((now + 5_000) / 1000) * 1000],
    [{ "x-ratelimit-reset-tokens": "6m0s" }, now + 360_000],
    [{ "x-ratelimit-reset-tokens": "6m0s", "anthropic-ratelimit-tokens-reset": new Date(now + 900_000).toISOString() }, now + 900_000],
    [{ "x-ratelimit-reset-requests": "1s", "x-ratelimit-reset-tokens": "20s" }, now + 20_000],
    [{ "retry-after": "0" }, now],
    [{ "x-ratelimit-reset-tokens": "0s" }, now],
    [{ "anthropic-ratelimit-requests-reset": new Date(now - 4_000).toISOString() }, now - 4_000],
    [{ "retry-after": "soon", "x-ratelimit-reset-requests": "later" }, null],
    [{}, null],
  ])("headers %j reset at %j", (h, at) => expect(resetFromHeaders(headers(h), now)).toBe(at));

  it("the body's retryDelay or a 'retry in' phrase", () => {
    expect(resetFromBody('{"error":{"details":[{"retryDelay": "37s"}]}}', now)).toBe(now + 37_000);
    expect(resetFromBody("Please retry in 2m.", now)).toBe(now + 120_000);
    expect(resetFromBody("slow down", now)).toBeNull();
  });

  it.each([
    ['{"error":{"message":"bad key"}}', "bad key"],
    ['{"error":"plain"}', "plain"],
    ['{"error":{"code":5},"message":"outer"}', "outer"],
    ['{"error":{"code":5}}', '{"error":{"code":5}}'],
    ["not json", "not json"],
    ["", "Too Many Requests"],
  ])("error body %j reads %j", (body, text) => expect(errorBodyMessage(body, "Too Many Requests")).toBe(text));

  it("cost with cache reads and writes, 0 for Ollama, nothing without a price", () => {
    expect(usageCost("anthropic", { input: 5, output: 25 }, { input: 1000, output: 500, cacheRead: 2000, cacheWrite: 100 })).toBeCloseTo(0.019125, 9);
    expect(usageCost("ollama", null, { input: 9, output: 9 })).toBe(0);
    expect(usageCost("openai", null, { input: 9, output: 9 })).toBeUndefined();
  });
});
