// The terminal look derived from the settings and the set of open terminals it is applied to.
// The terminal view registers here; with no terminal open nothing happens.
import type { Settings } from "../../shell/model/settings";

export interface TerminalLook {
  fontSize: number;
  lineHeight: number;
  appearance: unknown;
  options: unknown;
  settings: Settings;
}

export interface LookTarget {
  applyLook: (look: TerminalLook) => void;
}

const openTerminals = new Set<LookTarget>();

export function registerLookTarget(t: LookTarget): () => void {
  openTerminals.add(t);
  return () => openTerminals.delete(t);
}

export function terminalLookFromSettings(s: Settings): TerminalLook {
  return {
    fontSize: typeof s.terminalFontSize === "number" ? s.terminalFontSize : 14,
    lineHeight: typeof s.lineHeight === "number" ? s.lineHeight : 1.3,
    appearance: s.terminalAppearance,
    options: s.terminalOptions,
    settings: s,
  };
}

export function applyTerminalLookToAll(look: TerminalLook): void {
  for (const t of openTerminals) t.applyLook(look);
}
