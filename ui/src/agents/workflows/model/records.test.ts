import { describe, expect, it } from "vitest";
import { followAgent, parseWorktreeList, readWorkflows, RUNS_KEPT, writeWorkflows, type Task } from "./records";
import type { AgentStatus } from "../../model/classify";

describe("the stored workflows", () => {
  it.each([null, "", "{", "[]", "42", '"x"'])("%j reads as empty lists", (text) => {
    expect(readWorkflows(text)).toEqual({ worktrees: [], tasks: [], schedules: [], runs: [] });
  });

  it("empties a list that is not one and keeps the first 100 runs", () => {
    const runs = Array.from({ length: 130 }, (_, i) => ({ id: "run-" + i }));
    const d = readWorkflows(JSON.stringify({ worktrees: { a: 1 }, tasks: [{ id: "task-1" }, 3], runs }));
    expect(d.worktrees).toEqual([]);
    expect(d.tasks).toEqual([{ id: "task-1" }]);
    expect(d.runs).toHaveLength(RUNS_KEPT);
    expect(d.runs[0]).toEqual({ id: "run-0" });
    expect(readWorkflows(writeWorkflows(d))).toEqual(d);
  });
});

describe("git worktree list --porcelain", () => {
  it("reads bare, detached, locked and prunable entries", () => {
    const text = [
      "worktree /srv/repo.git",
      "bare",
      "",
      "worktree /home/u/app  ",
      "HEAD 1111111111111111111111111111111111111111",
      "branch refs/heads/main",
      "",
      "worktree /home/u/app-worktrees/x",
      "HEAD 2222222222222222222222222222222222222222",
      "detached",
      "locked reason: on a stick",
      "",
      "worktree /home/u/app-worktrees/gone",
      "HEAD 3333333333333333333333333333333333333333",
      "branch refs/heads/agent/gone",
      "prunable gitdir file points to non-existent location",
      "",
    ].join("\n");
    expect(parseWorktreeList(text)).toEqual([
      { path: "/srv/repo.git", branch: "", bare: true },
      { path: "/home/u/app", branch: "main", head: "1".repeat(40) },
      { path: "/home/u/app-worktrees/x", branch: "", head: "2".repeat(40), detached: true, locked: true },
      { path: "/home/u/app-worktrees/gone", branch: "agent/gone", head: "3".repeat(40), prunable: true },
    ]);
  });
});

describe("a task follows its agent", () => {
  const task = (column: Task["column"], sawWork?: boolean): Task => ({ id: "task-1", title: "t", column, createdAt: 0, updatedAt: 0, ...(sawWork ? { sawWork } : {}) });
  it.each<[Task["column"], boolean, AgentStatus | undefined, ReturnType<typeof followAgent>]>([
    ["todo", false, undefined, null],
    ["done", false, "working", null],
    ["todo", false, "working", { column: "in-progress", sawWork: true }],
    ["in-progress", true, "working", null],
    ["todo", false, "starting", { column: "in-progress", sawWork: false }],
    ["review", true, "needs-input", null],
    ["review", true, "needs-approval", null],
    ["review", true, "working", { column: "in-progress", sawWork: true }],
    ["in-progress", false, "idle", null],
    ["in-progress", true, "idle", { column: "review", sawWork: true }],
    ["in-progress", true, "exited", { column: "review", sawWork: true }],
    ["in-progress", false, "exited", null],
    ["in-progress", false, "done", { column: "review", sawWork: false }],
    ["review", true, "done", null],
    ["in-progress", true, "error", null],
  ])("%s (worked: %s) with %s", (column, sawWork, status, want) => {
    expect(followAgent(task(column, sawWork), status)).toEqual(want);
  });
});
