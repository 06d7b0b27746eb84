import { describe, expect, it } from "vitest";
import {
  RESET_TO_DEFAULTS,
  densityPresetOf,
  fontPresetOf,
  isXDisplay,
  sessionCloseOf,
  steppedFontPx,
  steppedScale,
  tunnelsPlusWithDisplay,
  windowFromSlider,
  intervalFromSlider,
} from "./generalSettings";
import { mergeSettingsPatch, type Settings } from "./settings";

describe("steppers and presets", () => {
  it.each([
    { px: 20, dir: 1, want: 20 },
    { px: 19, dir: 1, want: 20 },
    { px: 11, dir: -1, want: 11 },
    { px: 14, dir: -1, want: 13 },
  ] as const)("font $px px by $dir gives $want", ({ px, dir, want }) => {
    expect(steppedFontPx(px, dir)).toBe(want);
  });

  it.each([
    { scale: 0.72, dir: -1, want: 0.7 },
    { scale: 1.38, dir: 1, want: 1.4 },
    { scale: 1.25, dir: -1, want: 1.2 },
    { scale: 0.8, dir: 1, want: 0.85 },
  ] as const)("scale $scale by $dir gives $want", ({ scale, dir, want }) => {
    expect(steppedScale(scale, dir)).toBe(want);
  });

  it.each([
    { scale: 0.9, want: null },
    { scale: 1.24, want: "loose" },
    { scale: 0.79, want: "compact" },
    { scale: 1.05, want: null },
  ])("density $scale selects $want", ({ scale, want }) => {
    expect(densityPresetOf(scale)).toBe(want);
  });

  it("selects the text preset only on its exact size", () => {
    expect([12, 13, 18].map(fontPresetOf)).toEqual(["small", null, "xlarge"]);
  });

  it.each([
    { value: "7.6", interval: 8, window: 8 },
    { value: "0", interval: 5, window: 10 },
    { value: "x", interval: 5, window: 10 },
    { value: "500", interval: 500, window: 120 },
  ])("slider value $value", ({ value, interval, window }) => {
    expect([intervalFromSlider(value), windowFromSlider(value)]).toEqual([interval, window]);
  });
});

describe("the X display", () => {
  it.each([":0", ":0.1", "localhost:10", "127.0.0.1:6000", "[::1]:0", "host_a-b.lan:12.3"])("%s passes", (text) => {
    expect(isXDisplay(text)).toBe(true);
  });
  it.each(["display", "0", ":", "host:", ":0.", "::1:0", "[::1]", "[g::1]:0", "a b:0", ":0 ", "host:x"])("%s fails", (text) => {
    expect(isXDisplay(text)).toBe(false);
  });

  it("is written trimmed, removed when empty, and never written invalid", () => {
    const s: Settings = { tunnelsPlus: { x11Display: ":1", other: 1 } };
    expect(tunnelsPlusWithDisplay(s, "  :0 ")).toEqual({ x11Display: ":0", other: 1 });
    expect(tunnelsPlusWithDisplay(s, "  ")).toEqual({ other: 1 });
    expect(tunnelsPlusWithDisplay(s, "display")).toBeNull();
  });
});

describe("stored choices", () => {
  it.each([
    { stored: { sessionClose: "close", localProjectClose: "background" }, want: "background" },
    { stored: { sessionClose: "end", localProjectClose: "background" }, want: "end" },
    { stored: { localProjectClose: "later" }, want: "ask" },
  ])("closing reads $stored as $want", ({ stored, want }) => {
    expect(sessionCloseOf(stored)).toBe(want);
  });
});

describe("Reset to defaults", () => {
  it("writes the sizes, the look and the sound, and leaves everything else", () => {
    const before: Settings = {
      uiFontSizePx: 18,
      uiFontSize: "xlarge",
      uiSpacingScale: 0.75,
      uiDensity: "compact",
      densityChosen: true,
      terminalFontSize: 17,
      lineHeight: 1.6,
      terminalAppearance: { theme: "dracula" },
      soundEnabled: false,
      services: { "serial-telnet": true },
      shortcuts: { "zoom-pane": "Alt+Z" },
      terminalOptions: { scrollback: 900 },
      monochrome: true,
    };
    const after = mergeSettingsPatch(before, RESET_TO_DEFAULTS);
    expect(after).toEqual({
      uiFontSizePx: 14,
      uiFontSize: "normal",
      uiSpacingScale: 1.25,
      uiDensity: "loose",
      densityChosen: false,
      terminalFontSize: 14,
      lineHeight: 1.3,
      soundEnabled: true,
      services: { "serial-telnet": true },
      shortcuts: { "zoom-pane": "Alt+Z" },
      terminalOptions: { scrollback: 900 },
      monochrome: true,
    });
    expect("terminalAppearance" in after).toBe(false);
  });
});
