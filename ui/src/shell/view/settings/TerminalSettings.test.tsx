import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { persistence } from "../../../state/store/persistence";
import { useTerminalStore } from "../../../terminal/store";
import { wheelZoomSteps } from "../../../terminal/model/profiles";
import type { Settings } from "../../model/settings";
import { LETTER_SPACING, LINE_HEIGHT, TERMINAL_FONT_SIZE, customFontMissing, stepWithin } from "../../model/terminalSettings";
import { DialogRenderer } from "../DialogRenderer";
import { TerminalAppearanceSection } from "./TerminalLook";
import { TerminalProfilesSection } from "./TerminalProfiles";
import { SettingsDialog } from "./SettingsDialog";
import { openSettingsSection, settingsNav } from "../../store/settingsNav";

beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  // No canvas here: font detection is unavailable, as in a page without one.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const stored = () => useTerminalStore.getState().settings;

describe("terminal setting rules", () => {
  it.each([
    ["letter spacing at its low end", -1, -1, LETTER_SPACING, -1],
    ["letter spacing at its high end", 4, 1, LETTER_SPACING, 4],
    ["letter spacing by a half", 0, 1, LETTER_SPACING, 0.5],
    ["font size at 10", 10, -1, TERMINAL_FONT_SIZE, 10],
    ["font size at 26", 26, 1, TERMINAL_FONT_SIZE, 26],
    ["line height stays on hundredths", 1.3, 1, LINE_HEIGHT, 1.35],
    ["line height at 2", 2, 1, LINE_HEIGHT, 2],
    ["line height at 1", 1, -1, LINE_HEIGHT, 1],
  ] as const)("%s", (_n, from, dir, range, want) => {
    expect(stepWithin(from, dir, range)).toBe(want);
  });

  it.each([
    ["an installed family", "Fira Code", true, false],
    ["a family that is not installed", "Nowhere Mono", true, true],
    ["a bare generic family", "monospace", true, false],
    ["a missing family with a generic one", "Nowhere Mono, monospace", true, false],
    ["a missing family with an installed one", "Nowhere Mono, Fira Code", true, false],
    ["nothing typed", " , ", true, false],
    ["without detection", "Nowhere Mono", false, false],
  ])("the custom-font warning for %s", (_n, list, detectable, want) => {
    expect(customFontMissing(list, detectable, (n) => n === "Fira Code")).toBe(want);
  });

  it.each([
    ["a delta of 120 steps at once", [120], [-1]],
    ["four deltas of 30 step on the fourth", [-30, -30, -30, -30], [0, 0, 0, 1]],
  ])("wheel zoom: %s", (_n, deltas, want) => {
    let pending = 0;
    const steps = deltas.map((d) => {
      const r = wheelZoomSteps(d, pending);
      pending = r.pending;
      return r.steps;
    });
    expect(steps).toEqual(want);
  });
});

