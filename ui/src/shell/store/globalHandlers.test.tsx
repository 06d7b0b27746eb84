import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { persistence } from "../../state/store/persistence";
import { press, session, ws } from "../../terminal/store/fixtures";
import { useFindState } from "../../terminal/store/findState";
import { DialogRenderer } from "../view/DialogRenderer";
import { registerGlobalHandlers } from "./globalHandlers";
import { installShortcutDispatcher } from "./shortcuts";

beforeAll(() => {
  registerGlobalHandlers();
  registerGlobalHandlers(); // a second call changes nothing
  installShortcutDispatcher();
});
beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({ settings: {}, sessions: {}, activeSessionId: null });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const body = () => document.body;
const state = () => useTerminalStore.getState();
const sessions = (...ids: string[]) => Object.fromEntries(ids.map((id) => [id, session(id)]));

describe("page-wide actions", () => {
  it("new-workspace proposes the next number, creates the named workspace, and waits while a modal is open", async () => {
    useTerminalStore.setState({ workspaces: [ws("ws-1"), ws("ws-2"), ws("ws-3")], activeWorkspaceId: "ws-1" });
    render(<DialogRenderer />);
    act(() => void expect(press(body(), "KeyN", "N", { ctrlKey: true, shiftKey: true })).toBe(true));
    const input = document.getElementById("native-dialog-input") as HTMLInputElement;
    expect(input.value).toBe("Workspace 4");
    expect(press(input, "KeyN", "N", { ctrlKey: true, shiftKey: true })).toBe(false);
    act(() => void fireEvent.change(input, { target: { value: "  Prod  " } }));
    act(() => void fireEvent.click(screen.getByText("Create")));
    await act(async () => {});
    expect(state().workspaces.map((w) => w.name).at(-1)).toBe("Prod");
    expect(state().activeWorkspaceId).toBe(state().workspaces.at(-1)!.id);
  });

  it("workspace cycling wraps and is not handled with a single workspace", () => {
    useTerminalStore.setState({ workspaces: [ws("a"), ws("b")], activeWorkspaceId: "b" });
    expect(press(body(), "PageDown", "PageDown", { ctrlKey: true })).toBe(true);
    expect(state().activeWorkspaceId).toBe("a");
    expect(press(body(), "PageUp", "PageUp", { ctrlKey: true })).toBe(true);
    expect(state().activeWorkspaceId).toBe("b");
    useTerminalStore.setState({ workspaces: [ws("a")], activeWorkspaceId: "a" });
    expect(press(body(), "PageDown", "PageDown", { ctrlKey: true })).toBe(false);
  });

  it.each([
    ["next tab wraps", "Tab", "Tab", {}, "c", "a"],
    ["previous tab wraps", "Tab", "Tab", { shiftKey: true }, "a", "c"],
    ["tab 2", "Digit2", "2", {}, "a", "b"],
    ["last tab", "Digit9", "9", {}, "a", "c"],
  ])("tabs layout: %s", (_n, code, key, mods, from, want) => {
    useTerminalStore.setState({
      sessions: sessions("a", "b", "c"),
      workspaces: [ws("w", ["a", "b", "c"], { layoutMode: "tabs", activeSessionId: from })],
      activeWorkspaceId: "w",
      activeSessionId: from,
    });
    expect(press(body(), code, key, { ctrlKey: true, ...mods })).toBe(true);
    expect(state().activeSessionId).toBe(want);
  });

  it("the tab keys are not handled outside the tabs layout, nor a tab that does not exist", () => {
    useTerminalStore.setState({ sessions: sessions("a", "b"), workspaces: [ws("w", ["a", "b"])], activeWorkspaceId: "w", activeSessionId: "a" });
    expect(press(body(), "Tab", "Tab", { ctrlKey: true })).toBe(false);
    useTerminalStore.setState({ workspaces: [ws("w", ["a", "b"], { layoutMode: "tabs" })] });
    expect(press(body(), "Digit5", "5", { ctrlKey: true })).toBe(false);
  });

  it("pane keys: next and previous wrap, pane N exists or the key goes on", () => {
    useTerminalStore.setState({ sessions: sessions("a", "b", "c"), workspaces: [ws("w", ["a", "b", "c"], { activeSessionId: "c" })], activeWorkspaceId: "w", activeSessionId: "c" });
    expect(press(body(), "BracketRight", "]", { altKey: true })).toBe(true);
    expect(state().activeSessionId).toBe("a");
    expect(press(body(), "BracketLeft", "[", { altKey: true })).toBe(true);
    expect(state().activeSessionId).toBe("c");
    expect(press(body(), "Digit2", "2", { altKey: true })).toBe(true);
    expect(state().activeSessionId).toBe("b");
    expect(press(body(), "Digit4", "4", { altKey: true })).toBe(false);
  });

  it("find opens the active session's find bar; without one, or under a modal, the key goes on", () => {
    useFindState.setState({ open: {} });
    expect(press(body(), "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(false);
    useTerminalStore.setState({ sessions: sessions("a"), workspaces: [ws("w", ["a"])], activeWorkspaceId: "w", activeSessionId: "a" });
    expect(press(body(), "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(useFindState.getState().open.a).toBe(1);
    document.body.insertAdjacentHTML("beforeend", '<div aria-modal="true"></div>');
    expect(press(body(), "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(false);
    document.querySelector('[aria-modal="true"]')!.remove();
  });
});
