import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../../terminal/store";
import { persistence } from "../../../state/store/persistence";
import { session, ws } from "../../../terminal/store/fixtures";
import { DRAG_TYPES } from "../../model/layout/dnd";
import { NewTabOverlay } from "./NewTabOverlay";

const HOST = { id: "h1", name: "web", host: "example.org", port: 22, username: "u" };

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({
    savedHosts: [HOST] as never,
    sessions: { a: session("a"), b: session("b") },
    workspaces: [ws("w", ["a", "b"], { layoutMode: "tabs" })],
    activeWorkspaceId: "w",
    draggedHost: null,
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const data = { types: [DRAG_TYPES.hostId], getData: (t: string) => (t === DRAG_TYPES.hostId ? "h1" : ""), dropEffect: "none" };

it("shows while a host is dragged, highlights under the pointer and opens the host as the last tab", async () => {
  const opened = vi.fn((_h: unknown, _p: unknown, workspaceId?: string) => {
    useTerminalStore.setState((s) => ({
      sessions: { ...s.sessions, n: session("n") },
      workspaces: s.workspaces.map((w) => (w.id === workspaceId ? { ...w, sessionIds: ["n", ...w.sessionIds] } : w)),
    }));
    return "n";
  });
  useTerminalStore.setState({ createSessionAtPosition: opened as never });
  render(<NewTabOverlay workspaceId="w" />);
  expect(screen.queryByText("Open in a new tab")).toBeNull();
  act(() => useTerminalStore.setState({ draggedHost: HOST as never }));
  expect(screen.getByText("Or drop it on the tab strip to place it")).toBeTruthy();
  const region = screen.getByRole("region", { name: "Open in a new tab" });
  fireEvent.dragOver(region, { dataTransfer: data });
  expect(screen.getByText("Release to open")).toBeTruthy();
  expect(data.dropEffect).toBe("copy");
  await act(async () => void fireEvent.drop(region, { dataTransfer: data }));
  expect(opened.mock.calls[0][0]).toMatchObject({ id: "h1" });
  expect(useTerminalStore.getState().workspaces[0].sessionIds).toEqual(["a", "b", "n"]);
  expect(screen.queryByText("Open in a new tab")).toBeNull();
});
