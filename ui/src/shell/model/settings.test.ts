// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  SETTINGS_DEFAULTS,
  applyUiSettingsToDocument,
  loadSettingsFrom,
  mergeSettingsPatch,
  normaliseLoadedSettings,
  type Settings,
} from "./settings";

describe("loading stored settings", () => {
  const cases: { name: string; stored: Settings; expect: Partial<Settings> }[] = [
    { name: "density without the user's choice resets", stored: { uiDensity: "compact", uiSpacingScale: 0.8 }, expect: { uiDensity: "loose", uiSpacingScale: 1.25 } },
    { name: "a chosen density stays", stored: { uiDensity: "compact", uiSpacingScale: 0.8, densityChosen: true }, expect: { uiDensity: "compact", uiSpacingScale: 0.8 } },
    { name: "greyscale without the user's choice resets", stored: { monochrome: true }, expect: { monochrome: false } },
    { name: "a chosen greyscale stays", stored: { monochrome: true, monochromeChosen: true }, expect: { monochrome: true } },
    { name: "20 attempts of 30 s", stored: { maxReconnectAttempts: 20, reconnectIntervalSec: 30 }, expect: { reconnectWindowMin: 10 } },
    { name: "10 attempts of 5 s", stored: { maxReconnectAttempts: 10, reconnectIntervalSec: 5 }, expect: { reconnectWindowMin: 1 } },
    { name: "5 attempts, any interval", stored: { maxReconnectAttempts: 5, reconnectIntervalSec: 600 }, expect: { reconnectWindowMin: 10 } },
    { name: "100 attempts of 0.4 s use 5 s", stored: { maxReconnectAttempts: 100, reconnectIntervalSec: 0.4 }, expect: { reconnectWindowMin: 9 } },
    { name: "1000 attempts of 60 s clamp to 120", stored: { maxReconnectAttempts: 1000, reconnectIntervalSec: 60 }, expect: { reconnectWindowMin: 120 } },
    { name: "a window of 500 clamps", stored: { reconnectWindowMin: 500 }, expect: { reconnectWindowMin: 120 } },
    { name: "a window of 0.2 rounds up to the minimum", stored: { reconnectWindowMin: 0.2 }, expect: { reconnectWindowMin: 1 } },
    { name: "a window that is not a number", stored: { reconnectWindowMin: "soon" as unknown as number }, expect: { reconnectWindowMin: 10 } },
    { name: "old shortcut generation is raised", stored: { shortcutDefaultsVersion: 1, shortcuts: { find: "Ctrl+F" } }, expect: { shortcutDefaultsVersion: 3, shortcuts: { find: "Ctrl+F" } } },
    { name: "unknown keys are kept", stored: { someFutureKey: { a: 1 } }, expect: { someFutureKey: { a: 1 } } },
  ];
  it.each(cases)("$name", ({ stored, expect: want }) => {
    for (const s of [normaliseLoadedSettings(stored), loadSettingsFrom(stored)]) expect(s).toMatchObject(want);
  });

  it("fills empty sizes only on the first load, not on hydration", () => {
    const stored: Settings = { uiFontSize: "large", uiFontSizePx: 0, reconnectIntervalSec: 0, densityChosen: true, uiDensity: "compact", uiSpacingScale: 0 };
    expect(loadSettingsFrom(stored)).toMatchObject({ uiFontSizePx: 16, uiSpacingScale: 0.8, reconnectIntervalSec: 5 });
    expect(normaliseLoadedSettings(stored)).toMatchObject({ uiFontSizePx: 0, uiSpacingScale: 0, reconnectIntervalSec: 0 });
  });

  it("gives the defaults for nothing or something unreadable, and writes them to the document", () => {
    for (const stored of [undefined, null, "text", [1, 2]]) {
      expect(loadSettingsFrom(stored)).toEqual(SETTINGS_DEFAULTS);
    }
    expect(document.documentElement.style.getPropertyValue("--spacing")).toBe("0.3125rem");
    expect(document.documentElement.style.fontSize).toBe("14px");
    expect(document.documentElement.style.filter).toBe("");
  });
});

describe("patches keep the derived pairs in step", () => {
  const base = loadSettingsFrom(undefined);
  const cases: { patch: Partial<Settings>; expect: Partial<Settings> }[] = [
    { patch: { uiFontSizePx: 15 }, expect: { uiFontSize: "large", uiFontSizePx: 15 } },
    { patch: { uiFontSizePx: 12, uiFontSize: "xlarge" }, expect: { uiFontSize: "small" } },
    { patch: { uiFontSizePx: 17 }, expect: { uiFontSize: "xlarge" } },
    { patch: { uiFontSize: "xlarge" }, expect: { uiFontSizePx: 18 } },
    { patch: { uiFontSize: "odd" }, expect: { uiFontSizePx: 14 } },
    { patch: { uiSpacingScale: 0.75 }, expect: { uiDensity: "compact" } },
    { patch: { uiSpacingScale: 1.15 }, expect: { uiDensity: "normal" } },
    { patch: { uiDensity: "compact" }, expect: { uiSpacingScale: 0.8 } },
    { patch: { uiDensity: "normal" }, expect: { uiSpacingScale: 1 } },
  ];
  it.each(cases)("$patch", ({ patch, expect: want }) => {
    expect(mergeSettingsPatch(base, patch)).toMatchObject(want);
  });

  it("writing the close choice clears the older key", () => {
    const s = mergeSettingsPatch({ ...base, localProjectClose: "end" }, { sessionClose: "ask" });
    expect(s.localProjectClose).toBeUndefined();
  });
});

describe("the document", () => {
  it("takes text size, spacing and greyscale", () => {
    applyUiSettingsToDocument({ uiFontSizePx: 18, uiSpacingScale: 0.75, monochrome: true });
    const root = document.documentElement;
    expect(root.style.fontSize).toBe("18px");
    expect(root.style.getPropertyValue("--ui-font-size")).toBe("18px");
    expect(root.style.getPropertyValue("--ui-spacing-scale")).toBe("0.75");
    expect(root.style.getPropertyValue("--spacing")).toBe("0.1875rem");
    expect(root.style.filter).toBe("grayscale(1)");
    applyUiSettingsToDocument({ monochrome: "yes" as unknown as boolean });
    expect(root.style.filter).toBe("");
    expect(root.style.getPropertyValue("--spacing")).toBe("0.2500rem");
  });
});
