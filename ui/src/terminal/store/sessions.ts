// The sessions of the store: opening one (saved host, local shell, quick connect), its
// membership in workspaces, reconnecting by hand, stopping the automatic reconnect, closing.
import type { SavedHost } from "../../hosts/model/normalise";
import { isLocalTarget } from "../../hosts/model/normalise";
import { notifySessionClosed } from "../../bridge/sessionEvents";
import { placeNewSession, removeSessionFromWorkspaces } from "../../shell/model/workspaces";
import { isServiceEnabled } from "../../shell/model/services";
import * as vault from "../../vault/store/vault";
import { closeTerminal } from "../output/channel";
import { createTerminal, disposeTerminal } from "../widget/registry";
import { widgetOptionsFromSettings } from "../widget/widgetOptions";
import { hostSession, localSession, newQuickHostId, ownSecrets } from "./create";
import { forgetEncoding, reapplyEncodings, sessionEncoding } from "./encoding";
import type { Session, SessionParams, SessionStatus } from "../model/records";
import { forgetSession, sessionParams } from "./runtime";
import { cancelReconnect, endSession, reconnectSession, startSession, watchNetwork } from "./lifeRunner";
import { focusOf } from "../../shell/store/workspacesSlice";
import type { Slice, StoreAccess, StoreGet, StoreSet, StoreSubscribe } from "./types";
import { offerLifecycle } from "../../prompts/store/offers";
import { acceptOffer, dismissOffer } from "./authOffers";
import { forgetTracking } from "./tracking";
import { restoreSessionsAtStartup } from "./reopen";
import { confirmStartupCommand, needsStartupConfirmation } from "../../hosts/store/startupCommand";

export interface QuickTarget {
  host: string;
  port: number;
  username: string;
}


export interface SessionsSlice {
  sessions: Record<string, Session>;
  localProjects: unknown[];
  globalHistory: string[];

  createSession: (host: SavedHost, workspaceId?: string, options?: { preferredPersistentName?: string }) => string;
  openLocalTerminal: (shellId?: string, workspaceId?: string) => string;
  quickConnect: (target: QuickTarget, workspaceId?: string) => string;
  reconnectSession: (id: string) => boolean;
  cancelAutoReconnect: (id: string) => void;
  closeSession: (id: string) => void;
  restoreSessionsAtStartup: (snapshot?: unknown) => void;
  updateSessionStatus: (id: string, status: SessionStatus) => void;
  updateSessionReconnectCountdown: (id: string, seconds: number | undefined) => void;
  updateSessionName: (id: string, name: string) => void;
  updateSessionColor: (id: string, color: string | undefined) => void;
  // The sign-in offer shown on a session: an error text for its banner, or null.
  acceptAuthOffer: (id: string) => Promise<string | null>;
  dismissAuthOffer: (id: string, forThisHost: boolean) => void;
}

export function patchSession(set: StoreSet, get: StoreGet, id: string, patch: Partial<Session>): void {
  const cur = get().sessions[id];
  if (cur) set({ sessions: { ...get().sessions, [id]: { ...cur, ...patch } } });
}

let encodingsFollowed = false;
// A change of the settings or the saved hosts may change the encoding of open sessions.
function followEncodings(a: StoreAccess, subscribe: StoreSubscribe): void {
  if (encodingsFollowed) return;
  encodingsFollowed = true;
  subscribe((s, prev) => {
    if (s.settings !== prev.settings || s.savedHosts !== prev.savedHosts)
      void reapplyEncodings(s.sessions, (x) => sessionEncoding(a, x.id));
  });
}

// The common steps of every new session: into its workspace and in front, its parameters
// kept, its widget made, its events followed, and connected.
export function openSession(a: StoreAccess, session: Session, params: SessionParams, workspaceId?: string): string {
  watchNetwork(a);
  const { workspaces, activeWorkspaceId } = a.get();
  const placed = placeNewSession(workspaces, workspaceId ?? activeWorkspaceId, session.id);
  a.set({
    sessions: { ...a.get().sessions, [session.id]: session },
    workspaces: placed.workspaces,
    activeWorkspaceId: placed.workspaceId,
    activeSessionId: session.id,
  });
  sessionParams.set(session.id, params);
  createTerminal(session.id, widgetOptionsFromSettings(a.get().settings));
  startSession(a, session.id);
  return session.id;
}

