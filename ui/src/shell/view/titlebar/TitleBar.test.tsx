import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import type { Workspace } from "../../model/workspaces";
import { TitleBar } from "./TitleBar";
import { ServicesOpener } from "../settings/ServicesOpener";
import { settingsNav } from "../../store/settingsNav";

const ws = (id: string, extra: Partial<Workspace> = {}): Workspace => ({
  id,
  name: id,
  layoutMode: "tiling",
  tilingLayout: "split-h",
  sessionIds: [],
  activeSessionId: null,
  ...extra,
});

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({
    workspaces: [ws("One", { sessionIds: ["a"], tilingSizes: { cols: [0.7, 0.3] } }), ws("Two", { layoutMode: "tabs" })],
    activeWorkspaceId: "One",
    sessions: { a: { id: "a", name: "a", status: "connected" } as never },
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const one = () => useTerminalStore.getState().workspaces[0];

describe("title bar", () => {
  it("choosing the current tiling layout again clears its sizes", () => {
    render(<TitleBar />);
    const radio = screen.getByRole("radio", { name: "Side by side" });
    expect(radio.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(radio);
    expect(one().tilingSizes).toBeUndefined();
    expect(one().tilingLayout).toBe("split-h");
  });
  it("the layout switcher sets modes; free-floating is stored as cascading", () => {
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("radio", { name: "Free-floating windows" }));
    expect(one().layoutMode).toBe("cascading");
    expect(screen.getByRole("button", { name: "Cascade windows" })).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Stacked" }));
    expect([one().layoutMode, one().tilingLayout]).toEqual(["tiling", "split-v"]);
  });
  it("workspace tabs: count spoken, click selects, options offer delete only with two or more", () => {
    render(<TitleBar />);
    expect(screen.getByLabelText("1 session")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /^Two/ }));
    expect(useTerminalStore.getState().activeWorkspaceId).toBe("Two");
    fireEvent.click(screen.getByRole("button", { name: "Options for One" }));
    const menu = screen.getByRole("menu", { name: "One options" });
    expect(menu.textContent).toContain("Delete workspace");
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "Rose" }));
    expect(one().color).toBe("#f43f5e");
    expect(screen.queryByRole("menu")).toBeNull();
  });
  it("the settings button opens the dialog on its last page; More's Services item opens it on Services", () => {
    settingsNav.getState().setPage("connections");
    useTerminalStore.setState({ isSettingsOpen: false, isCommandPaletteOpen: true });
    render(<><TitleBar /><ServicesOpener /></>);
    fireEvent.click(screen.getByRole("button", { name: "Settings (Ctrl+,)" }));
    expect(useTerminalStore.getState()).toMatchObject({ isSettingsOpen: true, isCommandPaletteOpen: false });
    expect(settingsNav.getState().page).toBe("connections");
    useTerminalStore.setState({ isSettingsOpen: false });
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Services" }));
    expect(useTerminalStore.getState().isSettingsOpen).toBe(true);
    expect(settingsNav.getState()).toMatchObject({ page: "services", servicesFocus: null });
  });
});