describe("the terminal look section", () => {
  const show = (settings: Settings) => {
    useTerminalStore.setState({ settings });
    render(<TerminalAppearanceSection />);
  };
  const hex = (label: string) => screen.getByRole("textbox", { name: label + " hex value" }) as HTMLInputElement;

  it("choosing a theme drops the colour overrides; Reset to theme is off without them", () => {
    show({ terminalAppearance: { themeId: "nord", colors: { red: "#010203" } } });
    expect(screen.getByText("Customised")).toBeTruthy();
    fireEvent.click(document.querySelector('[data-theme-id="dracula"]')!);
    expect(stored().terminalAppearance).toMatchObject({ themeId: "dracula" });
    expect((stored().terminalAppearance as { colors?: unknown }).colors).toBeUndefined();
    expect(screen.queryByText("Customised")).toBeNull();
    expect((screen.getByRole("button", { name: "Reset to theme" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["#abc", "#aabbcc"],
    ["#abcd", "#aabbccdd"],
  ])("a hex field given %s stores %s", (typed, want) => {
    show({});
    fireEvent.click(screen.getByRole("button", { name: "Customise colours" }));
    fireEvent.change(hex("Red"), { target: { value: typed } });
    fireEvent.keyDown(hex("Red"), { key: "Enter" });
    expect((stored().terminalAppearance as { colors: Record<string, string> }).colors.red).toBe(want);
    expect(screen.getByRole("button", { name: "Reset red to the theme's colour" })).toBeTruthy();
  });

  it("an unparsable hex text marks the field and changes nothing; a picked colour keeps the alpha pair", () => {
    show({ terminalAppearance: { colors: { red: "#11223344" } } });
    fireEvent.change(hex("Red"), { target: { value: "xyz" } });
    fireEvent.blur(hex("Red"));
    expect(hex("Red").getAttribute("aria-invalid")).toBe("true");
    expect((stored().terminalAppearance as { colors: Record<string, string> }).colors.red).toBe("#11223344");
    fireEvent.input(screen.getByLabelText("Red colour"), { target: { value: "#aabbcc" } });
    expect((stored().terminalAppearance as { colors: Record<string, string> }).colors.red).toBe("#aabbcc44");
    expect(hex("Red").value).toBe("#aabbcc44");
    expect(hex("Red").getAttribute("aria-invalid")).toBeNull();
  });

  it("without font detection every font is offered with the fallback hint, and the steppers keep their ends", () => {
    show({ terminalAppearance: { letterSpacing: -1 }, terminalFontSize: 26 });
    const fonts = Array.from((document.getElementById("settings-terminal-font") as HTMLSelectElement).options).map((o) => o.value);
    expect(fonts).toContain("consolas");
    expect(fonts.at(-1)).toBe("custom");
    expect(screen.getByText("A font that is not installed falls back to the default")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Decrease letter spacing" }));
    fireEvent.click(screen.getByRole("button", { name: "Increase terminal font size" }));
    expect([(stored().terminalAppearance as { letterSpacing: number }).letterSpacing, stored().terminalFontSize]).toEqual([-1, 26]);
  });
});

describe("terminal profiles", () => {
  const prod = { id: "production", name: "Production", accent: "#e5484d", banner: "Production" };
  const show = (settings: Settings, hosts: unknown[] = []) => {
    useTerminalStore.setState({ settings, savedHosts: hosts as never });
    render(
      <>
        <TerminalProfilesSection />
        <DialogRenderer />
      </>,
    );
  };
  const ids = () => (stored().terminalProfiles as { id: string; name: string }[]).map((p) => p.name + "=" + p.id);

  it("a preset adds its profile with its editor open; duplicates get unique names", () => {
    show({});
    fireEvent.click(screen.getByRole("button", { name: "Production profile" }));
    expect(ids()).toEqual(["Production=production"]);
    expect(screen.getAllByTestId("profile-editor")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Duplicate Production" }));
    fireEvent.click(screen.getByRole("button", { name: "Duplicate Production" }));
    expect(ids()).toEqual(["Production=production", "Production copy=production-copy", "Production copy 2=production-copy-2"]);
    expect(screen.getAllByTestId("profile-editor")).toHaveLength(1);
    expect(document.querySelector('[data-profile-id="production-copy-2"] [data-testid="profile-editor"]')).toBeTruthy();
  });

  it.each([
    ["one host asks with the one-host text", [{ id: "h1", name: "a", host: "a", terminalProfileId: "production" }], "One host uses this profile."],
    ["two hosts of a group ask with the count", [{ id: "h1", name: "a", host: "a", group: "Web" }, { id: "h2", name: "b", host: "b", group: "Web" }], "2 hosts use this profile."],
  ])("deleting a profile that %s", async (_n, hosts, text) => {
    show({ terminalProfiles: [prod], groupTerminalProfiles: { Web: "production" } }, hosts);
    fireEvent.click(screen.getByRole("button", { name: "Delete Production" }));
    const dialog = await screen.findByRole("alertdialog").catch(() => screen.findByRole("dialog"));
    expect(within(dialog).getByText("Delete Production?")).toBeTruthy();
    expect(within(dialog).getByText(new RegExp("^" + text))).toBeTruthy();
    await act(async () => void fireEvent.click(within(dialog).getByRole("button", { name: "Delete" })));
    expect(stored().terminalProfiles).toEqual([]);
    expect(stored().groupTerminalProfiles).toBeUndefined();
  });

  it("a banner typed word by word keeps its spaces, and emptied removes the banner", () => {
    show({ terminalProfiles: [prod] });
    fireEvent.click(screen.getByRole("button", { name: /^Production/, expanded: false }));
    const banner = document.getElementById("profile-production-banner") as HTMLInputElement;
    fireEvent.focus(banner);
    for (const typed of ["Live ", "Live s", "Live site"]) fireEvent.change(banner, { target: { value: typed } });
    expect(banner.value).toBe("Live site");
    expect((stored().terminalProfiles as { banner?: string }[])[0].banner).toBe("Live site");
    fireEvent.change(banner, { target: { value: "" } });
    expect((stored().terminalProfiles as { banner?: string }[])[0].banner).toBeUndefined();
  });

  it("deleting a profile no host uses asks nothing; a group default is chosen and removed", async () => {
    show({ terminalProfiles: [prod, { id: "staging", name: "Staging" }] }, [{ id: "h1", name: "a", host: "a", group: "Web" }]);
    const group = document.getElementById("group-profile-Web") as HTMLSelectElement;
    fireEvent.change(group, { target: { value: "staging" } });
    expect(stored().groupTerminalProfiles).toEqual({ Web: "staging" });
    fireEvent.change(group, { target: { value: "" } });
    expect(stored().groupTerminalProfiles).toBeUndefined();
    fireEvent.click(screen.getByRole("button", { name: "Delete Production" }));
    await act(async () => {});
    expect(screen.queryByText("Delete Production?")).toBeNull();
    expect(ids()).toEqual(["Staging=staging"]);
  });
});

describe("opening a terminal section by its id", () => {
  it.each([
    ["settings-terminal-profiles", "Appearance"],
    ["settings-terminal-behaviour", "Terminal"],
  ])("%s shows the page %s with the section", async (id, page) => {
    vi.useFakeTimers();
    Element.prototype.scrollIntoView = vi.fn();
    settingsNav.getState().setPage("connections");
    useTerminalStore.setState({ settings: {}, isSettingsOpen: false });
    render(<SettingsDialog />);
    act(() => openSettingsSection(id));
    act(() => void vi.advanceTimersByTime(100));
    vi.useRealTimers();
    expect(document.querySelector('nav [aria-current="page"]')?.textContent).toBe(page);
    expect(Element.prototype.scrollIntoView).toHaveBeenCalled();
    expect(document.getElementById(id)).toBeTruthy();
  });
});
