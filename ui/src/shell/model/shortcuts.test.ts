import { describe, expect, it } from "vitest";
import {
  SHORTCUT_ACTIONS,
  SHORTCUT_DEFAULTS_V3,
  activeAltCombos,
  altComboMap,
  comboFromEvent,
  comboLabel,
  comboMap,
  comboParts,
  effectiveCombo,
  isApplePlatform,
  isTerminalControlCombo,
  keyFromEvent,
  migrateShortcutSettings,
  normaliseCombo,
  validateCombo,
  withShortcut,
} from "./shortcuts";

const ev = (code: string, key: string, mods: Partial<KeyboardEvent> = {}) =>
  ({ code, key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }) as KeyboardEvent;

describe("key names and combinations", () => {
  it.each([
    ["KeyQ", "q", "Q"],
    ["Digit7", "&", "7"],
    ["Numpad3", "3", "3"],
    ["F12", "F12", "F12"],
    ["F25", "F25", null],
    ["Backslash", "|", "\\"],
    ["Backquote", "`", "`"],
    ["Equal", "+", "="],
    ["PageDown", "PageDown", "PageDown"],
    ["ArrowLeft", "ArrowLeft", "Left"],
    ["", "Escape", "Escape"],
    ["IntlBackslash", "<", "<"],
    ["IntlYen", "Dead", null],
    ["ShiftLeft", "Shift", null],
    ["AltRight", "AltGraph", null],
  ])("code %s, key %s names %s", (code, key, want) => expect(keyFromEvent(ev(code, key))).toBe(want));

  it.each([
    [ev("KeyK", "k", { ctrlKey: true }), "Mod+K"],
    [ev("KeyK", "k", { metaKey: true, shiftKey: true }), "Mod+Shift+K"],
    [ev("Equal", "+", { altKey: true, shiftKey: true }), "Alt+Shift+="],
    [ev("ArrowDown", "ArrowDown", { ctrlKey: true, altKey: true, shiftKey: true }), "Mod+Alt+Shift+Down"],
    [ev("F5", "F5"), "F5"],
    [ev("ControlLeft", "Control", { ctrlKey: true }), null],
  ])("%#: event gives %s", (e, want) => expect(comboFromEvent(e)).toBe(want));

  it.each([
    ["ctrl+shift+p", "Mod+Shift+P"],
    ["shift+ctrl+k", "Mod+Shift+K"],
    ["Cmd+Alt+x", "Mod+Alt+X"],
    ["CONTROL+meta+alt+f4", "Mod+Alt+f4"],
    ["Hyper+Shift+a", "Shift+A"],
    ["Alt++]", "Alt+]"],
    ["", ""],
  ])("normaliseCombo(%s) = %s", (text, want) => expect(normaliseCombo(text)).toBe(want));

  it.each([
    ["Mod+Escape", "Esc is reserved for closing things"],
    ["Escape", "Esc is reserved for closing things"],
    ["Shift+A", "Use Ctrl or Alt with the key, or a function key"],
    ["A", "Use Ctrl or Alt with the key, or a function key"],
    ["F7", null],
    ["Shift+F24", null],
    ["Alt+A", null],
    ["Mod+Shift+A", null],
  ])("validateCombo(%s)", (combo, want) => expect(validateCombo(combo)).toBe(want));

  it.each([
    ["Mod+K", true],
    ["Mod+]", true],
    ["Mod+\\", true],
    ["Mod+Shift+K", false],
    ["Mod+Alt+K", false],
    ["Mod+1", false],
    ["Alt+K", false],
  ])("isTerminalControlCombo(%s) = %s", (combo, want) => expect(isTerminalControlCombo(combo)).toBe(want));

  it("key caps and labels on Linux and on Apple platforms", () => {
    expect(comboLabel("Mod+Shift+P", false)).toBe("Ctrl+Shift+P");
    expect(comboParts("Mod+Alt+1", true)).toEqual(["Cmd", "Option", "1"]);
    expect(comboParts("Mod+Alt+1", false)).toEqual(["Ctrl", "Alt", "1"]);
    expect([isApplePlatform({ platform: "MacIntel" }), isApplePlatform({ platform: "", userAgent: "iPad" }), isApplePlatform({ platform: "Linux x86_64" })]).toEqual([true, true, false]);
  });
});

