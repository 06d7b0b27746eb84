// Where the keyboard goes when a closing dialog, menu or pane leaves it nowhere: the page's
// shell points this at the terminal now shown, so that typed keys never vanish.
let fallback: (() => void) | null = null;

export function setFocusFallback(fn: (() => void) | null): void {
  fallback = fn;
}

export function focusIsNowhere(): boolean {
  const el = document.activeElement;
  return !el || el === document.body || el === document.documentElement;
}

// Looks once the closing element is gone from the page.
export function refocusIfLost(): void {
  if (typeof requestAnimationFrame === "undefined") return;
  requestAnimationFrame(() => {
    if (focusIsNowhere()) fallback?.();
  });
}
