import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { persistence } from "../../state/store/persistence";
import { moveIdToIndex, nextActiveAfterRemoval, reorderWorkspaces, type Workspace } from "../model/workspaces";
import { useTerminalStore } from "../../terminal/store";
import { session, ws } from "../../terminal/store/fixtures";

let writes: Record<string, unknown>[];
beforeEach(() => {
  writes = [];
  vi.spyOn(persistence, "update").mockImplementation((p) => void writes.push(p));
  useTerminalStore.setState({
    workspaces: [ws("ws-1", ["a", "b", "c"]), ws("ws-2", ["d"])],
    activeWorkspaceId: "ws-1",
    activeSessionId: "a",
    sessions: Object.fromEntries(["a", "b", "c", "d"].map((id) => [id, session(id)])),
  });
});
afterEach(() => vi.restoreAllMocks());

const store = () => useTerminalStore.getState();
const ids = (id: string) => store().workspaces.find((w) => w.id === id)?.sessionIds;

describe("tab and workspace order", () => {
  it.each([
    [["a", "b", "c"], "a", 2, ["b", "a", "c"]],
    [["a", "b", "c"], "a", 3, ["b", "c", "a"]],
    [["a", "b", "c"], "c", 0, ["c", "a", "b"]],
    [["a", "b", "c"], "c", -4, ["c", "a", "b"]],
    [["a", "b", "c"], "b", 99, ["a", "c", "b"]],
    [["a", "b", "c"], "a", 1, null],
    [["a", "b", "c"], "b", 1.7, null],
  ])("moveIdToIndex(%j, %s, %d)", (list, id, index, want) => {
    expect(moveIdToIndex(list, id, index)).toEqual(want);
  });

  it.each([
    ["after the last", "ws-1", { after: "ws-3" }, ["ws-2", "ws-3", "ws-1"]],
    ["before the first", "ws-3", { before: "ws-1" }, ["ws-3", "ws-1", "ws-2"]],
    ["onto itself", "ws-2", { before: "ws-2" }, null],
    ["to where it is", "ws-1", { before: "ws-2" }, null],
    ["an unknown target", "ws-1", { after: "nope" }, null],
    ["an unknown workspace", "nope", { after: "ws-1" }, null],
  ])("reorderWorkspaces: %s", (_n, id, place, want) => {
    const got = reorderWorkspaces([ws("ws-1"), ws("ws-2"), ws("ws-3")], id, place);
    expect(got?.map((w) => w.id) ?? null).toEqual(want);
  });

  it.each([
    [["a", "b", "c"], "b", "b", "c"],
    [["a", "b", "c"], "c", "c", "b"],
    [["a", "b", "c"], "b", "a", "a"],
    [["a", "b", "c"], "x", "x", "a"],
    [["a"], "a", "a", null],
  ])("nextActiveAfterRemoval(%j, %s, current %s) is %s", (list, removed, current, want) => {
    expect(nextActiveAfterRemoval(list, removed, current)).toBe(want);
  });
});

