// The read-only terminal that plays recordings, with its fixed dark theme.
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";

export const CAST_THEME = {
  background: "#09090b",
  foreground: "#f4f4f5",
  cursor: "#f4f4f5",
  selectionBackground: "rgba(255, 255, 255, 0.2)",
  black: "#18181b",
  red: "#f87171",
  green: "#4ade80",
  yellow: "#fbbf24",
  blue: "#60a5fa",
  magenta: "#c084fc",
  cyan: "#22d3ee",
  white: "#d4d4d8",
  brightBlack: "#71717a",
  brightWhite: "#ffffff",
};

export interface CastScreen {
  write: (text: string) => void;
  resize: (cols: number, rows: number) => void;
  reset: (cols: number, rows: number) => void;
  dispose: () => void;
}

function monoFont(): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue("--font-mono").trim();
  return v || "monospace";
}

export function openCastScreen(element: HTMLElement, cols: number, rows: number): CastScreen {
  const term = new Terminal({
    cols,
    rows,
    fontSize: 12,
    lineHeight: 1.2,
    fontFamily: monoFont(),
    scrollback: 2_000,
    cursorBlink: false,
    disableStdin: true,
    theme: CAST_THEME,
  });
  term.open(element);
  return {
    write: (text) => term.write(text),
    resize: (c, r) => term.resize(c, r),
    reset: (c, r) => {
      term.reset();
      term.resize(c, r);
    },
    dispose: () => term.dispose(),
  };
}
