// Reading a host's agent settings for exact status, writing a plan through the file commands
// in an order that never leaves a secret readable, and the per-host summary in the settings.
import { create } from "zustand";
import { invokeCommand } from "../../../bridge/bridge";
import { ProjectFiles } from "../../../harnesses/store/projectFiles";
import { useTerminalStore } from "../../../terminal/store";
import { updateAgentHub } from "../../alerts/store/alerts";
import { AGENT_INFO, STATUS_AGENTS, type StatusAgent } from "../model/hookScript";
import { CONF_MODE, FOLDER_MODE, type HostState, KNOWN_PATHS, readStatusRecord, RECORD_PATH, type StatusPlan, type StatusRecord, writeOrder } from "../model/statusPlan";

export const NO_POSIX_HOME = "Exact status works with Linux and macOS hosts (no POSIX home folder found).";

export interface HostSummary {
  agents: StatusAgent[];
  hostAlerts?: true;
  at: number;
}

type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

export interface StatusDeps {
  invoke: Invoke;
  files: (sessionId: string, root: string) => Pick<ProjectFiles, "read" | "write" | "removeFile" | "removeEmptyFolder" | "list" | "stat">;
  now: () => number;
}

const defaults: StatusDeps = { invoke: invokeCommand, files: (id, root) => new ProjectFiles(id, root), now: () => Date.now() };

export async function readHostState(sessionId: string, deps: StatusDeps = defaults): Promise<HostState> {
  const listing = await deps.files(sessionId, "~").list("");
  const home = listing.path.replace(/\/+$/, "") || listing.path;
  if (!home.startsWith("/")) throw new Error(NO_POSIX_HOME);
  const files = deps.files(sessionId, home);
  const texts: Record<string, string | null> = {};
  for (const path of KNOWN_PATHS) {
    try {
      texts[path] = await files.read(path);
    } catch {
      texts[path] = null;
    }
  }
  const present: StatusAgent[] = [];
  for (const agent of STATUS_AGENTS) {
    try {
      if ((await files.stat(AGENT_INFO[agent].folder))?.is_directory) present.push(agent);
    } catch {
      // Not there.
    }
  }
  return { home, files: texts, present, record: readStatusRecord(texts[RECORD_PATH]) };
}

function summaries(): Record<string, HostSummary> {
  const hub = useTerminalStore.getState().settings.agentHub as { exactStatusHosts?: unknown } | undefined;
  const v = hub?.exactStatusHosts;
  return v && typeof v === "object" && !Array.isArray(v) ? { ...(v as Record<string, HostSummary>) } : {};
}

export function exactStatusHosts(): Record<string, HostSummary> {
  return summaries();
}

// The saved host's summary follows the host's record; a host without one drops out.
export function setHostSummary(hostId: string, record: Pick<StatusRecord, "agents" | "hostAlerts"> | null, now = Date.now()): void {
  if (!useTerminalStore.getState().savedHosts.some((h) => h.id === hostId)) return;
  const all = summaries();
  if (record && record.agents.length) {
    Object.defineProperty(all, hostId, { value: { agents: record.agents, ...(record.hostAlerts ? { hostAlerts: true } : {}), at: now }, enumerable: true, configurable: true, writable: true });
  } else delete all[hostId];
  updateAgentHub({ exactStatusHosts: all });
}

export async function applyStatusPlan(sessionId: string, state: HostState, plan: StatusPlan, deps: StatusDeps = defaults): Promise<void> {
  const files = deps.files(sessionId, state.home);
  const chmod = (path: string, mode: number) => deps.invoke("remote_chmod", { sessionId, path: `${state.home}/${path}`, mode });
  for (const c of writeOrder(plan)) {
    if (c.action === "delete") await files.removeFile(c.path);
    else if (c.chmod !== undefined) {
      // The file exists empty with its mode set before the secret goes in.
      if (c.before === null) await files.write(c.path, "");
      await chmod(".quenvel", FOLDER_MODE).catch(() => undefined);
      await chmod(c.path, CONF_MODE);
      await files.write(c.path, c.after ?? "");
    } else await files.write(c.path, c.after ?? "");
  }
  if (plan.record === null) await files.removeEmptyFolder(".quenvel").catch(() => undefined);
  const hostId = useTerminalStore.getState().sessions[sessionId]?.hostId;
  if (hostId) setHostSummary(hostId, plan.record, deps.now());
}

// ---- the dialog ----

export const useExactStatusDialog = create<{ sessionId: string | null }>(() => ({ sessionId: null }));
export const openExactStatus = (sessionId: string) => useExactStatusDialog.setState({ sessionId });
export const closeExactStatus = () => useExactStatusDialog.setState({ sessionId: null });
