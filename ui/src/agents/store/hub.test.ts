import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { session, ws } from "../../terminal/store/fixtures";
import { bringAgentToFront } from "./hub";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("bringing an agent's session to the front", () => {
  it("makes its workspace and the session active and restores its window", () => {
    useTerminalStore.setState({
      sessions: { a: session("a"), b: session("b", { windowPosition: { x: 0, y: 0, width: 1, height: 1, zIndex: 1, isMinimized: true, isMaximized: false } }) },
      workspaces: [ws("w1", ["a"]), ws("w2", ["b"])],
      activeWorkspaceId: "w1",
      activeSessionId: "a",
    });
    bringAgentToFront("b");
    const s = useTerminalStore.getState();
    expect([s.activeWorkspaceId, s.activeSessionId, s.sessions.b.windowPosition?.isMinimized]).toEqual(["w2", "b", false]);
  });
});
