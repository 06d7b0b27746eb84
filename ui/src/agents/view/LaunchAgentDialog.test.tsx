import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const typed: string[] = [];
vi.mock("../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../bridge/bridge")>()),
  isDesktop: () => true,
}));
vi.mock("../../terminal/output/channel", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../terminal/output/channel")>()),
  sendInput: async (_id: string, text: string) => void typed.push(text),
}));

const { useTerminalStore } = await import("../../terminal/store");
const { useLaunchStore } = await import("../store/launch");
const { LaunchAgentDialog } = await import("./LaunchAgentDialog");
const { DEFAULT_SNIPPETS } = await import("../../tools/store/snippetsSlice");
const { useExactStatusDialog } = await import("../exactStatus/store/exactStatus");

beforeEach(() => {
  typed.length = 0;
  useLaunchStore.setState({ view: "launch", snippetId: null, folder: null, pressEnter: true, status: null, byHost: {}, scanning: {} });
  useTerminalStore.setState({
    snippets: DEFAULT_SNIPPETS.map((s) => ({ ...s })) as never,
    sessions: { s1: { id: "s1", hostId: "h1", name: "web", host: "127.0.0.2", username: "dev", status: "connected", history: [] } } as never,
    activeSessionId: "s1",
    isAgentModalOpen: true,
  });
});
afterEach(cleanup);

describe("the Launch agent dialog", () => {
  it("shows the commands it types, marks the launch as typed only with Enter off, and launches", async () => {
    render(<LaunchAgentDialog />);
    expect(screen.getByText("Start an AI coding agent in a terminal session")).toBeTruthy();
    expect(screen.getByText("web (active session)")).toBeTruthy();
    const commands = () => document.querySelector("[data-launch-commands]")!.textContent;
    expect(commands()).toBe("cd ~/project\nmkdir -p ~/project && cd ~/project\nclaude");
    fireEvent.click(screen.getByRole("switch", { name: /Press Enter to start/ }));
    expect(commands()).toBe("cd ~/project\nmkdir -p ~/project && cd ~/project\nclaude  (typed, not run)");
    fireEvent.click(screen.getByRole("switch", { name: /Press Enter to start/ }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Launch" })));
    expect(typed).toEqual(["cd ~/project\r", "mkdir -p ~/project && cd ~/project\r", "claude\r"]);
    expect(useTerminalStore.getState().sessions.s1.activeAgent).toMatchObject({ name: "claude", displayName: "Claude Code CLI Agent" });
  });

  it("shows what the host has in the install view, with Update for a found tool", () => {
    useLaunchStore.setState({ view: "install", byHost: { h1: { checkedAt: Date.now(), found: { claude: { command: "claude", path: "/usr/bin/claude", version: "2.1.0 (Claude Code)" } } } } });
    render(<LaunchAgentDialog />);
    expect(screen.getByText("Installed agents are marked below")).toBeTruthy();
    const row = document.querySelector('[data-agent-tool="claude-code"]')!;
    expect(row.textContent).toContain("Installed · 2.1.0");
    expect(row.textContent).toContain("$ curl -fsSL https://claude.ai/install.sh | bash");
    expect(row.querySelector("button")!.textContent).toBe("Update");
    expect(document.querySelector('[data-agent-tool="aider"] button')!.textContent).toBe("Install");
  });

  it("says how an agent's status is read on this host and opens the exact-status dialog from the hint", () => {
    const hint = () => document.querySelector("[data-exact-status-hint]");
    const pick = (title: string) => fireEvent.change(screen.getByLabelText("Agent"), { target: { value: DEFAULT_SNIPPETS.find((s) => s.title.startsWith(title))!.id } });
    const settings = useTerminalStore.getState().settings;
    useTerminalStore.setState({ settings: { ...settings, agentHub: { ...(settings.agentHub ?? {}), exactStatusHosts: { h1: { agents: ["claude"], at: 1 } } } } as never });
    render(<LaunchAgentDialog />);
    expect(hint()!.textContent).toBe("Exact status is on for Claude Code on this host. Change");
    pick("Gemini");
    expect(hint()!.textContent).toBe("Status is read from Gemini CLI’s screen. Use exact status (hooks) for status straight from the agent.");
    fireEvent.click(screen.getByRole("button", { name: "Use exact status (hooks)" }));
    expect(useExactStatusDialog.getState().sessionId).toBe("s1");
    pick("Aider");
    expect(hint()).toBeNull();
    useTerminalStore.setState({ sessions: { s1: { ...useTerminalStore.getState().sessions.s1, protocol: "telnet" } } as never });
    pick("Claude");
    expect(hint()).toBeNull();
  });
});
