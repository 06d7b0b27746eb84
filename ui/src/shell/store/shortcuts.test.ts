// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { persistence } from "../../state/store/persistence";
import { press } from "../../terminal/store/fixtures";
import { installShortcutDispatcher, registerShortcutHandler, setShortcut, suspendShortcuts } from "./shortcuts";

let terminal: HTMLElement;
let outside: HTMLElement;
const off: (() => void)[] = [];
const on = (id: string, fn: () => boolean | void = () => {}) => {
  const spy = vi.fn(fn);
  off.push(registerShortcutHandler(id, spy));
  return spy;
};

beforeAll(() => installShortcutDispatcher());
beforeEach(() => {
  vi.spyOn(persistence, "update").mockImplementation(() => {});
  useTerminalStore.setState({ settings: {} });
  document.body.innerHTML = '<div class="xterm"><textarea id="t"></textarea></div><input id="o" />';
  terminal = document.getElementById("t")!;
  outside = document.getElementById("o")!;
});
afterEach(() => {
  off.splice(0).forEach((f) => f());
  vi.restoreAllMocks();
});

describe("the key dispatcher", () => {
  it("Ctrl+K opens the palette outside a terminal and reaches the program inside; Ctrl+Shift+P works in both", () => {
    const palette = on("command-palette");
    expect(press(outside, "KeyK", "k", { ctrlKey: true })).toBe(true);
    expect(press(terminal, "KeyK", "k", { ctrlKey: true })).toBe(false);
    expect(press(terminal, "KeyP", "P", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(palette).toHaveBeenCalledTimes(2);
  });

  it("a terminal control combination goes to the program unless the action takes it in a terminal", () => {
    useTerminalStore.setState({ settings: { services: { "smart-input": true, "agent-hub": false } } });
    const smart = on("smart-input-nl");
    const composer = on("agent-composer");
    expect(press(terminal, "KeyI", "i", { ctrlKey: true })).toBe(true);
    expect(press(terminal, "KeyG", "g", { ctrlKey: true })).toBe(false); // its service is off
    useTerminalStore.setState({ settings: { services: { "smart-input": false } } });
    expect(press(terminal, "KeyI", "i", { ctrlKey: true })).toBe(false);
    expect([smart.mock.calls.length, composer.mock.calls.length]).toEqual([1, 0]);
    setShortcut("find", "Mod+J");
    const find = on("find");
    expect(press(terminal, "KeyJ", "j", { ctrlKey: true })).toBe(false);
    expect(press(terminal, "KeyJ", "j", { metaKey: true })).toBe(true); // Meta is no control key
    expect(find).toHaveBeenCalledTimes(1);
  });

  it("auto-repeats: a held action swallows them, any other passes them on", () => {
    useTerminalStore.setState({ settings: { services: { "voice-dictation": true } } });
    const dictation = on("dictation");
    const find = on("find");
    expect(press(outside, "Space", " ", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(press(outside, "Space", " ", { ctrlKey: true, shiftKey: true, repeat: true })).toBe(true);
    expect(press(outside, "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(press(outside, "KeyF", "F", { ctrlKey: true, shiftKey: true, repeat: true })).toBe(false);
    expect([dictation.mock.calls.length, find.mock.calls.length]).toEqual([1, 1]);
  });

  it("a handler answering false passes the key to the next action sharing it", () => {
    useTerminalStore.setState({ settings: { shortcuts: { settings: "Mod+Shift+F" } } });
    const settings = on("settings", () => false);
    const find = on("find");
    expect(press(outside, "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect([settings.mock.calls.length, find.mock.calls.length]).toEqual([1, 1]);
    off.splice(0).forEach((f) => f());
    on("settings", () => false);
    expect(press(outside, "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(false);
  });

  it("keys without Ctrl, Meta or Alt never act, function keys excepted; nor while suspended or composing", () => {
    useTerminalStore.setState({ settings: { shortcuts: { find: "Shift+F", settings: "F7" } } });
    const find = on("find");
    const settings = on("settings");
    expect(press(outside, "KeyF", "F", { shiftKey: true })).toBe(false);
    expect(press(outside, "F7", "F7")).toBe(true);
    const release = suspendShortcuts();
    expect(press(outside, "F7", "F7")).toBe(false);
    release();
    release(); // a second release changes nothing
    expect(press(outside, "F7", "F7", { isComposing: true })).toBe(false);
    expect(press(outside, "F7", "F7")).toBe(true);
    expect([find.mock.calls.length, settings.mock.calls.length]).toEqual([0, 2]);
  });

  it("a rebound key works, the old one stops, and a removal also ends the alternative", () => {
    const find = on("find");
    const palette = on("command-palette");
    setShortcut("find", "Mod+Alt+F");
    expect(press(outside, "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(false);
    expect(press(outside, "KeyF", "f", { ctrlKey: true, altKey: true })).toBe(true);
    setShortcut("command-palette", null);
    expect(press(outside, "KeyP", "P", { ctrlKey: true, shiftKey: true })).toBe(false);
    expect(press(outside, "KeyK", "k", { ctrlKey: true })).toBe(false);
    expect([find.mock.calls.length, palette.mock.calls.length]).toEqual([1, 0]);
  });

  it("an unregister function removes only its own handler", () => {
    const first = vi.fn();
    const stop = registerShortcutHandler("find", first);
    const second = on("find");
    stop();
    expect(press(outside, "KeyF", "F", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });
});
