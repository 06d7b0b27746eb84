import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../../terminal/store";
import { persistence } from "../../../state/store/persistence";
import { session, ws } from "../../../terminal/store/fixtures";
import { SessionTabStrip } from "./SessionTabStrip";

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  Element.prototype.scrollIntoView = () => {};
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(hosts: unknown[]) {
  const w = ws("w", ["a"], { layoutMode: "tabs" });
  useTerminalStore.setState({
    savedHosts: hosts as never,
    settings: { terminalProfiles: [{ id: "prod", name: "Production", accent: "#e5484d", banner: "Production" }] },
    sessions: { a: session("a", { hostId: "h1" }) },
    workspaces: [w],
    isCommandPaletteOpen: false,
    isHostManagerOpen: false,
  });
  render(<SessionTabStrip workspace={w} tabs={[{ panes: ["a"] }] as never} activeSessionId="a" />);
}

it("a tab shows its host's profile: the accent stripe and the banner in the tooltip; New tab opens the palette", () => {
  show([{ id: "h1", name: "web", host: "example.org", terminalProfileId: "prod" }]);
  const tab = screen.getByRole("tab");
  expect(tab.getAttribute("title")).toContain(" · Production · Connected");
  expect((tab.firstElementChild as HTMLElement).style.background).toBe("rgb(229, 72, 77)");
  fireEvent.click(screen.getByRole("button", { name: "New tab" }));
  expect(useTerminalStore.getState().isCommandPaletteOpen).toBe(true);
});

it("without saved hosts the strip's button adds one", () => {
  show([]);
  fireEvent.click(screen.getByRole("button", { name: "Add host" }));
  expect(useTerminalStore.getState().isHostManagerOpen).toBe(true);
});