describe("the catalogue", () => {
  it("holds 68 actions with unique ids and defaults, the families in place", () => {
    const ids = SHORTCUT_ACTIONS.map((x) => x.id);
    expect(ids.length).toBe(68);
    expect(new Set(ids).size).toBe(68);
    const defaults = SHORTCUT_ACTIONS.map((x) => x.defaultCombo).filter(Boolean);
    expect(new Set(defaults).size).toBe(defaults.length);
    expect(ids.slice(ids.indexOf("previous-tab"), ids.indexOf("last-tab") + 1)).toEqual(["previous-tab", ...Array.from({ length: 8 }, (_, i) => "tab-" + (i + 1)), "last-tab"]);
    expect(ids.slice(ids.indexOf("focus-previous-pane") + 1, ids.indexOf("new-workspace"))).toEqual(Array.from({ length: 9 }, (_, i) => "pane-" + (i + 1)));
    expect(ids.filter((id) => id.startsWith("resize-pane-"))).toEqual(["resize-pane-left", "resize-pane-right", "resize-pane-up", "resize-pane-down"]);
    expect(SHORTCUT_DEFAULTS_V3.length).toBe(18);
    for (const [id, combo] of SHORTCUT_DEFAULTS_V3) expect(effectiveCombo(id, {})).toBe(combo);
  });
});

describe("overrides", () => {
  it.each([
    ["no entry: the default", {}, "find", "Mod+Shift+F"],
    ["an entry, normalised", { find: "ctrl+alt+f" }, "find", "Mod+Alt+F"],
    ["a removal", { find: null }, "find", null],
    ["an empty text", { find: "" }, "find", null],
    ["an unknown id", {}, "nope", null],
  ])("effectiveCombo: %s", (_n, shortcuts, id, want) => expect(effectiveCombo(id, { shortcuts })).toBe(want));

  it.each([
    ["defaults: Ctrl+K opens the palette", {}, { "Mod+K": ["command-palette"], "Mod+Shift+=": ["zoom-in"] }, ["Ctrl+K"]],
    ["a removal switches the alternative off", { "command-palette": null }, { "Mod+Shift+=": ["zoom-in"] }, []],
    ["a main combination takes the alternative's place", { find: "Mod+K" }, { "Mod+Shift+=": ["zoom-in"] }, []],
  ])("alternative map: %s", (_n, shortcuts, want, paletteAlts) => {
    const s = { shortcuts };
    expect(Object.fromEntries(altComboMap(s, comboMap(s)))).toEqual(want);
    expect(activeAltCombos("command-palette", s, false)).toEqual(paletteAlts);
  });

  it("the main map lists every action sharing a combination in catalogue order", () => {
    expect(comboMap({ shortcuts: { find: "Mod+Shift+P", settings: "Mod+Shift+P" } }).get("Mod+Shift+P")).toEqual(["command-palette", "settings", "find"]);
  });

  it.each([
    ["the default deletes the entry", { find: "Mod+Alt+F" }, "find", "ctrl+shift+f", {}],
    ["another combination is stored normalised", {}, "find", "ctrl+alt+f", { find: "Mod+Alt+F" }],
    ["null records a removal", {}, "find", null, { find: null }],
    ["an unknown id is stored", {}, "later", "Mod+Q", { later: "Mod+Q" }],
  ])("withShortcut: %s", (_n, shortcuts, id, combo, want) => expect(withShortcut({ shortcuts }, id, combo)).toEqual(want));
});

describe("migration of stored defaults", () => {
  it.each([
    ["generation 1, palette's key given to find", { shortcutDefaultsVersion: 1, shortcuts: { find: "ctrl+shift+p" } }, { find: "ctrl+shift+p", "command-palette": "Mod+K" }],
    ["absent version counts as 1", { shortcuts: { find: "Mod+Shift+P" } }, { find: "Mod+Shift+P", "command-palette": "Mod+K" }],
    ["generation 2 keeps the palette", { shortcutDefaultsVersion: 2, shortcuts: { find: "Mod+Shift+P" } }, { find: "Mod+Shift+P" }],
    ["a new default already taken is removed", { shortcutDefaultsVersion: 1, shortcuts: { find: "Alt+]" } }, { find: "Alt+]", "focus-next-pane": null }],
    ["an own entry is kept", { shortcutDefaultsVersion: 2, shortcuts: { find: "Alt+1", "pane-1": "Alt+F1" } }, { find: "Alt+1", "pane-1": "Alt+F1" }],
    ["a removed combination takes nothing", { shortcutDefaultsVersion: 2, shortcuts: { find: null } }, { find: null }],
  ])("%s", (_n, record, want) => {
    const out = migrateShortcutSettings(record as { shortcutDefaultsVersion?: number; shortcuts?: Record<string, string | null> });
    expect(out.shortcuts).toEqual(want);
    expect(out.shortcutDefaultsVersion).toBe(3);
  });

  it("leaves generation 3 alone and adds no map where there was none", () => {
    const three = { shortcutDefaultsVersion: 3, shortcuts: { find: "Alt+]" } };
    expect(migrateShortcutSettings(three)).toBe(three);
    expect(migrateShortcutSettings({ other: 1 } as never)).toEqual({ other: 1, shortcutDefaultsVersion: 3 });
  });
});
