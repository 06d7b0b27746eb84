import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { persistence } from "../../state/store/persistence";
import { session, ws } from "../../terminal/store/fixtures";
import { splitSession } from "./paneActions";

const state = () => useTerminalStore.getState();
const HOST = { id: "h1", name: "web", host: "example.org", port: 22, username: "u" };

let opened: unknown[][];
beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  opened = [];
  useTerminalStore.setState({
    savedHosts: [HOST] as never,
    localProjects: [
      { path: "/old", name: "old", lastOpenedAt: 1 },
      { path: "/recent", name: "recent", lastOpenedAt: 9, shell: "zsh" },
    ] as never,
    createSession: ((host: { id: string }, workspaceId?: string) => {
      opened.push(["host", host.id, workspaceId]);
      return addSession();
    }) as never,
    createLocalFolderSession: (async (path?: string, shell?: string, workspaceId?: string) => {
      opened.push(["folder", path, shell, workspaceId]);
      return addSession();
    }) as never,
  });
});
afterEach(() => vi.restoreAllMocks());

// The new session lands in the workspace the way the store puts it: at the end.
function addSession(): string {
  const id = "n" + opened.length;
  useTerminalStore.setState((s) => ({
    sessions: { ...s.sessions, [id]: session(id) },
    workspaces: s.workspaces.map((w) => (w.id === "w" ? { ...w, sessionIds: [...w.sessionIds, id] } : w)),
  }));
  return id;
}

describe("splitSession without a target", () => {
  it.each([
    ["an SSH pane opens its saved host again", session("a", { hostId: "h1" }), [["host", "h1", "w"]]],
    ["a pane restored from a saved host follows its restore record", session("a", { hostId: "", restore: { kind: "host", hostId: "h1" } as never }), [["host", "h1", "w"]]],
    [
      "a project pane opens its own folder with its shell",
      session("a", { hostId: "", isLocalFolder: true, projectPath: "/old", restore: { kind: "local-folder", path: "/old", shell: "fish" } as never }),
      [["folder", "/old", "fish", "w"]],
    ],
    ["a pane without a saved host takes the most recent project", session("a", { hostId: "gone" }), [["folder", "/recent", "zsh", "w"]]],
  ])("%s", async (_name, pane, want) => {
    useTerminalStore.setState({ sessions: { a: pane }, workspaces: [ws("w", ["a"], { layoutMode: "tabs" })], activeWorkspaceId: "w" });
    const id = await splitSession("a", "right");
    expect(opened).toEqual(want);
    const w = state().workspaces[0];
    expect(w.sessionIds).toEqual(["a", id]);
    expect(w.tabSplits).toEqual([{ dir: "row", children: [{ sessionId: "a" }, { sessionId: id }], sizes: [0.5, 0.5] }]);
  });

  it("asks for a folder only when there is neither a saved host nor a project", async () => {
    useTerminalStore.setState({ localProjects: [], sessions: { a: session("a", { hostId: "" }) }, workspaces: [ws("w", ["a"], { layoutMode: "tabs" })] });
    await splitSession("a", "down");
    expect(opened).toEqual([["folder", undefined, undefined, "w"]]);
  });
});