describe("workspace actions", () => {
  it("gives new workspaces the colours in turn, the ninth the first again, and persists list and active id", () => {
    useTerminalStore.setState({ workspaces: [ws("ws-1")] });
    const colours: (string | undefined)[] = [];
    vi.spyOn(Date, "now").mockImplementation(() => 1_000 + colours.length);
    for (let i = 0; i < 8; i++) {
      const id = store().createWorkspace("W" + i);
      colours.push(store().workspaces.find((w) => w.id === id)?.color);
    }
    expect(colours).toEqual(["#10b981", "#f59e0b", "#ec4899", "#8b5cf6", "#06b6d4", "#ef4444", "#64748b", "#4364f7"]);
    const last = store().workspaces.at(-1)!;
    expect(last).toMatchObject({ id: "ws-1007", icon: "Terminal", layoutMode: "tiling", tilingLayout: "single", sessionIds: [] });
    expect(store()).toMatchObject({ activeWorkspaceId: "ws-1007", activeSessionId: null });
    expect(writes.at(-1)).toMatchObject({ activeWorkspaceId: "ws-1007" });
    expect((writes.at(-1)!.workspaces as Workspace[]).length).toBe(9);
  });

  it.each([
    ["its remembered session", { activeSessionId: "c" }, "c"],
    ["its first session without one", { activeSessionId: null }, "a"],
  ])("setActiveWorkspace focuses %s and persists only the id", (_n, extra, want) => {
    useTerminalStore.setState({ workspaces: [ws("ws-0"), ws("ws-1", ["a", "b", "c"], extra)], activeWorkspaceId: "ws-0" });
    store().setActiveWorkspace("ws-1");
    expect(store().activeSessionId).toBe(want);
    expect(writes).toEqual([{ activeWorkspaceId: "ws-1" }]);
  });

  it("setActiveSession ignores unknown ids, sets the workspace's focus, brings the window forward, writes nothing", () => {
    const front = vi.fn();
    useTerminalStore.setState({ bringToFront: front });
    store().setActiveSession("nope");
    expect(store().activeSessionId).toBe("a");
    store().setActiveSession("b");
    expect(store().activeSessionId).toBe("b");
    expect(store().workspaces[0].activeSessionId).toBe("b");
    expect(front).toHaveBeenCalledWith("b");
    expect(writes).toEqual([]);
    useTerminalStore.setState({ bringToFront: undefined });
  });

  it("renames with the name trimmed and ignores blank names", () => {
    store().renameWorkspace("ws-1", "  Ops  ");
    store().renameWorkspace("ws-1", "   ");
    store().renameWorkspace("nope", "X");
    expect(store().workspaces[0].name).toBe("Ops");
    expect(writes).toHaveLength(1);
    expect((writes[0].workspaces as Workspace[])[0]).toMatchObject({ name: "Ops", sessionIds: [] });
    expect((writes[0].workspaces as Workspace[])[0]).not.toHaveProperty("activeSessionId");
  });

  it("changing the tiling layout drops the empty grid cell and the tile sizes", () => {
    useTerminalStore.setState({
      workspaces: [ws("ws-1", ["a", "b", "c"], { tilingLayout: "grid-2x2", gridEmptyCell: 3, tilingSizes: { cols: [0.3, 0.7] } })],
    });
    store().updateTilingLayout("ws-1", "split-h");
    const w = store().workspaces[0];
    expect(w.tilingLayout).toBe("split-h");
    expect(w).not.toHaveProperty("gridEmptyCell");
    expect(w).not.toHaveProperty("tilingSizes");
    store().updateWorkspaceLayout("ws-1", "tabs");
    expect(store().workspaces[0].layoutMode).toBe("tabs");
    expect(writes).toHaveLength(2);
  });

  it("updateWorkspace writes only a changed record; colours are set and removed", () => {
    store().updateWorkspace("ws-1", (w) => w);
    store().updateWorkspace("nope", (w) => ({ ...w, name: "x" }));
    expect(writes).toHaveLength(0);
    store().updateWorkspace("ws-1", (w) => ({ ...w, zoomedSessionId: "b" }));
    expect(store().workspaces[0].zoomedSessionId).toBe("b");
    store().updateWorkspaceColor("ws-1", "#ff0000");
    expect(store().workspaces[0].color).toBe("#ff0000");
    store().updateWorkspaceColor("ws-1", null);
    expect(store().workspaces[0]).not.toHaveProperty("color");
    expect(writes).toHaveLength(3);
  });

  it.each([
    ["reorder first to last", () => store().reorderWorkspaceSessions("ws-1", 0, 2), ["b", "c", "a"]],
    ["reorder from a bad index", () => store().reorderWorkspaceSessions("ws-1", 5, 0), ["a", "b", "c"]],
    ["swap two tabs", () => store().swapWorkspaceSessions("ws-1", "a", "c"), ["c", "b", "a"]],
    ["swap with an unknown tab", () => store().swapWorkspaceSessions("ws-1", "a", "d"), ["a", "b", "c"]],
    ["move a tab to an index", () => store().moveSessionToTab("ws-1", "c", 1), ["a", "c", "b"]],
    ["move a tab that is elsewhere", () => store().moveSessionToTab("ws-1", "d", 0), ["a", "b", "c"]],
  ])("%s changes the tabs and writes nothing", (_n, act, want) => {
    act();
    expect(ids("ws-1")).toEqual(want);
    expect(writes).toEqual([]);
  });

  it("moveWorkspace persists a changed order only", () => {
    store().moveWorkspace("ws-1", { before: "ws-2" });
    expect(writes).toHaveLength(0);
    store().moveWorkspace("ws-1", { after: "ws-2" });
    expect(store().workspaces.map((w) => w.id)).toEqual(["ws-2", "ws-1"]);
    expect(writes).toHaveLength(1);
  });

  it("moveSessionToWorkspace appends the tab, un-minimises it and moves the focus on", () => {
    useTerminalStore.setState({
      sessions: { ...store().sessions, a: session("a", { windowPosition: { x: 0, y: 0, width: 1, height: 1, zIndex: 20, isMinimized: true, isMaximized: false } }) },
    });
    store().moveSessionToWorkspace("a", "ws-2");
    expect(ids("ws-1")).toEqual(["b", "c"]);
    expect(ids("ws-2")).toEqual(["d", "a"]);
    expect(store().workspaces[1].activeSessionId).toBe("a");
    expect(store().workspaces[0].activeSessionId).toBe("b");
    expect(store().activeSessionId).toBe("b");
    expect(store().activeWorkspaceId).toBe("ws-1");
    expect(store().sessions.a.windowPosition?.isMinimized).toBe(false);
    expect(writes).toHaveLength(1);
    expect(writes[0]).toMatchObject({ activeWorkspaceId: "ws-1" });
    for (const [sid, target] of [["a", "ws-2"], ["zz", "ws-1"], ["b", "nope"]]) store().moveSessionToWorkspace(sid, target);
    expect(writes).toHaveLength(1);
  });

  it("applyRestoredLayout keeps live tabs, picks the active workspace and writes the list, the id and the projects", () => {
    store().applyRestoredLayout({
      workspaces: [
        { id: "ws-2", name: "Two", layoutMode: "free", tilingLayout: "single", sessionIds: ["old"] },
        { id: "ws-9", name: "Nine", layoutMode: "tabs", tilingLayout: "grid-2x2", sessionIds: ["old"] },
      ],
      activeWorkspaceId: "ws-gone",
      localProjects: [{ path: "/p" }],
    });
    const s = store();
    expect(s.workspaces.map((w) => [w.id, w.layoutMode, w.sessionIds])).toEqual([
      ["ws-2", "tiling", ["d"]],
      ["ws-9", "tabs", []],
    ]);
    expect(s.activeWorkspaceId).toBe("ws-2");
    expect(s.localProjects).toEqual([{ path: "/p" }]);
    expect(writes).toEqual([
      { workspaces: expect.any(Array), activeWorkspaceId: "ws-2" },
      { localProjects: [{ path: "/p" }] },
    ]);
  });

  it("hydration never brings back stored tabs and writes nothing", () => {
    store().hydrateFromStorage({
      workspaces: [
        { id: "ws-1", name: "One", layoutMode: "tiling", tilingLayout: "single", sessionIds: ["stale"] },
        { id: "ws-3", name: "Three", layoutMode: "tiling", tilingLayout: "single", sessionIds: ["stale"], activeSessionId: "stale" },
      ],
    });
    expect(store().workspaces.map((w) => [w.id, w.sessionIds, w.activeSessionId ?? null])).toEqual([
      ["ws-1", ["a", "b", "c"], "a"],
      ["ws-3", [], null],
    ]);
    expect(writes).toEqual([]);
  });
});
