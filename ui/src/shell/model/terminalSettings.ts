// The rules behind the terminal settings sections: their choice lists, the steppers' bounds,
// the custom-font warning and the texts built from values.
import { cleanFontList } from "../../terminal/model/appearance";
import { SCROLLBACK_CHOICES } from "../../terminal/model/options";

export interface Choice<V extends string = string> {
  value: V;
  label: string;
}

export const FONT_WEIGHT_CHOICES: readonly Choice<"normal" | "medium" | "bold">[] = [
  { value: "normal", label: "Normal" },
  { value: "medium", label: "Medium" },
  { value: "bold", label: "Bold" },
];

export const BOLD_TEXT_CHOICES: readonly Choice<"normal" | "medium" | "semibold" | "bold" | "heavy">[] = [
  { value: "normal", label: "Same as regular text" },
  { value: "medium", label: "Medium (500)" },
  { value: "semibold", label: "Semibold (600)" },
  { value: "bold", label: "Bold (700)" },
  { value: "heavy", label: "Heavy (800)" },
];

export const CURSOR_CHOICES: readonly Choice<"block" | "bar" | "underline">[] = [
  { value: "block", label: "Block" },
  { value: "bar", label: "Bar" },
  { value: "underline", label: "Underline" },
];

export const BELL_CHOICES: readonly Choice<"none" | "sound" | "visual">[] = [
  { value: "none", label: "None" },
  { value: "sound", label: "Sound" },
  { value: "visual", label: "Flash" },
];

export const ZOOM_CHOICES: readonly Choice<"pane" | "all" | "off">[] = [
  { value: "pane", label: "This pane" },
  { value: "all", label: "All terminals" },
  { value: "off", label: "Off" },
];

export const PROFILE_FONT_SIZES = [10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24, 28, 32] as const;

export interface StepRange {
  min: number;
  max: number;
  step: number;
}

export const LETTER_SPACING: StepRange = { min: -1, max: 4, step: 0.5 };
export const TERMINAL_FONT_SIZE: StepRange = { min: 10, max: 26, step: 1 };
export const LINE_HEIGHT: StepRange = { min: 1, max: 2, step: 0.05 };
export const DEFAULT_TERMINAL_FONT_SIZE = 14;
export const DEFAULT_LINE_HEIGHT = 1.3;

// One press of a stepper's minus (-1) or plus (+1) button, kept inside the range and rounded
// to hundredths so that repeated 0.05 steps stay exact.
export function stepWithin(value: number, dir: 1 | -1, r: StepRange): number {
  const next = Math.min(r.max, Math.max(r.min, value + dir * r.step));
  return Math.round(next * 100) / 100;
}

// A custom font list is flagged when fonts can be detected and every name in it is a quoted
// family that is not installed; a bare generic family or any installed name clears it.
export function customFontMissing(list: string, detectable: boolean, installed: (name: string) => boolean): boolean {
  if (!detectable) return false;
  const cleaned = cleanFontList(list);
  if (!cleaned) return false;
  return cleaned.split(", ").every((n) => n.startsWith('"') && !installed(n.slice(1, -1)));
}

export const linesLabel = (n: number) => n.toLocaleString("en-AU") + " lines";

// The offered scrollback lengths: the fixed choices with the current value among them, ascending.
export function scrollbackChoices(current: number | undefined): number[] {
  const all = new Set<number>(SCROLLBACK_CHOICES);
  if (current !== undefined) all.add(current);
  return [...all].sort((a, b) => a - b);
}

export const hostCountText = (n: number) => (n === 1 ? "1 host" : n + " hosts");

export function profileDeletion(name: string, hosts: number): { title: string; message: string } {
  return {
    title: "Delete " + name + "?",
    message:
      (hosts === 1 ? "One host uses" : hosts + " hosts use") +
      " this profile. They go back to their group's profile, or to the global terminal settings.",
  };
}

export function zoomHint(boundLabels: readonly string[]): string {
  const keys = boundLabels.length ? "; so do " + boundLabels.join(", ") : "";
  return "Ctrl+scroll over a terminal changes its text size" + keys + ". Zoom isn't kept when Quenvel restarts";
}

export function localShellHint(newTerminalKeys: readonly string[] | null): string {
  const keys = newTerminalKeys && newTerminalKeys.length ? " (" + newTerminalKeys.join("+") + ")" : "";
  return "Used by New local terminal" + keys + " and when opening a local folder";
}
