import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
vi.mock("../../../bridge/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../bridge/bridge")>()),
  isDesktop: () => true,
  invokeCommand: async () => ({ available: true, sessions: [] }),
}));
const { useTerminalStore } = await import("../../../terminal/store");
const { TmuxPanel, tmuxStatusLine } = await import("./TmuxPanel");
import type { Session } from "../../../terminal/model/records";

const NOW = 1_000_000;
const session = (tmux: object, f: Partial<Session> = {}) => ({ id: "s1", status: "connected", tmux: { available: true, method: "batch", scannedAt: NOW, ...tmux }, ...f }) as unknown as Session;
afterEach(cleanup);

describe("the tmux panel", () => {
  it.each([
    [session({}, { status: "disconnected" }), true, "Connect the session to look for tmux sessions"],
    [session({}), false, "Available in the desktop app"],
    [session({ isScanning: true, scannedAt: null }), true, "Scanning…"],
    [session({ error: "Permission denied" }), true, "Permission denied"],
    [session({ available: false, method: "local" }), true, "tmux isn’t available in this local shell (on Windows, use a WSL session)"],
    [session({ available: false }), true, "tmux isn’t installed on this host"],
    [session({ scannedAt: NOW - 3_000 }), true, "Scanned just now"],
    [session({ scannedAt: NOW - 42_000, method: "pty" }), true, "Scanned 42s ago · uses your saved password, refresh manually"],
    [session({ scannedAt: NOW - 125_000 }), true, "Scanned 2m ago"],
  ])("status line %#", (s, desktop, want) => expect(tmuxStatusLine(s, NOW, desktop)?.text).toBe(want));

  it("counts clients other than this terminal and marks its own session Current", () => {
    useTerminalStore.setState({
      sessions: {
        s1: {
          ...session({ inTmux: true, attachedSession: "work", scannedAt: Date.now() }),
          detectedTmuxSessions: [
            { name: "work", windows: 2, created: "", isAttached: true, attachedClients: 2, lastAttached: 0 },
            { name: "logs", windows: 1, created: "Mon", isAttached: true, attachedClients: 1, lastAttached: 0 },
          ],
        },
      } as never,
    });
    render(<TmuxPanel sessionId="s1" />);
    const row = (n: string) => document.querySelector(`[data-tmux-session="${n}"]`)!.textContent;
    expect(row("work")).toBe("work2 windows1 otherCurrent");
    expect(row("logs")).toBe("logs1 window1 otherSwitch");
    expect(screen.getByText("Attached to work")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Switch" }).getAttribute("title")).toBe('Switch this terminal to "logs"');
  });
});
