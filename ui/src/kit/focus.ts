// Where the keyboard goes when a closing dialog, menu or pane leaves it nowhere: the page's
// shell points this at the terminal now shown, so that typed keys never vanish.
let fallback: (() => void) | null = null;

export function setFocusFallback(fn: (() => void) | null): void {
  fallback = fn;
}

const TEXT_TAKING = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";
let lastInput: "keyboard" | "pointer" = "keyboard";
if (typeof document !== "undefined") {
  document.addEventListener("keydown", () => (lastInput = "keyboard"), true);
  document.addEventListener("pointerdown", () => (lastInput = "pointer"), true);
}

// What gets the focus back when a dialog or menu that opens now closes: an element that takes
// text, or one the keyboard had reached; a control that was only clicked gives way to the
// fallback.
export function focusToRestore(): HTMLElement | null {
  const el = typeof document !== "undefined" ? document.activeElement : null;
  if (!(el instanceof HTMLElement) || el === document.body) return null;
  return lastInput === "keyboard" || el.matches(TEXT_TAKING) ? el : null;
}

export function focusIsNowhere(): boolean {
  const el = document.activeElement;
  return !el || el === document.body || el === document.documentElement;
}

// Looks once the closing element is gone from the page; `opener`, the control that had the
// focus when a dialog or menu opened and that was only clicked, counts as nowhere too.
export function refocusIfLost(opener: Element | null = null): void {
  if (typeof requestAnimationFrame === "undefined") return;
  requestAnimationFrame(() => {
    if (opener instanceof HTMLElement && document.activeElement === opener) opener.blur();
    if (focusIsNowhere()) fallback?.();
  });
}
