import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import type { Settings } from "../../model/settings";
import type { SettingsPageId } from "../../model/settingsPages";
import { settingsNav } from "../../store/settingsNav";
import { SettingsDialog } from "./SettingsDialog";

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  Element.prototype.scrollIntoView = () => {};
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(page: SettingsPageId, settings: Settings) {
  useTerminalStore.setState({ settings, isSettingsOpen: true });
  settingsNav.getState().setPage(page);
  render(<SettingsDialog />);
}

const checked = (name: string) => screen.getByRole("switch", { name }).getAttribute("aria-checked");
const radio = (group: string) => screen.getByRole("radiogroup", { name: group }).querySelector('[aria-checked="true"]')?.textContent ?? null;
const content = () => document.querySelector("[data-settings-content]")!;

describe("the settings dialog shows", () => {
  it.each<{ name: string; page: SettingsPageId; settings: Settings; want: () => unknown; is: unknown }>([
    { name: "only the pages that have sections", page: "appearance", settings: { services: { "agent-hub": false } },
      want: () => screen.getAllByRole("button").filter((b) => b.closest("nav")).map((b) => b.textContent), is: ["Appearance", "Terminal", "Connections", "Keyboard shortcuts", "Vault and sync", "Accessibility", "Services", "Updates"] },
    { name: "the AI page once Voice dictation is on", page: "ai", settings: { services: { "voice-dictation": true } },
      want: () => [screen.getAllByRole("button").filter((b) => b.closest("nav")).map((b) => b.textContent).includes("AI"), radio("Speech engine")], is: [true, "Local"] },
    { name: "the AI page once Smart input is on", page: "ai", settings: { services: { "smart-input": true }, smartInput: { nextCommand: false } },
      want: () => [screen.getAllByRole("button").filter((b) => b.closest("nav")).map((b) => b.textContent).includes("AI"), checked("Autocomplete"), checked("Shell integration"), !!screen.queryByText("Ask AI when history has no suggestion")],
      is: [true, "true", "false", false] },
    { name: "the AI page once Agent hub is on, its chips in their order", page: "ai", settings: { services: { "agent-hub": true }, agentHub: { alertStatuses: ["done", "error"] } },
      want: () => [!!document.getElementById("settings-agent-hub"), Array.from(screen.getByRole("group", { name: "Alert me when an agent" }).querySelectorAll('[aria-pressed="true"]')).map((b) => b.textContent), checked("Quiet while I'm looking")],
      is: [true, ["Error", "Done"], "true"] },
    { name: "no density preset at 0.9", page: "appearance", settings: { uiSpacingScale: 0.9 }, want: () => radio("Density presets"), is: null },
    { name: "Spacious at 1.24", page: "appearance", settings: { uiSpacingScale: 1.24 }, want: () => radio("Density presets"), is: "Spacious" },
    { name: "the older close choice when the newer is not valid", page: "terminal", settings: { sessionClose: "close", localProjectClose: "background" },
      want: () => (document.getElementById("settings-session-close") as HTMLSelectElement).value, is: "background" },
    { name: "titles on and the taskbar off with no indicators stored", page: "terminal", settings: {},
      want: () => [checked("Show titles set by the server"), checked("Flash the taskbar on a bell")], is: ["true", "false"] },
    { name: "no sliders while reconnecting is off", page: "connections", settings: { autoReconnectEnabled: false },
      want: () => [screen.queryAllByRole("slider").length, content().textContent!.includes("Each wait is about twice")], is: [0, false] },
    { name: "a stored window above 60 in the aside, the slider at 60", page: "connections", settings: { autoReconnectEnabled: true, reconnectWindowMin: 90 },
      want: () => [screen.getByText("90 min").textContent, (screen.getByRole("slider", { name: "Keep trying for" }) as HTMLInputElement).value], is: ["90 min", "60"] },
    { name: "no X server field with Advanced tunnels off", page: "connections", settings: { tunnelsPlus: { x11Display: ":3" } },
      want: () => document.getElementById("settings-x11-display"), is: null },
    { name: "the stored display with Advanced tunnels on", page: "connections", settings: { services: { "tunnels-plus": true }, tunnelsPlus: { x11Display: ":3" } },
      want: () => (document.getElementById("settings-x11-display") as HTMLInputElement).value, is: ":3" },
    { name: "Off for a contrast that is no level", page: "accessibility", settings: { accessibility: { minimumContrastRatio: 5 } }, want: () => radio("Minimum contrast"), is: "Off" },
    { name: "the navigation text with the keys of this build, and the Shortcuts button", page: "accessibility", settings: { shortcuts: { "focus-next-pane": null } },
      want: () => [screen.getByText(/^Move between panes/).textContent, !!screen.queryByRole("button", { name: "Shortcuts" })],
      is: ["Move between panes, workspaces, the sidebar and the terminal without the mouse (Ctrl+Shift+B, Ctrl+` and more). Every shortcut can be changed", true] },
  ])("$name", ({ page, settings, want, is }) => {
    show(page, settings);
    expect(want()).toEqual(is);
  });
});

describe("the X server field's hint", () => {
  it.each([
    ["Linux x86_64", "Leave it empty to use this desktop’s own display, or enter another X server"],
    ["Win32", "An X server such as VcXsrv or X410 must be running on this computer. Display :0 is port 6000"],
  ])("on %s", (platform, hint) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    show("connections", { services: { "tunnels-plus": true } });
    expect(screen.getByText(hint)).toBeTruthy();
  });
});

describe("the settings dialog writes", () => {
  const stored = () => useTerminalStore.getState().settings;

  it("the steppers within their ends, the presets with their names, and the close choice without the older key", () => {
    show("appearance", { uiFontSizePx: 20, uiSpacingScale: 0.72, densityChosen: true });
    fireEvent.click(screen.getByRole("button", { name: "Increase font size" }));
    fireEvent.click(screen.getByRole("button", { name: "Decrease spacing" }));
    expect([stored().uiFontSizePx, stored().uiSpacingScale]).toEqual([20, 0.7]);
    fireEvent.click(screen.getByRole("radio", { name: "18px" }));
    expect([stored().uiFontSizePx, stored().uiFontSize]).toEqual([18, "xlarge"]);
    fireEvent.click(screen.getByRole("button", { name: "Terminal" }));
    useTerminalStore.getState().updateSettings({ localProjectClose: "background" });
    fireEvent.change(document.getElementById("settings-session-close")!, { target: { value: "ask" } });
    expect([stored().sessionClose, "localProjectClose" in stored()]).toEqual(["ask", false]);
  });

  it("the X display only when valid, on leaving the field, and removes it when emptied", () => {
    show("connections", { services: { "tunnels-plus": true }, tunnelsPlus: { x11Display: ":3", keep: 1 } });
    const field = document.getElementById("settings-x11-display") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "display" } });
    expect(screen.getByText("Use host:port (127.0.0.1:6000) or a display such as :0")).toBeTruthy();
    fireEvent.blur(field);
    expect(stored().tunnelsPlus).toEqual({ x11Display: ":3", keep: 1 });
    fireEvent.change(field, { target: { value: " :0 " } });
    expect(screen.queryByText("Use host:port (127.0.0.1:6000) or a display such as :0")).toBeNull();
    expect(stored().tunnelsPlus).toEqual({ x11Display: ":3", keep: 1 });
    fireEvent.blur(field);
    expect(stored().tunnelsPlus).toEqual({ x11Display: ":0", keep: 1 });
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    expect(stored().tunnelsPlus).toEqual({ keep: 1 });
  });
});
