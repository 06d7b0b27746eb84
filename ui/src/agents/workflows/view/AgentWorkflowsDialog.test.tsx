import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

const { useTerminalStore } = await import("../../../terminal/store");
const wf = await import("../store/workflows");
const { AgentWorkflowsDialog } = await import("./AgentWorkflowsDialog");
const { NewWorktreeDialog } = await import("./NewWorktreeDialog");

beforeEach(() => {
  useTerminalStore.setState({ savedHosts: [{ id: "h1", name: "box", host: "127.0.0.2", username: "dev" }] as never, sessions: {}, activeSessionId: null });
  wf.useWorkflows.setState({
    open: true,
    tab: "schedules",
    draft: null,
    worktrees: [],
    tasks: [],
    schedules: [{ id: "sch-1", name: "Nightly", hostId: "h1", hostLabel: "dev@127.0.0.2", dir: "", agent: "claude", prompt: "p", repeat: { kind: "hours", every: 4, minute: 15 }, enabled: true, createdAt: 0 }],
    runs: [
      { id: "run-2", scheduleId: "sch-1", hostId: "h1", startedAt: 1_000, finishedAt: 1_200, status: "failed", exitCode: 3, manual: true, logPath: "/l/2.log" },
      { id: "run-1", scheduleId: "sch-1", hostId: "h1", startedAt: 0, status: "lost" },
    ],
  });
});
afterEach(cleanup);

describe("the agent workflows dialog", () => {
  it("lists a schedule with its runs", () => {
    render(<AgentWorkflowsDialog />);
    expect(screen.getByText("Every 4 hours at :15 · dev@127.0.0.2:~")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show runs" }));
    expect(screen.getByText("Not in the crontab")).toBeTruthy();
    expect(screen.getByText("Failed (exit 3)")).toBeTruthy();
    expect(screen.getByText("Stopped")).toBeTruthy();
    expect(screen.getByText(/· manual · 1s/)).toBeTruthy();
  });

  it("shows the empty worktrees tab and the new-worktree dialog with its lines", () => {
    wf.useWorkflows.setState({ tab: "worktrees" });
    render(<><AgentWorkflowsDialog /><NewWorktreeDialog /></>);
    expect(screen.getByText("No worktrees yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New worktree" }));
    fireEvent.change(screen.getByLabelText("Repository"), { target: { value: "~/app" } });
    fireEvent.change(screen.getByLabelText("Task for the agent"), { target: { value: "Add rate limiting!" } });
    const lines = document.querySelector("[data-worktree-preview] pre")!.textContent!.split("\n");
    expect(lines.slice(0, 2)).toEqual(["cd ~/app", "git worktree add -b agent/add-rate-limiting ~/app-worktrees/add-rate-limiting"]);
    expect(lines[2]).toMatch(/^tmux new-session -A -s quenvel-wt-agent-add-rate-limiting-[a-z0-9]{4} {3}# in ~\/app-worktrees\/add-rate-limiting$/);
    expect(lines[3]).toBe("claude 'Add rate limiting!'");
    fireEvent.change(screen.getByLabelText("New branch"), { target: { value: "feature/x.lock" } });
    expect(screen.getByText("That is not a valid branch name")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Create and start" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
