import { beforeEach, describe, expect, it, vi } from "vitest";

const typed: [string, string][] = [];
let desktop = true;
const reports: Record<string, string> = {};
vi.mock("../../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../bridge/bridge")>()),
  isDesktop: () => desktop,
  invokeCommand: async (name: string, args: { sessionId: string }) => {
    if (name !== "scan_agent_work") throw new Error("unexpected " + name);
    if (!(args.sessionId in reports)) throw new Error("Session is not connected");
    return reports[args.sessionId];
  },
}));
vi.mock("../../../terminal/output/channel", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../terminal/output/channel")>()),
  sendInput: async (id: string, text: string) => void typed.push([id, text]),
  waitForQuiet: async () => true,
}));

const { useTerminalStore } = await import("../../../terminal/store");
const { upsertAgent, useAgentStore } = await import("../../store/records");
const { attachPane, chooseSession, resumeConversation, scanHost, BUSY_NOT_SAVED, DESKTOP_ONLY, SESSION_CLOSED } = await import("./resume");
const { UNSAFE_TYPING } = await import("../model/scan");

const U = "0f8fad5b-d9cb-469f-a165-70867728950e";
beforeEach(() => {
  typed.length = 0;
  desktop = true;
  useAgentStore.setState({ records: {} });
  useTerminalStore.setState({
    savedHosts: [],
    sessions: { s1: { id: "s1", hostId: "quick-1", name: "web", host: "127.0.0.2", username: "dev", status: "connected", history: [] } } as never,
    activeSessionId: "s1",
  });
});

describe("Resume", () => {
  it("scans through the core and reads the report, only in the desktop app", async () => {
    reports.s1 = "__QVL_AGENTS_BEGIN__\nT|/usr/bin/tmux\nP|work|0.0|5|claude|1|/srv\n__QVL_AGENTS_END__\n";
    expect((await scanHost("s1")).panes).toEqual([{ tmuxSession: "work", pane: "0.0", kind: "claude", cwd: "/srv", attached: true, command: "claude" }]);
    await expect(scanHost("gone")).rejects.toThrow("Session is not connected");
    desktop = false;
    await expect(scanHost("s1")).rejects.toThrow(DESKTOP_ONLY);
  });

  it("types the resume line into a free session and refuses host text holding control characters", async () => {
    expect(await resumeConversation("s1", { kind: "claude", id: U, updatedAt: 0, cwd: "~/my app" })).toBe("s1");
    expect(typed).toEqual([["s1", "cd ~/'my app' && claude --resume " + U + "\r"]]);
    await expect(resumeConversation("s1", { kind: "codex", id: U, updatedAt: 0, cwd: "/x\x15rm -rf ~" })).rejects.toThrow(UNSAFE_TYPING);
    await expect(attachPane("s1", { tmuxSession: "w\x1b[2~", pane: "0.0", kind: "claude", cwd: "", attached: false, command: "claude" })).rejects.toThrow(UNSAFE_TYPING);
    expect(typed.length).toBe(1);
  });

  it("does not type into a busy session whose host is not saved, nor into a closed one", async () => {
    upsertAgent({ sessionId: "s1", kind: "claude", name: "Claude Code", hostLabel: "", status: "working", startedAt: 0, lastActivityAt: 0, source: "terminal" });
    await expect(chooseSession("s1")).rejects.toThrow(BUSY_NOT_SAVED);
    await expect(chooseSession("nope")).rejects.toThrow(SESSION_CLOSED);
  });

  it("selects the agent's pane once tmux has drawn, however late that comes", async () => {
    vi.useFakeTimers();
    try {
      expect(await attachPane("s1", { tmuxSession: "work", pane: "1.1", kind: "claude", cwd: "", attached: false, command: "claude" })).toBe("s1");
      expect(typed).toEqual([["s1", "tmux attach-session -t 'work'\r"]]);
      await vi.advanceTimersByTimeAsync(5_000);
      expect(typed.length).toBe(1);
      const s1 = useTerminalStore.getState().sessions.s1;
      useTerminalStore.setState({ sessions: { s1: { ...s1, tmux: { inTmux: true, attachedSession: "work", prefix: "C-b" } } } as never });
      await vi.advanceTimersByTimeAsync(1_000);
      expect(typed.slice(1)).toEqual([["s1", "\x02:"], ["s1", "select-window -t :1 ; select-pane -t :1.1\r"]]);
    } finally {
      vi.useRealTimers();
    }
  });
});
