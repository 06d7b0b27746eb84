// Page-wide layout hooks, installed once at start-up.
import { useTerminalStore } from "../../terminal/store";
import { newWindowPosition, type WindowPosition } from "../model/layout/floating";
import { installPaneIndicatorHooks } from "./indicators";
import { installBroadcast } from "../../terminal/store/broadcast";
import { installInputRouting } from "../../terminal/store/inputRouting";

type Placed = { id: string; kind?: unknown; isLocalFolder?: unknown; windowPosition?: WindowPosition };

// Every new session gets its floating window's place, whatever the mode, so that switching a
// workspace to free-floating windows shows them where they belong.
function placeNewWindows(): void {
  let known = new Set(Object.keys(useTerminalStore.getState().sessions));
  useTerminalStore.subscribe((s) => {
    const ids = Object.keys(s.sessions);
    const fresh = ids.filter((id) => !known.has(id));
    known = new Set(ids);
    for (const id of fresh) {
      const all = useTerminalStore.getState().sessions as unknown as Record<string, Placed>;
      const session = all[id];
      if (!session || session.windowPosition) continue;
      const others = Object.values(all).filter((o) => o.id !== id);
      const local = session.kind === "local" || session.isLocalFolder === true;
      const place = newWindowPosition(others.length, others.map((o) => o.windowPosition?.zIndex ?? 0), local);
      useTerminalStore.getState().updateWindowPosition(id, place);
    }
  });
}

let installed = false;
export function installLayout(): void {
  if (installed) return;
  installed = true;
  installPaneIndicatorHooks();
  placeNewWindows();
  installBroadcast();
  installInputRouting();
}
