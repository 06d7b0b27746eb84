import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: Array<[string, Record<string, unknown>]> = [];
let detected: unknown = [];
vi.mock("../../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../bridge/bridge")>()),
  isDesktop: () => true,
  invokeCommand: async (command: string, args: Record<string, unknown>) => {
    calls.push([command, args]);
    return command === "acp_detect" ? detected : null;
  },
  listenEvent: async () => () => {},
}));

const { useTerminalStore } = await import("../../../terminal/store");
const { useDialogStore } = await import("../../../shell/store/dialogs");
const { useAcpStore } = await import("../store/acpStore");
const { initialSessionState } = await import("../model/session");
const { StructuredModeChoice } = await import("./StructuredModeChoice");
const { StructuredModeToggle } = await import("./StructuredModeToggle");
const { StructuredModeOverlay } = await import("./StructuredModeOverlay");
type State = import("../model/session").AcpSessionState;

function hubOn(on: boolean) {
  useTerminalStore.setState({ settings: { ...useTerminalStore.getState().settings, services: { "agent-hub": on } } as never });
}

function agent(id: string, name: string, state: Partial<State> = {}) {
  return {
    meta: { id, hostSessionId: "s1", agent: "codex", name, hostLabel: "me@box", cwd: "/home/me/proj", startedAt: 0 },
    state: { ...initialSessionState(0), phase: "ready" as const, ...state },
    logs: [],
  };
}

function agents(...list: ReturnType<typeof agent>[]) {
  useAcpStore.setState({ agents: Object.fromEntries(list.map((e) => [e.meta.id, e])), views: { s1: { open: true, agentId: list[0].meta.id } } });
}

beforeEach(() => {
  calls.length = 0;
  hubOn(true);
  useAcpStore.setState({ agents: {}, scans: {}, views: {} });
  useDialogStore.setState({ currentDialog: null, dialogQueue: [] });
});
afterEach(cleanup);

describe("the adapter choice", () => {
  it("lists adapters by program and hints at the missing ones", async () => {
    detected = [
      { agent: "gemini", name: "Gemini CLI", argv: ["/home/u/.npm-global/bin/gemini", "--acp"] },
      { agent: "opencode", name: "OpenCode", argv: ["/usr/bin/opencode", "acp"] },
    ];
    const chosen: unknown[] = [];
    const { rerender } = render(<StructuredModeChoice sessionId="s1" value={null} onChange={(a) => chosen.push(a)} />);
    await act(async () => {});
    fireEvent.click(screen.getByRole("switch", { name: /Structured mode \(ACP\)/ }));
    expect(chosen).toEqual([(detected as unknown[])[0]]);
    rerender(<StructuredModeChoice sessionId="s1" value={chosen[0] as never} onChange={(a) => chosen.push(a)} />);
    const select = document.getElementById("acp-adapter") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Gemini CLI (gemini --acp)", "OpenCode (opencode acp)"]);
    expect(screen.getByText(/^Not installed here: /).textContent).toBe(
      "Not installed here: Claude Code (npm install -g @agentclientprotocol/claude-agent-acp), Codex (npm install -g @agentclientprotocol/codex-acp)",
    );
  });

  it("shows only OpenCode's hint in full, and nothing with the hub off or no adapters", async () => {
    detected = [{ agent: "opencode", name: "OpenCode", argv: ["/usr/bin/opencode", "acp"] }];
    const a = (detected as never[])[0];
    render(<StructuredModeChoice sessionId="s1" value={a} onChange={() => {}} />);
    await act(async () => {});
    expect(screen.getByText(/^Not installed here: /).textContent).toBe(
      "Not installed here: Claude Code (npm install -g @agentclientprotocol/claude-agent-acp), Codex (npm install -g @agentclientprotocol/codex-acp), Gemini CLI (npm install -g @google/gemini-cli)",
    );
    cleanup();
    detected = [];
    useAcpStore.setState({ scans: {} });
    const gone: unknown[] = [];
    const { container } = render(<StructuredModeChoice sessionId="s1" value={a} onChange={(x) => gone.push(x)} />);
    await act(async () => {});
    expect(container.textContent).toBe("");
    expect(gone.length > 0 && gone.every((x) => x === null)).toBe(true);
    cleanup();
    hubOn(false);
    expect(render(<StructuredModeChoice sessionId="s1" value={null} onChange={() => {}} />).container.textContent).toBe("");
  });
});

describe("the title-bar toggle", () => {
  it("names the shown agent with +2 for three, and flips the view", () => {
    agents(agent("a1", "Codex"), agent("a2", "Gemini CLI"), agent("a3", "OpenCode"));
    render(<StructuredModeToggle sessionId="s1" />);
    const button = screen.getByRole("button", { name: "Show the terminal" });
    expect(button.textContent).toBe("CodexReady+2");
    expect(button.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button);
    expect(useAcpStore.getState().views.s1).toEqual({ open: false, agentId: "a1" });
    expect(screen.getByRole("button", { name: "Show Codex (structured mode)" })).toBeTruthy();
  });

  it("hides with the hub off", () => {
    agents(agent("a1", "Codex"));
    hubOn(false);
    expect(render(<StructuredModeToggle sessionId="s1" />).container.textContent).toBe("");
    expect(render(<StructuredModeOverlay sessionId="s1" />).container.textContent).toBe("");
  });
});

