import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../../terminal/store";
import { persistence } from "../../../state/store/persistence";
import type { Settings } from "../../model/settings";
import { ShortcutSettings } from "./ShortcutSettings";

beforeEach(() => vi.spyOn(persistence, "update").mockImplementation(() => {}));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const show = (settings: Settings = {}) => {
  useTerminalStore.setState({ settings });
  render(<ShortcutSettings />);
};
const row = (id: string) => document.querySelector(`[data-setting-id="shortcut:${id}"]`) as HTMLElement;
const overrides = () => useTerminalStore.getState().settings.shortcuts;
const record = (id: string, label: string) => fireEvent.click(within(row(id)).getByRole("button", { name: "Change shortcut for " + label }));
const keys = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));

describe("the keyboard shortcuts page", () => {
  it("lists this build's actions by group, leaving out switched-off services and features to come", () => {
    show({ services: { "agent-hub": true } });
    const headers = screen.getAllByRole("heading").map((h) => h.textContent);
    expect(headers).toEqual(["Keyboard shortcuts", "General", "Terminal", "Tabs", "Panes", "Navigation", "Panels"]);
    expect(row("find")).toBeTruthy();
    expect(row("manage-hosts")).toBeTruthy();
    expect(row("focus-sidebar")).toBeTruthy();
    expect(row("toggle-sidebar")).toBeTruthy();
    expect(row("toggle-zuziz")).toBeTruthy();
    // Logging is off; the agent hub is on, so its actions are listed.
    expect(row("toggle-logging")).toBeNull();
    expect(row("agent-dashboard")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Reset all" })).toBeNull();
  });

  it.each<[string, Settings, string, string | null]>([
    ["the palette's alternative", {}, "command-palette", "Ctrl+K also works outside a terminal"],
    ["a control combination that reaches the program", { shortcuts: { find: "Mod+J" } }, "find", "Goes to the program while a terminal has focus"],
    ["a shared combination", { shortcuts: { find: "Mod+Shift+P" } }, "find", "Also used by Command palette"],
    ["the alternative gone once Ctrl+K is taken", { shortcuts: { find: "Mod+K" } }, "command-palette", null],
  ])("notes %s", (_n, settings, id, note) => {
    show(settings);
    const text = row(id).textContent ?? "";
    if (note) expect(text).toContain(note);
    else expect(text).not.toContain("also works outside a terminal");
  });

  it.each<[string, KeyboardEventInit, Record<string, string | null> | undefined, string | null]>([
    ["Escape cancels", { key: "Escape", code: "Escape" }, undefined, null],
    ["Backspace removes", { key: "Backspace", code: "Backspace" }, { find: null }, null],
    ["Shift+A is refused and recording goes on", { key: "A", code: "KeyA", shiftKey: true }, undefined, "Shift+A: Use Ctrl or Alt with the key, or a function key"],
    ["Ctrl+Escape is refused", { key: "Escape", code: "Escape", ctrlKey: true }, undefined, "Ctrl+Escape: Esc is reserved for closing things"],
    ["F7 alone is taken", { key: "F7", code: "F7" }, { find: "F7" }, null],
    ["the default removes the entry", { key: "F", code: "KeyF", ctrlKey: true, shiftKey: true }, {}, null],
    ["Ctrl+K is no conflict: it is only an alternative", { key: "k", code: "KeyK", ctrlKey: true }, { find: "Mod+K" }, null],
  ])("recording for Find in terminal: %s", (_n, init, stored, message) => {
    show(init.shiftKey && init.ctrlKey ? { shortcuts: { find: "Mod+Alt+F" } } : {});
    record("find", "Find in terminal");
    const recording = within(row("find")).getByRole("button", { name: "Recording a shortcut for Find in terminal; press keys or Esc to cancel" });
    expect(recording.textContent).toBe("Press keys…");
    keys(init);
    expect(overrides()).toEqual(stored);
    if (message) {
      expect(row("find").textContent).toContain(message);
      expect(within(row("find")).queryByRole("button", { name: /^Recording/ })).toBeTruthy();
    } else expect(within(row("find")).queryByRole("button", { name: /^Recording/ })).toBeNull();
  });

  it("a used combination waits on Cancel or Replace; Replace removes it from the other action", () => {
    show();
    record("reconnect", "Reconnect session");
    keys({ key: "F", code: "KeyF", ctrlKey: true, shiftKey: true });
    const r = row("reconnect");
    expect(r.textContent).toContain("Ctrl+Shift+F is used by Find in terminal");
    fireEvent.click(within(r).getByRole("button", { name: "Cancel" }));
    expect([overrides(), r.textContent?.includes("is used by")]).toEqual([undefined, false]);
    record("reconnect", "Reconnect session");
    keys({ key: "F", code: "KeyF", ctrlKey: true, shiftKey: true });
    fireEvent.click(within(row("reconnect")).getByRole("button", { name: "Replace" }));
    expect(overrides()).toEqual({ find: null, reconnect: "Mod+Shift+F" });
    expect(row("find").textContent).toContain("Not set");
    fireEvent.click(within(row("find")).getByRole("button", { name: "Reset to default" }));
    fireEvent.click(screen.getByRole("button", { name: "Reset all" }));
    expect(overrides()).toEqual({});
  });
});
