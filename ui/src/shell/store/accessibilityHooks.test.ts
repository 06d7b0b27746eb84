// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { createTerminal, disposeTerminal, getTerminal } from "../../terminal/widget/registry";
import { installAccessibilityHooks } from "./accessibilityHooks";

const applied = (id: string) => {
  const o = getTerminal(id)!.options;
  return { screenReader: o.screenReaderMode, contrast: o.minimumContrastRatio, motion: document.documentElement.dataset.reducedMotion };
};

describe("the accessibility choices", () => {
  it("reach terminals open before and after a change, and the document", () => {
    createTerminal("before", {});
    installAccessibilityHooks();
    const cases = [
      { choice: { screenReader: true, minimumContrastRatio: 4.5, reducedMotion: "reduce" }, want: { screenReader: true, contrast: 4.5, motion: "reduce" } },
      { choice: { minimumContrastRatio: 40 }, want: { screenReader: false, contrast: 21, motion: undefined } },
      { choice: { minimumContrastRatio: -3, screenReader: 1 }, want: { screenReader: true, contrast: 1, motion: undefined } },
      { choice: "odd", want: { screenReader: false, contrast: 1, motion: undefined } },
    ];
    for (const [i, { choice, want }] of cases.entries()) {
      useTerminalStore.getState().updateSettings({ accessibility: choice });
      const after = "after" + i;
      createTerminal(after, {});
      expect([applied("before"), applied(after)]).toEqual([want, want]);
      disposeTerminal(after);
    }
    disposeTerminal("before");
  });
});
