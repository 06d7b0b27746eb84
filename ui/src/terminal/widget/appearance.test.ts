import { describe, expect, it } from "vitest";
import {
  fontFamilyValue,
  fontChoices,
  isDarkColor,
  keepAlpha,
  normaliseTerminalAppearance,
  parseHexColour,
  setTerminalColour,
  patchTerminalAppearance,
} from "../model/appearance";

const STACK = "ui-monospace, monospace";

describe("terminal appearance", () => {
  it.each([
    [0.74, 0.5],
    [9, 4],
    [-3, -1],
    ["2", 0],
    [Number.NaN, 0],
  ])("letter spacing %s becomes %s", (v, want) => {
    expect(normaliseTerminalAppearance({ letterSpacing: v }).letterSpacing).toBe(want);
  });

  it("fills defaults for anything that is not a record", () => {
    for (const v of [null, 3, "x", []])
      expect(normaliseTerminalAppearance(v)).toEqual({
        themeId: "quenvel",
        fontFamily: "default",
        fontWeight: "normal",
        fontWeightBold: "bold",
        letterSpacing: 0,
        cursorStyle: "bar",
        cursorBlink: true,
      });
  });

  it("keeps only colour overrides that are valid and differ from the theme", () => {
    const a = normaliseTerminalAppearance({
      themeId: "nord",
      colors: { foreground: "#D8DEE9", background: "#ABCDEF", red: "red", nope: "#000000", cursor: "#11223344" },
    });
    expect(a.colors).toEqual({ background: "#abcdef", cursor: "#11223344" });
    expect(setTerminalColour(a, "background", null).colors).toEqual({ cursor: "#11223344" });
    expect(setTerminalColour({}, "background", "#09090b").colors).toBeUndefined();
  });

  it("drops overrides when the theme changes unless the same patch sets colours", () => {
    const a = normaliseTerminalAppearance({ colors: { red: "#123456" } });
    expect(patchTerminalAppearance(a, { themeId: "dracula" }).colors).toBeUndefined();
    expect(patchTerminalAppearance(a, { themeId: "dracula", colors: { red: "#654321" } }).colors).toEqual({ red: "#654321" });
    expect(patchTerminalAppearance(a, { cursorStyle: "block" }).colors).toEqual({ red: "#123456" });
    expect(patchTerminalAppearance(a, { themeId: "nope" as string }).themeId).toBe("quenvel");
  });

  it.each([
    ["#ABC", "#aabbcc"],
    [" abcd ", "#aabbccdd"],
    ["123456", "#123456"],
    ["#12345", null],
    ["xyz", null],
  ])("typed colour %j gives %j", (input, want) => {
    expect(parseHexColour(input)).toBe(want);
  });

  it("keeps the transparency of the old colour and tells dark from light", () => {
    expect(keepAlpha("#ffffff33", "#000000")).toBe("#00000033");
    expect(keepAlpha("#ffffff", "#000000")).toBe("#000000");
    expect(isDarkColor("#09090b")).toBe(true);
    expect(isDarkColor("#fdf6e3")).toBe(false);
  });

  it.each([
    [{ fontFamily: "custom", customFont: "Iosevka Term;, monospace" }, '"Iosevka Term", monospace, ' + STACK],
    [{ fontFamily: "custom", customFont: "  " }, STACK],
    [{ fontFamily: "menlo" }, '"Menlo", "Monaco", ' + STACK],
    [{ fontFamily: "system" }, "ui-monospace, monospace"],
    [{ fontFamily: "unknown" }, STACK],
  ])("font family of %o", (a, want) => {
    expect(fontFamilyValue(a, STACK)).toBe(want);
  });

  it("lists fonts that are installed, the current one and those without families", () => {
    const ids = fontChoices((f) => f === "Menlo", "consolas").map((f) => f.id);
    expect(ids).toEqual(["default", "consolas", "menlo", "system"]);
  });
});

describe("widget options from the settings", () => {
  it("uses the resolved colours, weights and a scroll bar base that suits the background", async () => {
    const { widgetOptionsFromSettings } = await import("./widgetOptions");
    const o = widgetOptionsFromSettings({
      terminalFontSize: 0,
      terminalAppearance: { themeId: "github-light", fontWeightBold: "heavy", colors: { red: "#010203" } },
      terminalOptions: { scrollback: 50 },
    } as never);
    expect(o.fontSize).toBe(14);
    expect(o.lineHeight).toBe(1.3);
    expect(o.scrollback).toBe(100);
    expect(o.fontWeightBold).toBe(800);
    expect(o.theme?.red).toBe("#010203");
    expect(o.theme?.background).toBe("#ffffff");
    expect(o.theme?.scrollbarSliderBackground).toBe("#00000033");
  });
});
