// Input broadcasting: typing in one pane of a workspace also goes to the panes marked as
// targets there. At most one broadcast runs, bound to one workspace.
import { create } from "zustand";
import { useTerminalStore } from "./index";

export interface Broadcast {
  workspaceId: string;
  targets: string[];
}

interface BroadcastState {
  broadcast: Broadcast | null;
  toggleTarget: (workspaceId: string, sessionId: string) => void;
  broadcastAll: (workspaceId: string, sessionIds: string[]) => void;
  stop: () => void;
  reconcile: (activeWorkspaceId: string, sessionIds: string[]) => void;
}

export const useInputBroadcast = create<BroadcastState>((set, get) => ({
  broadcast: null,
  toggleTarget: (workspaceId, sessionId) => {
    const b = get().broadcast;
    if (!b || b.workspaceId !== workspaceId) return set({ broadcast: { workspaceId, targets: [sessionId] } });
    const targets = b.targets.includes(sessionId) ? b.targets.filter((t) => t !== sessionId) : [...b.targets, sessionId];
    set({ broadcast: targets.length > 0 ? { workspaceId, targets } : null });
  },
  broadcastAll: (workspaceId, sessionIds) => {
    set({ broadcast: sessionIds.length > 0 ? { workspaceId, targets: [...sessionIds] } : null });
  },
  stop: () => set({ broadcast: null }),
  reconcile: (activeWorkspaceId, sessionIds) => {
    const b = get().broadcast;
    if (!b) return;
    if (b.workspaceId !== activeWorkspaceId) return set({ broadcast: null });
    const targets = b.targets.filter((t) => sessionIds.includes(t));
    if (targets.length === 0) set({ broadcast: null });
    else if (targets.length !== b.targets.length) set({ broadcast: { ...b, targets } });
  },
}));

export type BroadcastRole = "target" | "source" | null;

export function broadcastRole(b: Broadcast | null, sessionId: string): BroadcastRole {
  if (!b) return null;
  if (b.targets.includes(sessionId)) return "target";
  const w = useTerminalStore.getState().workspaces.find((x) => x.id === b.workspaceId);
  return w && w.sessionIds.includes(sessionId) && w.activeSessionId === sessionId ? "source" : null;
}

export function useBroadcastRole(sessionId: string): BroadcastRole {
  const b = useInputBroadcast((s) => s.broadcast);
  useTerminalStore((s) => s.workspaces);
  return broadcastRole(b, sessionId);
}

// The sessions that input typed into `fromId` goes to: the session itself, then the broadcast's
// other connected targets when it belongs to the broadcast's workspace.
export function inputTargets(fromId: string): string[] {
  const b = useInputBroadcast.getState().broadcast;
  if (!b) return [fromId];
  const { workspaces, sessions } = useTerminalStore.getState();
  const w = workspaces.find((x) => x.id === b.workspaceId);
  if (!w || !w.sessionIds.includes(fromId)) return [fromId];
  return [fromId, ...b.targets.filter((t) => t !== fromId && w.sessionIds.includes(t) && sessions[t]?.status === "connected")];
}

let reconciling = false;
export function installBroadcast(): void {
  if (reconciling) return;
  reconciling = true;
  useTerminalStore.subscribe((s, prev) => {
    if (s.workspaces === prev.workspaces && s.activeWorkspaceId === prev.activeWorkspaceId) return;
    const b = useInputBroadcast.getState().broadcast;
    if (!b) return;
    useInputBroadcast.getState().reconcile(s.activeWorkspaceId, s.workspaces.find((w) => w.id === b.workspaceId)?.sessionIds ?? []);
  });
}
