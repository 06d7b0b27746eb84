import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandBlock, ZuzizMessage } from "../model/conversation";

const runs: string[] = [];
const audit: string[] = [];
const exitCodes = new Map<string, number>();
const confirm = vi.fn(async () => false);

vi.mock("../../terminal/store/commandRunner", async (orig) => ({
  ...(await orig<typeof import("../../terminal/store/commandRunner")>()),
  resolveSession: (id: string) => (id === "s1" ? { id } : null),
  getSessionShell: () => "posix",
  executeSessionCommand: async (_id: string, command: string) => {
    runs.push(command);
    return { sessionId: "s1", host: "box", command, output: command + " out", exitCode: exitCodes.get(command) ?? 0, timedOut: false, stopped: false, durationMs: 3 };
  },
}));
vi.mock("../../logs/store/logging", () => ({
  appendAuditEntry: async (event: string, b: CommandBlock, extra?: { mode?: string }) => void audit.push(event + " " + b.command + (extra?.mode ? " " + extra.mode : "")),
}));
vi.mock("../../shell/store/dialogs", () => ({ dialogs: { confirm } }));

const { useTerminalStore } = await import("../../terminal/store");
const { zuzizPanel } = await import("./zuzizStore");
const { autoRunReply, executePendingCommand, skipPendingCommand } = await import("./blocks");
const { makeBlocks } = await import("./conversation");
const { crossSessionList } = await import("../model/crossSession");

const block = (i: number, command: string, extra: Partial<CommandBlock> = {}): CommandBlock => ({
  id: "cmd-" + i,
  command,
  language: "bash",
  targetHost: "box",
  targetSessionId: "s1",
  status: "pending",
  ...extra,
});
const reply = (commands: CommandBlock[], user: Partial<ZuzizMessage> = {}): void =>
  zuzizPanel.setState({
    messages: [
      { id: "u", role: "user", content: "check", timestamp: 1, ...user },
      { id: "r", role: "assistant", content: "", timestamp: 2, commands },
    ],
  });
const blocks = () => zuzizPanel.getState().messages.find((m) => m.id === "r")!.commands!;

beforeEach(() => {
  runs.length = 0;
  audit.length = 0;
  exitCodes.clear();
  confirm.mockClear();
  useTerminalStore.setState({ sessions: { s1: { id: "s1", status: "connected" } as never }, activeSessionId: "s1" });
});
afterEach(() => zuzizPanel.setState({ messages: [], isGenerating: false, executionMode: "confirm" }));

describe("auto-run", () => {
  it("runs read-only blocks in order and stops after the first without exit 0", async () => {
    exitCodes.set("uptime", 1);
    reply([block(0, "df -h"), block(1, "uptime"), block(2, "free -m")]);
    await autoRunReply("r", new AbortController().signal);
    expect(runs).toEqual(["df -h", "uptime"]);
    expect(blocks().map((b) => b.status)).toEqual(["completed", "failed", "pending"]);
    expect(audit).toEqual(["run df -h auto", "finished df -h", "run uptime auto", "finished uptime"]);
  });

  it("stops at a risky block without a note and at a refused one with its reason", async () => {
    reply([block(0, "ls"), block(1, "sudo systemctl restart nginx", { risk: { level: "caution", reasons: ["Uses sudo"] } })]);
    await autoRunReply("r", new AbortController().signal);
    expect(blocks()[1]).toMatchObject({ status: "pending" });
    expect(blocks()[1].autoRunNote).toBeUndefined();
    reply([block(0, "touch /tmp/x")]);
    await autoRunReply("r", new AbortController().signal);
    expect(blocks()[0].autoRunNote).toBe("touch is not on the read-only list");
  });

  it("runs a cross-session reply's step for the active session and waits at one for another", async () => {
    useTerminalStore.setState({
      sessions: { s1: { id: "s1", status: "connected" }, s2: { id: "s2", status: "connected" } } as never,
      activeSessionId: "s1",
    });
    const across = crossSessionList([{ sessionIds: ["s1", "s2"] }], { s1: "box", s2: "db" }, "s1", (label) => ({ label, shell: "posix" as const, name: label }));
    const made = makeBlocks([{ command: "ls", language: "bash" }, { command: "df -h", language: "bash", target: "@S2" }], 7, { sessionId: "s1", label: "box", shell: "posix" }, across);
    expect(made.map((b) => [b.targetSessionId, b.targetHost, b.crossSession])).toEqual([["s1", "box", true], ["s2", "db", true]]);
    reply(made);
    await autoRunReply("r", new AbortController().signal);
    expect(runs).toEqual(["ls"]);
    expect(blocks()[1]).toMatchObject({ status: "pending", autoRunNote: "It runs in another session" });
  });

  it("runs nothing in a chat with an attachment", async () => {
    reply([block(0, "ls")], { attachment: { label: "out", text: "x" } });
    await autoRunReply("r", new AbortController().signal);
    expect(runs).toEqual([]);
    expect(blocks()[0].autoRunNote).toMatch(/^This conversation includes attached/);
  });
});

describe("Run and Skip", () => {
  it("asks before a danger block and leaves it pending when declined; a caution block runs at once", async () => {
    reply([block(0, "rm -rf /srv", { risk: { level: "danger", reasons: ["Deletes files"] } }), block(1, "sudo ls", { risk: { level: "caution", reasons: ["Uses sudo"] } })]);
    await executePendingCommand("r", "cmd-0");
    expect(confirm).toHaveBeenCalledWith(expect.objectContaining({ title: "Run risky command?", confirmText: "Run", isDestructive: true }));
    expect(blocks()[0].status).toBe("pending");
    await executePendingCommand("r", "cmd-1");
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(blocks()[1]).toMatchObject({ status: "completed", output: "sudo ls out", exitCode: 0 });
    expect(audit).toEqual(["run sudo ls confirm", "finished sudo ls"]);
  });

  it("fails a block without a target or with a closed one, and skips a pending one", async () => {
    reply([block(0, "ls", { targetSessionId: undefined, targetHost: "no open session" }), block(1, "ls", { targetSessionId: "gone" }), block(2, "pwd")]);
    await executePendingCommand("r", "cmd-0");
    await executePendingCommand("r", "cmd-1");
    skipPendingCommand("r", "cmd-2");
    expect(blocks().map((b) => [b.status, b.note ?? ""])).toEqual([
      ["failed", "No terminal session was open when this was proposed. Open a session and ask again."],
      ["failed", "No open session matches box — that session has been closed."],
      ["skipped", ""],
    ]);
    expect(runs).toEqual([]);
    expect(audit).toEqual(["finished ls", "finished ls", "skipped pwd"]);
  });

  it("does nothing while a turn is in flight in auto-run", async () => {
    reply([block(0, "ls")]);
    zuzizPanel.setState({ isGenerating: true, executionMode: "auto" });
    await executePendingCommand("r", "cmd-0");
    skipPendingCommand("r", "cmd-0");
    expect(blocks()[0].status).toBe("pending");
  });
});
