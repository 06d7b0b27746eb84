// Widget options from the page settings: sizes, font, cursor and the resolved theme colours.
import type { Settings } from "../../shell/model/settings";
import type { TerminalOptions } from "./registry";
import { normaliseTerminalOptions } from "../model/options";
import { BOLD_WEIGHTS, FONT_WEIGHTS, fontFamilyValue, isDarkColor, normaliseTerminalAppearance, resolveColors } from "../model/appearance";

const DEFAULT_FONT_SIZE = 14;
const DEFAULT_LINE_HEIGHT = 1.3;
const FALLBACK_STACK =
  'ui-monospace, "Cascadia Code", "JetBrains Mono", "SF Mono", Menlo, Consolas, "Liberation Mono", monospace';

export function defaultFontStack(): string {
  if (typeof document === "undefined") return FALLBACK_STACK;
  const v = getComputedStyle(document.documentElement).getPropertyValue("--font-mono").trim();
  return v || FALLBACK_STACK;
}

export function widgetOptionsFromSettings(s: Settings): TerminalOptions {
  const size = typeof s.terminalFontSize === "number" && s.terminalFontSize > 0 ? s.terminalFontSize : DEFAULT_FONT_SIZE;
  const lh = typeof s.lineHeight === "number" && s.lineHeight > 0 ? s.lineHeight : DEFAULT_LINE_HEIGHT;
  const a = normaliseTerminalAppearance(s.terminalAppearance);
  const colors = resolveColors(a);
  const base = isDarkColor(colors.background) ? "#ffffff" : "#000000";
  return {
    fontSize: size,
    lineHeight: lh,
    scrollback: normaliseTerminalOptions(s.terminalOptions).scrollback,
    fontFamily: fontFamilyValue(a, defaultFontStack()),
    fontWeight: FONT_WEIGHTS[a.fontWeight],
    fontWeightBold: BOLD_WEIGHTS[a.fontWeightBold],
    letterSpacing: a.letterSpacing,
    cursorStyle: a.cursorStyle,
    cursorBlink: a.cursorBlink,
    theme: {
      ...colors,
      scrollbarSliderBackground: base + "33",
      scrollbarSliderHoverBackground: base + "4d",
      scrollbarSliderActiveBackground: base + "66",
    },
  };
}
