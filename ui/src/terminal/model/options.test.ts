import { describe, expect, it } from "vitest";
import { effectiveAltAsMeta, isAltCharacterKey, normaliseTerminalOptions } from "./options";

describe("terminal options", () => {
  it("gives the defaults for anything that is not a record", () => {
    for (const v of [undefined, null, 7, "x", [1]])
      expect(normaliseTerminalOptions(v)).toEqual({
        scrollback: 5000,
        copyOnSelect: false,
        bell: "none",
        pasteWarning: true,
        zoom: "pane",
        ligatures: false,
      });
  });

  it.each([
    [{ scrollback: 10.6 }, "scrollback", 100],
    [{ scrollback: 1e9 }, "scrollback", 200_000],
    [{ scrollback: 25_000.4 }, "scrollback", 25_000],
    [{ scrollback: "9000" }, "scrollback", 5_000],
    [{ bell: "visual" }, "bell", "visual"],
    [{ bell: "loud" }, "bell", "none"],
    [{ zoom: "all" }, "zoom", "all"],
    [{ zoom: 1 }, "zoom", "pane"],
    [{ pasteWarning: "no" }, "pasteWarning", true],
    [{ copyOnSelect: true }, "copyOnSelect", true],
  ] as const)("%o gives %s %s", (input, key, want) => {
    expect(normaliseTerminalOptions(input)[key]).toBe(want);
  });

  it("keeps Alt as Meta only when chosen, else on except on macOS", () => {
    expect(normaliseTerminalOptions({ altAsMeta: "yes" }).altAsMeta).toBeUndefined();
    expect(effectiveAltAsMeta(normaliseTerminalOptions({}), false)).toBe(true);
    expect(effectiveAltAsMeta(normaliseTerminalOptions({}), true)).toBe(false);
    expect(effectiveAltAsMeta(normaliseTerminalOptions({ altAsMeta: true }), true)).toBe(true);
  });
});

describe("Alt as Meta", () => {
  const key = (over: Partial<{ type: string; key: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean }>) => ({
    type: "keydown",
    key: "b",
    altKey: true,
    ctrlKey: false,
    metaKey: false,
    ...over,
  });
  it.each([
    [key({}), true],
    [key({ key: "é" }), true],
    [key({ key: "ArrowLeft" }), false],
    [key({ ctrlKey: true }), false],
    [key({ metaKey: true }), false],
    [key({ altKey: false }), false],
    [key({ type: "keyup" }), false],
  ])("%j counts as an Alt character key: %s", (e, want) => {
    expect(isAltCharacterKey(e)).toBe(want);
  });
});
