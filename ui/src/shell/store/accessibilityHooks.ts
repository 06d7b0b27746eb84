// The accessibility choices at work: screen reader mode and the minimum contrast on every
// terminal through its own options, reduced motion on the document. Installed once per page;
// applied again whenever the choices change.
import { useTerminalStore } from "../../terminal/store";
import { addOptionsInterceptor, reapplyLastOptions } from "../../terminal/widget/registry";
import { accessibilityOf, type AccessibilitySettings } from "../model/generalSettings";
import type { Settings } from "../model/settings";

export interface AppliedAccessibility {
  screenReaderMode: boolean;
  minimumContrastRatio: number;
  reducedMotion: boolean;
}

export function appliedAccessibility(s: Settings): AppliedAccessibility {
  const a: AccessibilitySettings = accessibilityOf(s);
  const ratio = Number(a.minimumContrastRatio);
  return {
    screenReaderMode: Boolean(a.screenReader),
    minimumContrastRatio: Number.isFinite(ratio) ? Math.min(21, Math.max(1, ratio)) : 1,
    reducedMotion: a.reducedMotion === "reduce",
  };
}

function applyToDocument(a: AppliedAccessibility): void {
  const root = document.documentElement;
  if (a.reducedMotion) root.dataset.reducedMotion = "reduce";
  else delete root.dataset.reducedMotion;
}

let installed = false;

export function installAccessibilityHooks(): void {
  if (installed) return;
  installed = true;
  let current = appliedAccessibility(useTerminalStore.getState().settings);
  applyToDocument(current);
  addOptionsInterceptor((_id, options) => ({
    ...options,
    screenReaderMode: current.screenReaderMode,
    minimumContrastRatio: current.minimumContrastRatio,
  }));
  useTerminalStore.subscribe((state, prev) => {
    if (state.settings.accessibility === prev.settings.accessibility) return;
    current = appliedAccessibility(state.settings);
    applyToDocument(current);
    reapplyLastOptions();
  });
}
