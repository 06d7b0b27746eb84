import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { persistence } from "../../state/store/persistence";
import { dialogs } from "./dialogs";
import { removeSessionFromWorkspaces } from "../model/workspaces";
import { useTerminalStore } from "../../terminal/store";
import { session, ws } from "../../terminal/store/fixtures";

const store = () => useTerminalStore.getState();
const z = (id: string) => store().sessions[id].windowPosition?.zIndex;

const initial = useTerminalStore.getState();
beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({
    settings: initial.settings,
    closeSession: initial.closeSession,
    createSession: initial.createSession,
    workspaces: [ws("ws-1", ["a", "b"]), ws("ws-2", ["c", "d", "e"])],
    activeWorkspaceId: "ws-2",
    activeSessionId: "c",
    sessions: Object.fromEntries(["a", "b", "c", "d", "e"].map((id) => [id, session(id)])),
  });
});
afterEach(() => vi.restoreAllMocks());

describe("floating window actions", () => {
  it("bringToFront renumbers past the ceiling and does nothing for the front window", () => {
    const at = (id: string, zIndex: number) => store().updateWindowPosition(id, { zIndex });
    at("a", 20);
    at("b", 479);
    ["c", "d", "e"].forEach((id) => at(id, 30));
    store().bringToFront?.("a");
    expect(z("a")).toBe(480);
    store().bringToFront?.("b");
    expect(z("b")).toBe(24);
    expect(z("a")).toBe(23);
    const before = store().sessions;
    store().bringToFront?.("b");
    expect(store().sessions).toBe(before);
  });
  it("cascade, minimise and maximise", () => {
    store().toggleMaximizeWindow("d");
    store().toggleMinimizeWindow("e");
    store().autoCascadeWindows("ws-2");
    expect(["c", "d", "e"].map((id) => store().sessions[id].windowPosition)).toEqual([
      { x: 40, y: 40, width: 680, height: 480, zIndex: 20, isMinimized: false, isMaximized: false },
      { x: 85, y: 80, width: 680, height: 480, zIndex: 21, isMinimized: false, isMaximized: false },
      { x: 130, y: 120, width: 680, height: 480, zIndex: 22, isMinimized: false, isMaximized: false },
    ]);
    store().autoCascadeWindows("nope");
  });
});

describe("removing a session from split workspaces", () => {
  const split = { dir: "row", sizes: [1 / 3, 1 / 3, 1 / 3], children: [{ sessionId: "a" }, { sessionId: "b" }, { sessionId: "c" }] };
  it.each([
    ["the active pane of a split focuses the one after it", "b", "b", "c"],
    ["the last pane of a split focuses the one before it", "c", "c", "b"],
    ["a pane that was not active leaves the active one", "a", "c", "c"],
  ])("%s", (_, removed, active, want) => {
    const [w] = removeSessionFromWorkspaces([ws("w", ["a", "b", "c", "x"], { layoutMode: "tabs", tabSplits: [split], activeSessionId: active })], removed);
    expect(w.activeSessionId).toBe(want);
    expect(JSON.stringify(w.tabSplits)).not.toContain('"' + removed + '"');
  });
  it("a split left with one pane dissolves", () => {
    const two = { dir: "column", sizes: [0.5, 0.5], children: [{ sessionId: "a" }, { sessionId: "b" }] };
    const [w] = removeSessionFromWorkspaces([ws("w", ["a", "b"], { tabSplits: [two] })], "a");
    expect(w.tabSplits).toBeUndefined();
  });
});

describe("deleting a workspace", () => {
  it.each([
    // policy, sessions, expected title/message, what happens
    [
      "only disconnected sessions end without a choice",
      {},
      Object.fromEntries(["c", "d", "e"].map((id) => [id, { status: "disconnected" as const }])),
      "confirm",
      "3 sessions in this workspace will be closed.",
    ],
    [
      "background policy lists the running ones and notes the others",
      { sessionClose: "background" },
      { e: { protocol: "serial" as const } },
      "confirm",
      "These 2 sessions keep running in the background, in the sidebar.\n1 other session in this workspace will be closed.",
    ],
    ["ask by default", {}, {}, "choose", "These 3 sessions are still running. Keep them running in the background, or end them with the workspace?"],
  ])("%s", async (_, settings, patch, kind, message) => {
    useTerminalStore.setState({
      settings: { ...store().settings, ...settings },
      sessions: Object.fromEntries(Object.entries(store().sessions).map(([id, s]) => [id, { ...s, ...(patch as Record<string, object>)[id] }])),
    });
    const confirm = vi.spyOn(dialogs, "confirm").mockResolvedValue(true);
    const choose = vi.spyOn(dialogs, "choose").mockResolvedValue({ value: "background", remember: false });
    const closed = vi.fn();
    useTerminalStore.setState({ closeSession: closed });
    expect(await store().requestDeleteWorkspace("ws-2")).toBe(true);
    const asked = (kind === "confirm" ? confirm : choose).mock.calls[0][0] as { title: string; message: string };
    expect(asked.title).toBe("Delete ws-2?");
    expect(asked.message).toBe(message);
    expect(store().workspaces.map((w) => w.id)).toEqual(["ws-1"]);
    expect(store().activeWorkspaceId).toBe("ws-1");
    expect(store().activeSessionId).toBe("a");
    const ended = closed.mock.calls.map((c) => c[0]);
    expect(ended).toEqual(kind === "choose" ? [] : "sessionClose" in settings ? ["e"] : ["c", "d", "e"]);
  });
  it("a cancelled dialog and the last workspace change nothing", async () => {
    vi.spyOn(dialogs, "choose").mockResolvedValue(null);
    expect(await store().requestDeleteWorkspace("ws-2")).toBe(false);
    expect(store().workspaces).toHaveLength(2);
    useTerminalStore.setState({ workspaces: [ws("ws-1", ["a"])] });
    expect(await store().requestDeleteWorkspace("ws-1")).toBe(false);
    store().deleteWorkspace("ws-1");
    expect(store().workspaces).toHaveLength(1);
  });
  it("a workspace that vanished while asked is not deleted again", async () => {
    vi.spyOn(dialogs, "choose").mockImplementation(async () => {
      useTerminalStore.setState({ workspaces: [ws("ws-1", ["a", "b"]), ws("ws-3")] });
      return { value: "end", remember: false };
    });
    expect(await store().requestDeleteWorkspace("ws-2")).toBe(false);
    expect(store().workspaces.map((w) => w.id)).toEqual(["ws-1", "ws-3"]);
  });
});

describe("drop zones in the store", () => {
  it("a session opened at a grid corner takes its place in every workspace that holds it", () => {
    const createSession = vi.fn((_host: unknown, workspaceId?: string) => {
      useTerminalStore.setState({
        sessions: { ...store().sessions, n: session("n") },
        workspaces: store().workspaces.map((w) => (w.id === workspaceId ? { ...w, sessionIds: [...w.sessionIds, "n"] } : w)),
      });
      return "n";
    });
    useTerminalStore.setState({ createSession: createSession as never, activeWorkspaceId: "ws-1" });
    expect(store().createSessionAtPosition({ id: "h" } as never, "grid-br")).toBe("n");
    expect(createSession.mock.calls[0][1]).toBe("ws-1");
    expect(store().workspaces[0]).toMatchObject({ layoutMode: "tiling", tilingLayout: "grid-2x2", sessionIds: ["a", "b", "n"], gridEmptyCell: 2 });
    const before = store().workspaces;
    store().applyDropZone("n", "center");
    expect(store().workspaces).toBe(before);
  });
});
