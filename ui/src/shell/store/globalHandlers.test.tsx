import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { DialogRenderer } from "../view/DialogRenderer";
import { registerGlobalHandlers } from "./globalHandlers";
import { runAction } from "./keyboardActions";
import { defaultWorkspace } from "../model/workspaces";

afterEach(cleanup);

describe("page-wide actions", () => {
  it("new-workspace proposes the next number and creates the named workspace", async () => {
    registerGlobalHandlers();
    registerGlobalHandlers(); // a second call changes nothing
    const ws = (id: string) => ({ ...defaultWorkspace(), id });
    useTerminalStore.setState({ workspaces: [ws("ws-1"), ws("ws-2"), ws("ws-3")], activeWorkspaceId: "ws-1" });
    render(<DialogRenderer />);
    act(() => void expect(runAction("new-workspace")).toBe(true));
    const input = document.getElementById("native-dialog-input") as HTMLInputElement;
    expect(input.value).toBe("Workspace 4");
    expect(runAction("new-workspace")).toBe(false); // a modal is open
    act(() => void fireEvent.change(input, { target: { value: "  Prod  " } }));
    act(() => void fireEvent.click(screen.getByText("Create")));
    await act(async () => {});
    const s = useTerminalStore.getState();
    expect(s.workspaces.map((w) => w.name).at(-1)).toBe("Prod");
    expect(s.activeWorkspaceId).toBe(s.workspaces.at(-1)!.id);
  });

  it("workspace cycling wraps and is not handled with a single workspace", () => {
    registerGlobalHandlers();
    const ws = (id: string) => ({ ...defaultWorkspace(), id });
    useTerminalStore.setState({ workspaces: [ws("a"), ws("b")], activeWorkspaceId: "b" });
    expect(runAction("next-workspace")).toBe(true);
    expect(useTerminalStore.getState().activeWorkspaceId).toBe("a");
    expect(runAction("previous-workspace")).toBe(true);
    expect(useTerminalStore.getState().activeWorkspaceId).toBe("b");
    useTerminalStore.setState({ workspaces: [ws("a")], activeWorkspaceId: "a" });
    expect(runAction("next-workspace")).toBe(false);
  });
});
