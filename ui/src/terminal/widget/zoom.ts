// Font zoom of one pane or of all panes; every widget is set up again afterwards.
import { normaliseTerminalOptions } from "../model/options";
import { resetZoom, wheelZoomSteps, zoomBy } from "../model/profiles";
import { reapplyLastOptions } from "./registry";
import { getZoomState, optionsSettings, setZoomState } from "./sessionOptions";

function zoomMode() {
  return normaliseTerminalOptions(optionsSettings()?.terminalOptions).zoom;
}

export function zoomTerminal(sessionId: string | null, steps: number): void {
  if (steps === 0) return;
  setZoomState(zoomBy(getZoomState(), zoomMode(), sessionId, steps));
  reapplyLastOptions();
}

export function resetTerminalZoom(sessionId: string | null): void {
  setZoomState(resetZoom(getZoomState(), zoomMode(), sessionId));
  reapplyLastOptions();
}

// Ctrl (or Meta) and the wheel over a terminal element zoom that session, unless zoom is off.
export function attachWheelZoom(sessionId: string, element: HTMLElement): () => void {
  let pending = 0;
  const onWheel = (e: WheelEvent) => {
    if (!(e.ctrlKey || e.metaKey) || zoomMode() === "off") return;
    e.preventDefault();
    e.stopPropagation();
    const r = wheelZoomSteps(e.deltaY, pending);
    pending = r.pending;
    zoomTerminal(sessionId, r.steps);
  };
  element.addEventListener("wheel", onWheel, { capture: true, passive: false });
  return () => element.removeEventListener("wheel", onWheel, { capture: true });
}
