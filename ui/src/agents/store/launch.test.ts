import { beforeEach, describe, expect, it, vi } from "vitest";

let desktop = true;
let probe: unknown = null;
const runs: string[][] = [];
const typed: Array<[string, string]> = [];

vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => desktop,
}));
vi.mock("./workflows", () => ({
  runWorkflow: async (_id: string, _script: string, args: string[]) => {
    runs.push(args);
    if (probe instanceof Error) throw probe;
    return probe;
  },
}));
vi.mock("../../terminal/output/channel", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../terminal/output/channel")>()),
  sendInput: async (id: string, text: string) => void typed.push([id, text]),
  waitForQuiet: async () => true,
}));

const { useTerminalStore } = await import("../../terminal/store");
const { launchSnippet, scan, useLaunchStore, typeInstallCommand } = await import("./launch");
const { typedLineOf } = await import("../../terminal/store/tracking");

const remote = { id: "s1", hostId: "h1", name: "web", host: "127.0.0.2", username: "dev", status: "connected", history: [] };
const aider = { id: "snip-aider-codex", title: "Aider", agent: "codex", directory: "~/project", preFlightCommands: ["cd ~/project"], launchCommand: "aider" };

beforeEach(() => {
  desktop = true;
  runs.length = 0;
  typed.length = 0;
  probe = { code: 0, stdout: "claude\t/usr/bin/claude\t2.1.0 (Claude Code)\n", stderr: "", truncated: false };
  useLaunchStore.setState({ byHost: {}, scanning: {}, status: null });
  useTerminalStore.setState({ sessions: { s1: remote } as never, activeSessionId: "s1", isAgentModalOpen: true });
});

describe("launching", () => {
  it("types the cd line, the pre-flight commands and the launch command, and tags the session with the agent it starts", async () => {
    expect(await launchSnippet(aider as never, "~/my project", true)).toBe(true);
    expect(typed).toEqual([["s1", "cd ~/'my project'\r"], ["s1", "cd ~/project\r"], ["s1", "aider\r"]]);
    expect(useTerminalStore.getState().sessions.s1.history).toEqual(["cd ~/'my project'", "cd ~/project", "aider"]);
    expect(useTerminalStore.getState().sessions.s1.activeAgent).toMatchObject({ name: "aider", displayName: "Aider", mode: "cli" });
    expect(useTerminalStore.getState().isAgentModalOpen).toBe(false);
  });

  it("types the launch command without Enter and tags nothing when Enter is off", async () => {
    await launchSnippet(aider as never, "", false);
    expect(typed).toEqual([["s1", "cd ~/project\r"], ["s1", "aider"]]);
    expect(useTerminalStore.getState().sessions.s1.activeAgent).toBeUndefined();
    // The line waits on the prompt as if typed, so the user's Enter runs a command the page knows.
    expect(typedLineOf("s1")).toBe("aider");
    expect(useTerminalStore.getState().sessions.s1.history).toEqual(["cd ~/project"]);
  });

  it("says why nothing was sent", async () => {
    useTerminalStore.setState({ sessions: {}, activeSessionId: null, savedHosts: [] });
    expect(await launchSnippet(aider as never, "", true)).toBe(false);
    expect(useLaunchStore.getState().status).toEqual({ busy: false, text: "No session is open and there are no saved hosts. Open a session first." });
    desktop = false;
    await typeInstallCommand("claude");
    expect(useLaunchStore.getState().status!.text).toBe("Running commands in a terminal is available in the Quenvel desktop app.");
    expect(typed).toEqual([]);
  });
});

describe("the host probe", () => {
  it("asks for every binary once, reuses a fresh result unless forced, and keeps findings beside a failure", async () => {
    await scan("s1");
    await scan("s1");
    expect(runs).toEqual([["claude", "codex", "grok", "gemini", "opencode", "cursor-agent", "agent", "aider"]]);
    expect(useLaunchStore.getState().byHost.h1.found.claude).toEqual({ command: "claude", path: "/usr/bin/claude", version: "2.1.0 (Claude Code)" });
    probe = new Error("Session is not connected");
    await scan("s1", true);
    expect(useLaunchStore.getState().byHost.h1).toMatchObject({ error: "Session is not connected", found: { claude: { path: "/usr/bin/claude" } } });
  });

  it("does not probe this computer", async () => {
    useTerminalStore.setState({ sessions: { s1: { ...remote, host: "::1" } } as never });
    await scan("s1");
    expect(runs).toEqual([]);
  });
});
