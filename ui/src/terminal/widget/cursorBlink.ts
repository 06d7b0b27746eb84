// The fallback renderer blinks its cursor with a CSS animation of box-shadow, border or
// background, which the browser runs on the main thread: while a terminal has the focus every
// frame restyles and repaints, and a keystroke's echo waits behind those frames. Here the
// animation is off and the terminal's container carries an attribute in its dark half instead,
// toggled by a timer: two style changes a second instead of sixty frames. The phase restarts
// at every render, as the animation did when the cursor's row was drawn again.
import type { Terminal } from "@xterm/xterm";

export const BLINK_HALF_MS = 500;
export const CURSOR_OFF_ATTRIBUTE = "data-cursor-off";
const DEFAULT_CURSOR = "#ffffff";

const STYLE = `
.xterm-rows .xterm-cursor.xterm-cursor-blink { animation: none !important; }
[${CURSOR_OFF_ATTRIBUTE}] .xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink.xterm-cursor-underline { border-bottom-style: hidden !important; }
[${CURSOR_OFF_ATTRIBUTE}] .xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink.xterm-cursor-bar { box-shadow: none !important; }
[${CURSOR_OFF_ATTRIBUTE}] .xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink.xterm-cursor-block { background-color: inherit !important; color: var(--terminal-cursor) !important; }
`;

let styled = false;
function addStyle(): void {
  if (styled || typeof document === "undefined") return;
  styled = true;
  const el = document.createElement("style");
  el.textContent = STYLE;
  document.head.appendChild(el);
}

// Drives the blink of `terminal`, opened in `container`, while it has the focus and
// `drawsRows()` says the fallback renderer draws it. Returns the undo.
export function driveCursorBlink(terminal: Terminal, container: HTMLElement, drawsRows: () => boolean): () => void {
  addStyle();
  let timer: ReturnType<typeof setInterval> | null = null;
  let focused = terminal.textarea !== undefined && terminal.textarea === document.activeElement;
  const setOff = (off: boolean) => {
    if (off) container.setAttribute(CURSOR_OFF_ATTRIBUTE, "");
    else container.removeAttribute(CURSOR_OFF_ATTRIBUTE);
  };
  const stop = () => {
    if (timer) clearInterval(timer);
    timer = null;
    setOff(false);
  };
  const restart = () => {
    stop();
    if (!focused || !terminal.options.cursorBlink || !drawsRows()) return;
    container.style.setProperty("--terminal-cursor", terminal.options.theme?.cursor ?? DEFAULT_CURSOR);
    let off = false;
    timer = setInterval(() => {
      if (!focused || !terminal.options.cursorBlink || !drawsRows()) return stop();
      off = !off;
      setOff(off);
    }, BLINK_HALF_MS);
  };
  const onFocus = () => {
    focused = true;
    restart();
  };
  const onBlur = () => {
    focused = false;
    stop();
  };
  const area = terminal.textarea;
  area?.addEventListener("focus", onFocus);
  area?.addEventListener("blur", onBlur);
  const render = terminal.onRender(() => {
    if (timer || focused) restart();
  });
  restart();
  return () => {
    stop();
    render.dispose();
    area?.removeEventListener("focus", onFocus);
    area?.removeEventListener("blur", onBlur);
  };
}
