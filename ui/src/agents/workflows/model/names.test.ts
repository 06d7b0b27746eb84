import { describe, expect, it } from "vitest";
import { BRANCH_CHARACTERS, BRANCH_EMPTY, BRANCH_INVALID, branchError, defaultBranch, defaultFolder, recordId, slug, terminalName, tmuxName } from "./names";

describe("branch names", () => {
  it.each([
    ["", BRANCH_EMPTY],
    ["-x", BRANCH_INVALID],
    ["/x", BRANCH_INVALID],
    ["x/", BRANCH_INVALID],
    ["x.", BRANCH_INVALID],
    ["feature/x.lock", BRANCH_INVALID],
    ["a..b", BRANCH_CHARACTERS],
    ["a//b", BRANCH_CHARACTERS],
    ["a@{b", BRANCH_CHARACTERS],
    ["has space", BRANCH_CHARACTERS],
    ["semi;colon", BRANCH_CHARACTERS],
    ["agent/add-rate-limiting", null],
    ["release_1.2/fix-x", null],
  ])("%j", (name, error) => {
    expect(branchError(name)).toBe(error);
  });

  it("says which characters it takes", () => {
    expect(BRANCH_CHARACTERS).toBe('Use letters, digits, ".", "_", "-" and "/" only');
  });

  it.each([
    ["Add rate limiting!", "agent/add-rate-limiting"],
    ["Café déjà vu", "agent/cafe-deja-vu"],
    ["  __Fix -- the   bug__ ", "agent/fix-the-bug"],
    ["", "agent/task"],
    ["!!!", "agent/task"],
    ["Make the login page remember the last user name", "agent/make-the-login-page-remember-t"],
    ["abcdefghijklmnopqrstuvwxyz abcd efg", "agent/abcdefghijklmnopqrstuvwxyz-abc"],
  ])("the branch of %j is %j", (task, branch) => {
    expect(defaultBranch(task)).toBe(branch);
    expect(branchError(branch)).toBeNull();
  });

  it("cuts a slug and drops the dash the cut leaves", () => {
    expect(slug("abc def", 4)).toBe("abc");
  });
});

describe("folders and tmux names", () => {
  it.each([
    ["~/app", "agent/add-rate-limiting", "~/app-worktrees/add-rate-limiting"],
    ["~/app/", "feature/x y", "~/app-worktrees/x-y"],
    ["", "agent/", "~-worktrees/agent"],
    ["/srv/repo", "a:b", "/srv/repo-worktrees/a-b"],
  ])("%j and %j give %j", (repo, branch, folder) => {
    expect(defaultFolder(repo, branch)).toBe(folder);
  });

  it("names the tmux session after the branch and the worktree id", () => {
    expect(tmuxName("agent/add-rate-limiting", "wt-lx3abc12z9")).toBe("quenvel-wt-agent-add-rate-limiting-12z9");
    expect(tmuxName("///", "wt-1-ab")).toBe("quenvel-wt-agent-t1ab");
    expect(tmuxName("x".repeat(50), "wt-abcd")).toBe("quenvel-wt-" + "x".repeat(40) + "-abcd");
    expect(tmuxName("a'b;$(c)", "wt-zzzz")).toMatch(/^[A-Za-z0-9_-]+$/);
  });

  it("names the terminal after the branch, else the folder", () => {
    expect(terminalName("agent/add-rate-limiting", "~/x")).toBe("add-rate-limiting (worktree)");
    expect(terminalName("", "~/app-worktrees/x/")).toBe("x (worktree)");
    expect(terminalName("", "")).toBe("worktree (worktree)");
  });

  it("makes ids from the time and four random characters", () => {
    expect(recordId("wt", 36 ** 3, () => 0.5)).toBe("wt-1000" + "iiii");
  });
});