function hostUnchanged(saved: SavedHost | undefined, host: SavedHost): boolean {
  return !!saved && (saved === host || JSON.stringify(saved) === JSON.stringify(host));
}

export const createSessionsSlice: Slice<SessionsSlice> = (set, get, api) => {
  const a: StoreAccess = { get, set };
  const opened = (session: Session, params: SessionParams, workspaceId?: string) => {
    followEncodings(a, api.subscribe);
    return openSession(a, session, params, workspaceId);
  };
  return {
    sessions: {},
    localProjects: [],
    globalHistory: [],

    createSession: (host, workspaceId, options) => {
      const protocol = host.protocol === "serial" || host.protocol === "telnet" ? host.protocol : "ssh";
      const secrets = ownSecrets(host);
      const remoteSsh = protocol === "ssh" && !isLocalTarget(host.host, host.username);
      // A shared startup command not yet confirmed: nothing opens until the user says yes.
      if (remoteSsh && needsStartupConfirmation(host)) {
        void confirmStartupCommand(host).then((yes) => {
          if (yes) get().createSession(host, workspaceId, options);
        });
        return "";
      }
      if (remoteSsh && !secrets && vault.isLocked()) {
        get().setPendingVaultHost(host);
        get().setVaultModalOpen(true, "unlock");
        return "";
      }
      const { session, params } = hostSession({
        host,
        sessions: get().sessions,
        settings: get().settings,
        persistentOn: isServiceEnabled(get().settings, "persistent-sessions"),
        transientSecrets: secrets,
        restorable: !secrets && hostUnchanged(get().savedHosts.find((h) => h.id === host.id), host),
        preferredPersistentName: options?.preferredPersistentName,
      });
      return opened(session, params, workspaceId);
    },

    openLocalTerminal: (shellId, workspaceId) => {
      const shell = (shellId ?? String(get().settings.defaultLocalShell ?? "")).trim();
      const { session, params } = localSession(shell, get().sessions);
      return opened(session, params, workspaceId);
    },

    quickConnect: (target, workspaceId) => {
      const host: SavedHost = {
        id: newQuickHostId(),
        name: target.host,
        host: target.host,
        port: target.port,
        username: target.username,
        authType: "agent",
      };
      const { session, params } = hostSession({
        host,
        sessions: get().sessions,
        settings: get().settings,
        persistentOn: isServiceEnabled(get().settings, "persistent-sessions"),
        transientSecrets: {},
        restorable: false,
      });
      return opened(session, params, workspaceId);
    },

    reconnectSession: (id) => reconnectSession(a, id),
    cancelAutoReconnect: (id) => cancelReconnect(a, id),

    closeSession: (id) => {
      const session = get().sessions[id];
      if (!session) return;
      endSession(a, id);
      forgetSession(id);
      forgetTracking(id);
      forgetEncoding(id);
      offerLifecycle.closed(id);
      closeTerminal(id);
      disposeTerminal(id);
      const sessions = { ...get().sessions };
      delete sessions[id];
      const workspaces = removeSessionFromWorkspaces(get().workspaces, id);
      const active = get().activeSessionId === id ? focusOf(workspaces, get().activeWorkspaceId) : get().activeSessionId;
      set({ sessions, workspaces, activeSessionId: active });
      notifySessionClosed(id, session);
    },

    restoreSessionsAtStartup: (snapshot) => restoreSessionsAtStartup(a, api.subscribe, snapshot),

    updateSessionStatus: (id, status) => patchSession(set, get, id, { status }),
    updateSessionReconnectCountdown: (id, seconds) => patchSession(set, get, id, { reconnectCountdown: seconds }),
    updateSessionName: (id, name) => patchSession(set, get, id, { customName: name }),
    updateSessionColor: (id, color) => patchSession(set, get, id, { accentColor: color }),
    acceptAuthOffer: (id) => acceptOffer(a, id),
    dismissAuthOffer: (id, forThisHost) => dismissOffer(a, id, forThisHost),
  };
};
