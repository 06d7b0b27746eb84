// Whether Viruz works across sessions, its switch, and the list of the open sessions a turn
// is sent with.
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn } from "../../shell/store/services";
import { describeSession, getSessionShell } from "../../terminal/store/commandRunner";
import { crossSessionList, type CrossSessionEntry } from "../model/crossSession";

export const AGENT_WORKFLOWS_SERVICE = "agent-workflows";

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function acrossSessionsSetting(settings: Record<string, unknown>): boolean {
  const g = settings.agentWorkflows;
  return isRecord(g) && g.zuzizAcrossSessions === true;
}

export function isAcrossSessionsOn(): boolean {
  return isServiceOn(AGENT_WORKFLOWS_SERVICE) && acrossSessionsSetting(useTerminalStore.getState().settings);
}

// Writes the whole group: an update replaces a top-level key whole.
export function setAcrossSessions(on: boolean): void {
  const store = useTerminalStore.getState();
  const g = store.settings.agentWorkflows;
  store.updateSettings({ agentWorkflows: { ...(isRecord(g) ? g : {}), zuzizAcrossSessions: on } });
}

export function currentCrossSessionList(): CrossSessionEntry[] {
  const t = useTerminalStore.getState();
  return crossSessionList(t.workspaces, t.sessions, t.activeSessionId, (s) => ({
    label: describeSession(s),
    shell: getSessionShell(s),
    name: (s.customName ?? "").trim() || s.name || "",
    cwd: s.currentWorkingDirectory || undefined,
    status: s.status,
  }));
}
