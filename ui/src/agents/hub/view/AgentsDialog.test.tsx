import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentRecord } from "../../model/records";
import { agentEngine } from "../../store/hub";
import { upsertAgent, useAgentStore } from "../../store/records";
import { openDashboard, useHub } from "../store/dashboard";
import { AgentsDialog } from "./AgentsDialog";

const rec = (id: string, f: Partial<AgentRecord>): AgentRecord => ({ sessionId: id, kind: "claude", name: "Agent " + id, hostLabel: "u@h", status: "idle", startedAt: 0, lastActivityAt: 0, source: "acp", ...f });

beforeEach(() => {
  vi.spyOn(agentEngine, "running", "get").mockReturnValue(true);
  vi.spyOn(agentEngine, "refresh").mockImplementation(() => {});
  useAgentStore.setState({ records: {}, screens: {}, feeds: {} });
  useHub.setState({ dashboardOpen: false, tab: "agents", filter: "all", selected: null, transcriptId: null });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the Agents dialog", () => {
  it("says how to start an agent when there is none, and that saving is unavailable without IndexedDB", async () => {
    openDashboard({ tab: "agents" });
    render(<AgentsDialog />);
    expect(screen.getByText("No agents running")).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByRole("tab", { name: "Transcripts" })));
    await screen.findByText("Saving transcripts is not available here");
  });

  it("lists agents that need the user first, then live ones, then by last activity; Up and Down move the selection", () => {
    upsertAgent(rec("old", { status: "exited", lastActivityAt: 50 }));
    upsertAgent(rec("busy", { status: "working", lastActivityAt: 10 }));
    upsertAgent(rec("ask", { status: "needs-approval", lastActivityAt: 1 }));
    upsertAgent(rec("new", { status: "idle", lastActivityAt: 20 }));
    openDashboard({ tab: "agents" });
    render(<AgentsDialog />);
    const rows = () => [...document.querySelectorAll<HTMLElement>("[data-agent-row]")];
    expect(rows().map((r) => r.dataset.agentRow)).toEqual(["ask", "new", "busy", "old"]);
    expect(screen.getByRole("tab", { name: "Needs you 1" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("listbox", { name: "Agents" }), { key: "ArrowDown" });
    expect(document.querySelector("[data-agent-detail]")!.getAttribute("data-agent-detail")).toBe("new");
    fireEvent.click(screen.getByRole("tab", { name: "Needs you 1" }));
    expect(rows().map((r) => r.dataset.agentRow)).toEqual(["ask"]);
    fireEvent.click(screen.getByRole("button", { name: "Clear exited agents" }));
    expect(useAgentStore.getState().records.old).toBeUndefined();
  });
});
