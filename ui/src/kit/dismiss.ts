// How an open popup is dismissed: a press outside it closes it and is spent there, so what lies
// under the pointer does not also act on it; Escape closes it and goes no further.
const SPENT = ["mousedown", "mouseup", "click", "auxclick", "dblclick", "contextmenu", "dragstart"] as const;

function spend(e: Event) {
  e.preventDefault();
  e.stopPropagation();
}

// The rest of one press (its mouse events and click) reaches nothing; it ends with the release.
function spendPress(down: PointerEvent) {
  spend(down);
  const stop = () => {
    for (const type of SPENT) window.removeEventListener(type, spend, true);
    window.removeEventListener("pointerup", ended, true);
    window.removeEventListener("pointercancel", ended, true);
  };
  // The click follows the release in the same turn: the listeners go after it.
  const ended = () => setTimeout(stop, 0);
  for (const type of SPENT) window.addEventListener(type, spend, true);
  window.addEventListener("pointerup", ended, true);
  window.addEventListener("pointercancel", ended, true);
}

// Listens while the popup is open; `inside` tells presses that belong to it (itself, its anchor).
// Answers the function that stops listening.
export function listenForDismiss(inside: (target: Node) => boolean, onClose: () => void, escape = true): () => void {
  const onDown = (e: PointerEvent) => {
    if (inside(e.target as Node)) return;
    spendPress(e);
    onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    spend(e);
    onClose();
  };
  window.addEventListener("pointerdown", onDown, true);
  if (escape) window.addEventListener("keydown", onKey, true);
  return () => {
    window.removeEventListener("pointerdown", onDown, true);
    window.removeEventListener("keydown", onKey, true);
  };
}
