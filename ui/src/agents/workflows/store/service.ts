// The agent workflows service: while it is on the scheduler runs; switching it off stops it and
// closes every workflow view.
import { useTerminalStore } from "../../../terminal/store";
import { isServiceOn } from "../../../shell/store/services";
import { startScheduler } from "./board";
import { closeAll } from "./workflows";

export const AGENT_WORKFLOWS_SERVICE = "agent-workflows";

let stop: (() => void) | null = null;

function follow(): void {
  const on = isServiceOn(AGENT_WORKFLOWS_SERVICE);
  if (on && !stop) stop = startScheduler();
  else if (!on && stop) {
    stop();
    stop = null;
    closeAll();
  }
}

let installed = false;

export function installAgentWorkflows(): void {
  if (installed) return;
  installed = true;
  follow();
  useTerminalStore.subscribe((s, prev) => {
    if (s.settings?.services !== prev.settings?.services) follow();
  });
}
