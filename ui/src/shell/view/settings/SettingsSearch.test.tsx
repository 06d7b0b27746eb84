import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Dialog } from "../../../kit/ui";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import { SETTINGS_PAGES } from "../../model/settingsPages";
import { settingsNav } from "../../store/settingsNav";
import { SettingsSearch } from "./SettingsSearch";

const PAGES = SETTINGS_PAGES.filter((p) => ["appearance", "terminal", "connections", "accessibility", "services"].includes(p.id));

beforeEach(() => {
  // A jump looks for its target on timers; they run out before the page goes.
  vi.useFakeTimers();
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({ settings: {} });
  settingsNav.getState().setPage("appearance");
});
afterEach(() => {
  vi.runAllTimers();
  vi.useRealTimers();
  cleanup();
  vi.restoreAllMocks();
});

function renderSearch(onClose = () => {}) {
  render(
    <Dialog open title="Settings" onClose={onClose}>
      <SettingsSearch pages={PAGES}>
        <nav aria-label="Settings pages" />
      </SettingsSearch>
    </Dialog>,
  );
  return screen.getByRole("combobox", { name: "Search settings" }) as HTMLInputElement;
}
const type = (field: HTMLElement, text: string) => fireEvent.change(field, { target: { value: text } });
const options = () => screen.queryAllByRole("option");
const results = () => options().map((o) => o.getAttribute("data-settings-result"));
const selectedIndex = () => options().findIndex((o) => o.getAttribute("aria-selected") === "true");

describe("settings search", () => {
  it("replaces the page list with the matches while a query is typed", () => {
    const field = renderSearch();
    expect(field.getAttribute("aria-expanded")).toBe("false");
    type(field, "  ");
    expect(screen.getByRole("navigation", { name: "Settings pages" })).toBeTruthy();
    type(field, "colour");
    const colour = results();
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(colour).toContain("monochrome");
    expect(field.getAttribute("aria-expanded")).toBe("true");
    expect(field.getAttribute("aria-activedescendant")).toBe(options()[0].id);
    type(field, "color");
    expect(results()).toEqual(colour);
    type(field, "qqqq");
    expect(screen.getByRole("listbox", { name: "Matching settings" }).textContent).toBe("No settings match");
  });

  it.each([
    ["a switched-off service's setting", {}, "x11", "Turn on Advanced tunnels"],
    ["the same with its service on", { services: { "tunnels-plus": true } }, "x11", "Connections · Advanced tunnels"],
    ["a section named as its page", {}, "density", "Appearance"],
    ["a service", {}, "telnet", "Services · Connections"],
  ])("sublines: %s", (_name, settings, query, want) => {
    useTerminalStore.setState({ settings });
    type(renderSearch(), query);
    expect(options()[0].lastElementChild?.textContent).toBe(want);
  });

  it("moves the selection with wrapping arrows and jumps on Enter", () => {
    const field = renderSearch();
    type(field, "reconnect");
    const n = options().length;
    expect(n).toBeGreaterThan(2);
    fireEvent.keyDown(field, { key: "ArrowUp" });
    expect(selectedIndex()).toBe(n - 1);
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(selectedIndex()).toBe(0);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(settingsNav.getState().page).toBe("shortcuts"); // the action "Reconnect session" ranks first
    type(field, "x11");
    fireEvent.click(options()[0]);
    expect(settingsNav.getState()).toMatchObject({ page: "services", servicesFocus: "tunnels-plus" });
    expect(field.value).toBe("x11");
  });

  it("Escape empties the field first and closes the dialog second; Ctrl+F focuses and selects the field", () => {
    const close = vi.fn();
    const field = renderSearch(close);
    type(field, "bell");
    fireEvent.keyDown(field, { key: "Escape" });
    expect([field.value, close.mock.calls.length]).toEqual(["", 0]);
    fireEvent.keyDown(field, { key: "Escape" });
    expect(close).toHaveBeenCalledTimes(1);
    type(field, "bell");
    field.blur();
    const find = fireEvent.keyDown(document.body, { key: "f", code: "KeyF", ctrlKey: true });
    expect([find, document.activeElement === field, field.selectionStart, field.selectionEnd]).toEqual([false, true, 0, 4]);
    expect(fireEvent.keyDown(document.body, { key: "F", code: "KeyF", ctrlKey: true, shiftKey: true })).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect([field.value, document.activeElement === field]).toEqual(["", true]);
  });
});
