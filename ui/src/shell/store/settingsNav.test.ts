// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { openServicesPage, openSettingsSection, settingsNav } from "./settingsNav";

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("opening the settings", () => {
  it.each([
    { section: "settings-pane-indicators", from: "connections", page: "terminal" },
    { section: "settings-accessibility", from: "terminal", page: "accessibility" },
    { section: "no-such-section", from: "connections", page: "connections" },
  ] as const)("at $section from $from shows $page and scrolls the section to the top after 60 ms", ({ section, from, page }) => {
    vi.useFakeTimers();
    settingsNav.getState().showServices("teams");
    settingsNav.getState().setPage(from);
    useTerminalStore.setState({ isSettingsOpen: false, isCommandPaletteOpen: true });
    const el = document.createElement("section");
    el.id = section;
    el.scrollIntoView = vi.fn();
    document.body.append(el);
    openSettingsSection(section);
    expect([settingsNav.getState().page, settingsNav.getState().servicesFocus]).toEqual([page, null]);
    expect([useTerminalStore.getState().isSettingsOpen, useTerminalStore.getState().isCommandPaletteOpen]).toEqual([true, false]);
    vi.advanceTimersByTime(59);
    expect(el.scrollIntoView).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(el.scrollIntoView).toHaveBeenCalledWith({ block: "start" });
  });

  it("at the Services page keeps the focus it is given and closes the palette", () => {
    useTerminalStore.setState({ isSettingsOpen: false, isCommandPaletteOpen: true });
    openServicesPage("teams");
    expect([settingsNav.getState().page, settingsNav.getState().servicesFocus]).toEqual(["services", "teams"]);
    expect([useTerminalStore.getState().isSettingsOpen, useTerminalStore.getState().isCommandPaletteOpen]).toEqual([true, false]);
  });
});
