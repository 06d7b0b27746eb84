// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { clearIndicators, forgetIndicators, installPaneIndicatorHooks, markActivity, markBell, serverTitleOf, setClockForTests, setServerTitle, usePaneIndicators } from "./indicators";

let now = 100_000;
setClockForTests(() => now);
installPaneIndicatorHooks();

beforeEach(() => {
  usePaneIndicators.setState({ activity: {}, bell: {}, titles: {} });
  useTerminalStore.setState({ activeSessionId: null });
});

describe("new output", () => {
  it.each([
    [1000, false],
    [2000, true],
  ])("output %i ms after leaving a pane marks it: %s", (after, marked) => {
    useTerminalStore.setState({ activeSessionId: "a" });
    now += 10;
    useTerminalStore.setState({ activeSessionId: "b" });
    now += after;
    markActivity("a");
    expect(usePaneIndicators.getState().activity.a === true).toBe(marked);
  });
  it("becoming active clears the marks", () => {
    markActivity("c");
    markBell("c");
    expect(usePaneIndicators.getState()).toMatchObject({ activity: { c: true }, bell: { c: true } });
    useTerminalStore.setState({ activeSessionId: "c" });
    expect(usePaneIndicators.getState()).toMatchObject({ activity: {}, bell: {} });
  });
});

describe("server titles", () => {
  it("are sanitised, replaced, removed when empty and forgotten", () => {
    setServerTitle("a", "vim\u200b  main.c\t");
    expect(serverTitleOf("a")).toBe("vim main.c");
    const before = usePaneIndicators.getState();
    setServerTitle("a", "vim main.c");
    expect(usePaneIndicators.getState()).toBe(before);
    setServerTitle("a", " \u0007 ");
    expect(serverTitleOf("a")).toBe("");
    setServerTitle("a", "top");
    clearIndicators("a");
    expect(serverTitleOf("a")).toBe("top");
    forgetIndicators("a");
    expect(serverTitleOf("a")).toBe("");
  });
  it("are hidden when the setting says so", () => {
    setServerTitle("a", "htop");
    const settings = useTerminalStore.getState().settings;
    useTerminalStore.setState({ settings: { ...settings, paneIndicators: { serverTitles: false } } as never });
    expect(serverTitleOf("a")).toBe("");
    useTerminalStore.setState({ settings });
  });
});