describe("the structured view", () => {
  it("draws a long message's last pieces, its end included", () => {
    const text = Array.from({ length: 3000 }, (_, i) => "line " + i + " of a long answer").join("\n");
    agents(agent("a1", "Codex", { items: [{ kind: "agent", id: "a-1", at: 0, text }] }));
    const { container } = render(<StructuredModeOverlay sessionId="s1" />);
    const pieces = [...container.querySelectorAll('[data-item="agent"] span')];
    expect(pieces.length).toBe(20);
    expect(pieces[pieces.length - 1].textContent!.endsWith("line 2999 of a long answer")).toBe(true);
    expect(text.endsWith(pieces.map((p) => p.textContent).join(""))).toBe(true);
  });

  it("counts queued messages", () => {
    agents(agent("a1", "Codex", { phase: "working", queued: ["x"] }));
    const { rerender } = render(<StructuredModeOverlay sessionId="s1" />);
    expect(screen.getByText("1 message queued until the agent finishes")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Message Codex" }).getAttribute("placeholder")).toBe("Queue a follow-up");
    agents(agent("a1", "Codex", { phase: "working", queued: ["x", "y"] }));
    rerender(<StructuredModeOverlay sessionId="s1" />);
    expect(screen.getByText("2 messages queued until the agent finishes")).toBeTruthy();
  });

  it("asks before Stop and close, and closes an exited agent at once", async () => {
    agents(agent("a1", "Codex", { phase: "working" }));
    render(<StructuredModeOverlay sessionId="s1" />);
    fireEvent.click(screen.getByRole("button", { name: "Stop and close" }));
    const d = useDialogStore.getState().currentDialog!;
    expect([d.title, d.message, d.confirmText, d.isDestructive]).toEqual(["Stop Codex?", "The agent process ends. Its conversation is closed.", "Stop", true]);
    await act(async () => useDialogStore.getState().resolveDialog(true));
    expect(useAcpStore.getState().agents.a1).toBeUndefined();
    cleanup();
    agents(agent("a2", "Codex", { phase: "exited" }));
    render(<StructuredModeOverlay sessionId="s1" />);
    expect(screen.queryByRole("button", { name: "Stop and close" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(useDialogStore.getState().currentDialog).toBeNull();
    expect(useAcpStore.getState().agents.a2).toBeUndefined();
  });

  it("shows the plan count, tools, answered and open questions", () => {
    agents(
      agent("a1", "Codex", {
        phase: "working",
        plan: [{ content: "Read", status: "completed" }, { content: "Edit", status: "in_progress" }, { content: "Test", status: "pending" }],
        pending: [{ id: "perm-2", origin: "permission", text: "Run tests", options: [{ id: "y", label: "Allow once", kind: "allow" }, { id: "a", label: "Always", kind: "allow-always" }, { id: "n", label: "Reject", kind: "deny" }], createdAt: 0 }],
        items: [
          { kind: "tool", id: "t1", at: 0, title: "Editing src/a.ts", toolKind: "edit", status: "completed", content: [{ kind: "diff", text: "x\ny\nz", path: "src/a.ts", added: 3, removed: 1 }], locations: [] },
          { kind: "permission", id: "perm-1", at: 0, text: "Old one", answer: "Allow once" },
          { kind: "permission", id: "perm-2", at: 0, text: "Run tests", detail: "npm test" },
        ],
      }),
    );
    render(<StructuredModeOverlay sessionId="s1" />);
    expect(document.querySelector("[data-plan-count]")!.textContent).toBe("1/3");
    expect(document.querySelector("[data-diff]")!.textContent).toBe("src/a.ts +3 -1");
    expect(document.querySelector('[data-item="tool"] [aria-label="Done"]')).toBeTruthy();
    expect(screen.getByText("Approval needed: Run tests")).toBeTruthy();
    const classes = ["Allow once", "Always", "Reject"].map((n) => screen.getAllByRole("button", { name: n }).at(-1)!.className);
    expect(classes[0]).toContain("bg-accent");
    expect(classes[1]).toContain("bg-elevated");
    expect(classes[2]).toContain("text-muted");
    expect(document.querySelector('[data-question="perm-1"] [data-answer]')!.textContent).toBe("Allow once");
    expect(screen.queryByText("Working…")).toBeNull();
  });

  it("sends on Enter without Shift, not while composing, and shows the empty conversation's line", () => {
    agents(agent("a1", "Codex"));
    render(<StructuredModeOverlay sessionId="s1" />);
    expect(screen.getByText("Ask Codex to do something in /home/me/proj.")).toBeTruthy();
    const box = screen.getByRole("textbox", { name: "Message Codex" }) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "hello" } });
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(box, { key: "Enter", isComposing: true });
    expect(box.value).toBe("hello");
    fireEvent.keyDown(box, { key: "Enter" });
    expect(box.value).toBe("");
  });
});
