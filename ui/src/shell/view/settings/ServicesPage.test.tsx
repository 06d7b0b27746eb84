import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import { ServicesPage } from "./ServicesPage";

const scrolled = vi.fn();
beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  Element.prototype.scrollIntoView = function (this: Element, arg?: boolean | ScrollIntoViewOptions) {
    scrolled(this.getAttribute("data-setting-id"), arg);
  };
  scrolled.mockClear();
  useTerminalStore.setState({ settings: {} });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const header = () => screen.getByText(/^Optional features, off until you need them · /).textContent;
const row = (id: string) => document.querySelector<HTMLElement>(`[data-setting-id="service:${id}"]`)!;
// Plain selectors: role queries over all 21 rows are slow on a loaded machine.
const toggle = (id: string) => row(id).querySelector<HTMLElement>('[role="switch"]')!;

describe("the Services page", () => {
  it("counts the services on, ignoring ids outside the catalogue, and switches one", () => {
    render(<ServicesPage />);
    expect(header()).toBe("Optional features, off until you need them · 1 on");
    expect(Array.from(document.querySelectorAll("h3"), (h) => h.textContent)).toEqual(["Services", "Connections", "Terminal", "Files", "AI", "Hosts and sync"]);
    expect(document.querySelectorAll("[data-setting-id^='service:']")).toHaveLength(21);
    fireEvent.click(toggle("teams"));
    useTerminalStore.setState({ settings: { services: { ...useTerminalStore.getState().settings.services, "not-a-service": true } } });
    expect(header()).toBe("Optional features, off until you need them · 2 on");
    fireEvent.click(toggle("ai-guard"));
    expect(useTerminalStore.getState().settings.services).toEqual({ teams: true, "not-a-service": true, "ai-guard": false });
    expect(header()).toBe("Optional features, off until you need them · 1 on");
  });

  it("shows and hides what a service adds with its chevron", () => {
    render(<ServicesPage />);
    const chevron = within(row("serial-telnet")).getByRole("button", { name: "Show what Serial and Telnet adds" });
    expect([chevron.getAttribute("aria-expanded"), chevron.title, chevron.hasAttribute("aria-pressed")]).toEqual(["false", "What it adds", false]);
    expect(within(row("serial-telnet")).queryByRole("list")).toBeNull();
    fireEvent.click(chevron);
    expect([chevron.getAttribute("aria-label"), chevron.getAttribute("aria-expanded"), chevron.title]).toEqual([
      "Hide what Serial and Telnet adds",
      "true",
      "Hide details",
    ]);
    expect(within(row("serial-telnet")).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Serial port sessions (baud rate, parity, flow control)",
      "Telnet sessions",
    ]);
    fireEvent.click(chevron);
    expect(within(row("serial-telnet")).queryByRole("list")).toBeNull();
  });

  it("highlights, opens and centres the focused row, also when the focus moves on a shown page", () => {
    const { rerender } = render(<ServicesPage />);
    expect(scrolled).not.toHaveBeenCalled();
    expect(document.querySelectorAll("[data-setting-id] ul")).toHaveLength(0);
    rerender(<ServicesPage focus="session-logging" />);
    expect(row("session-logging").className).toContain("bg-hover");
    expect(within(row("session-logging")).getAllByRole("listitem")).toHaveLength(3);
    expect(scrolled.mock.calls).toEqual([["service:session-logging", { block: "center" }]]);
    rerender(<ServicesPage focus="teams" />);
    expect(row("session-logging").className).not.toContain("bg-hover");
    expect(within(row("session-logging")).queryByRole("list")).toBeNull();
    expect(scrolled.mock.calls[1]).toEqual(["service:teams", { block: "center" }]);
  });
});
