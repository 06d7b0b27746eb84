import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const asked: unknown[] = [];
vi.mock("../../bridge/bridge", async (real) => ({
  ...(await real<object>()),
  isDesktop: () => true,
  invokeCommand: async (cmd: string, args: unknown) => {
    asked.push([cmd, args]);
    return [
      { id: "claude", name: "Claude Code", provider: "Anthropic", detected: false, detection_reason: null, run_command: "claude", install_command: "npm i", config_file: null, badge: "Agentic CLI" },
      { id: "gemini", name: "Gemini CLI", provider: "Google", detected: true, detection_reason: "Found GEMINI.md instructions in project", run_command: "gemini", install_command: "npm i", config_file: "GEMINI.md", badge: "Agentic CLI" },
    ];
  },
}));

const { useTerminalStore } = await import("./index");
const { persistence } = await import("../../state/store/persistence");
const { detectAndChooseTool } = await import("./trackingSlice");

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  asked.length = 0;
});
afterEach(() => vi.restoreAllMocks());

describe("a project folder's tools", () => {
  it("come from the core, the first found becomes the active tool, and nothing is taken as running", async () => {
    useTerminalStore.setState({ sessions: { p1: { id: "p1", isLocalFolder: true, projectPath: "/srv/app" } as never } });
    const a = { get: useTerminalStore.getState, set: useTerminalStore.setState } as never;
    await detectAndChooseTool(a, "p1");
    expect(asked).toEqual([["detect_project_ai_systems", { projectPath: "/srv/app" }]]);
    const s = useTerminalStore.getState().sessions.p1 as unknown as Record<string, unknown>;
    expect((s.detectedAiSystems as { id: string; detectionReason?: string }[]).map((t) => [t.id, t.detectionReason])).toEqual([
      ["claude", undefined],
      ["gemini", "Found GEMINI.md instructions in project"],
    ]);
    expect(s.activeAiSystemId).toBe("gemini");
    expect(s.activeAgent).toBeUndefined();
  });
});
