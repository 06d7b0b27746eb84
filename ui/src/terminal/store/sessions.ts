// The sessions of the store: the records, their membership in workspaces when they open and
// close, and the small field setters.
import { placeNewSession, removeSessionFromWorkspaces } from "../../shell/workspaces";
import { widgetOptionsFromSettings } from "../view/widgetOptions";
import { endSession, startLocalSession } from "./local";
import type { Session, SessionStatus } from "./records";
import { focusOf } from "./workspaces";
import type { Slice, StoreGet, StoreSet } from "./types";

export interface SessionsSlice {
  sessions: Record<string, Session>;
  localProjects: unknown[];
  globalHistory: string[];

  openLocalTerminal: (shellId?: string, workspaceId?: string) => Promise<string>;
  closeSession: (id: string) => void;
  restoreSessionsAtStartup: (snapshot?: unknown) => void;
  updateSessionStatus: (id: string, status: SessionStatus) => void;
  updateSessionReconnectCountdown: (id: string, seconds: number | undefined) => void;
  updateSessionName: (id: string, name: string) => void;
  updateSessionColor: (id: string, color: string | undefined) => void;
}

// Puts a new session into its workspace and makes it the active one everywhere.
export function addSession(set: StoreSet, get: StoreGet, session: Session, workspaceId?: string): void {
  const { workspaces, activeWorkspaceId } = get();
  const placed = placeNewSession(workspaces, workspaceId ?? activeWorkspaceId, session.id);
  set({
    sessions: { ...get().sessions, [session.id]: session },
    workspaces: placed.workspaces,
    activeWorkspaceId: placed.workspaceId,
    activeSessionId: session.id,
  });
}

export function patchSession(set: StoreSet, get: StoreGet, id: string, patch: Partial<Session>): void {
  const cur = get().sessions[id];
  if (cur) set({ sessions: { ...get().sessions, [id]: { ...cur, ...patch } } });
}

export const createSessionsSlice: Slice<SessionsSlice> = (set, get) => ({
  sessions: {},
  localProjects: [],
  globalHistory: [],

  openLocalTerminal: (_shellId, workspaceId) =>
    startLocalSession(
      {
        put: (session) => addSession(set, get, session, workspaceId),
        patch: (id, p) => patchSession(set, get, id, p),
        get: (id) => get().sessions[id],
      },
      widgetOptionsFromSettings(get().settings),
    ),

  closeSession: (id) => {
    if (!get().sessions[id]) return;
    const sessions = { ...get().sessions };
    delete sessions[id];
    const workspaces = removeSessionFromWorkspaces(get().workspaces, id);
    const active = get().activeSessionId === id ? focusOf(workspaces, get().activeWorkspaceId) : get().activeSessionId;
    set({ sessions, workspaces, activeSessionId: active });
    endSession(id);
  },

  // Reopening sessions at start is not built yet; there is nothing to reopen.
  restoreSessionsAtStartup: () => {},

  updateSessionStatus: (id, status) => patchSession(set, get, id, { status }),
  updateSessionReconnectCountdown: (id, seconds) => patchSession(set, get, id, { reconnectCountdown: seconds }),
  updateSessionName: (id, name) => patchSession(set, get, id, { customName: name }),
  updateSessionColor: (id, color) => patchSession(set, get, id, { accentColor: color }),
});
