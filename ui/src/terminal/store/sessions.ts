// The sessions of the store: opening one (saved host, local shell, quick connect), its
// membership in workspaces, reconnecting by hand, stopping the automatic reconnect, closing.
import type { SavedHost } from "../../hosts/model/normalise";
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { isLocalHost } from "../../shell/store/firstState";
import { notifySessionClosed } from "../../bridge/sessionEvents";
import { placeNewSession, removeSessionFromWorkspaces } from "../../shell/model/workspaces";
import * as vault from "../../vault/store/vault";
import { dropChannel, sendInput } from "../output/channel";
import { createTerminal, disposeTerminal, terminalHooks, writeNotice } from "../widget/registry";
import { widgetOptionsFromSettings } from "../widget/widgetOptions";
import { connectSession, followSession } from "./connect";
import { hostSession, localSession, newQuickHostId, ownSecrets } from "./create";
import { forgetEncoding } from "./encoding";
import type { Session, SessionParams, SessionStatus } from "../model/records";
import { clearBudget, clearTimer, connectGeneration, forgetSession, sessionParams } from "./runtime";
import { reconnectNow, watchNetwork, type StoreAccess } from "./schedule";
import { focusOf } from "./workspaces";
import type { Slice, StoreGet, StoreSet } from "./types";
import { fanoutInput } from "./inputFanout";
import { offerLifecycle } from "../../prompts/store/offers";
import { acceptOffer, dismissOffer } from "./authOffers";

export interface QuickTarget {
  host: string;
  port: number;
  username: string;
}

export type OpenHostAnswer = { kind: "opened"; sessionId: string } | { kind: "choose"; sessionIds: string[] };

export interface SessionsSlice {
  sessions: Record<string, Session>;
  localProjects: unknown[];
  globalHistory: string[];

  createSession: (host: SavedHost, workspaceId?: string, options?: { preferredPersistentName?: string }) => string;
  openLocalTerminal: (shellId?: string, workspaceId?: string) => string;
  quickConnect: (target: QuickTarget, workspaceId?: string) => string;
  openHost: (host: SavedHost, options?: { newSession?: boolean; workspaceId?: string }) => OpenHostAnswer | null;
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

let inputWired = false;
// Everything a widget emits as input goes to its session.
function wireTerminalInput(): void {
  if (inputWired) return;
  inputWired = true;
  terminalHooks.setInputHook((id, data) => {
    sendInput(id, data).catch(() => {});
    fanoutInput(id, data);
  });
}

// The common steps of every new session: into its workspace and in front, its parameters
// kept, its widget made, its events followed, and connected.
function open(a: StoreAccess, session: Session, params: SessionParams, workspaceId?: string): string {
  wireTerminalInput();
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
  followSession(a, session.id);
  void connectSession(a, session.id);
  return session.id;
}

function hostUnchanged(saved: SavedHost | undefined, host: SavedHost): boolean {
  return !!saved && (saved === host || JSON.stringify(saved) === JSON.stringify(host));
}

export const createSessionsSlice: Slice<SessionsSlice> = (set, get) => {
  const a: StoreAccess = { get, set };
  return {
    sessions: {},
    localProjects: [],
    globalHistory: [],

    createSession: (host, workspaceId, options) => {
      const protocol = host.protocol === "serial" || host.protocol === "telnet" ? host.protocol : "ssh";
      const secrets = ownSecrets(host);
      const remoteSsh = protocol === "ssh" && !isLocalHost(host.host);
      if (remoteSsh && !secrets && vault.isLocked()) {
        get().setPendingVaultHost(host);
        get().setVaultModalOpen(true, "unlock");
        return "";
      }
      const { session, params } = hostSession({
        host,
        sessions: get().sessions,
        settings: get().settings,
        persistentOn: get().settings.services?.["persistent-sessions"] === true,
        transientSecrets: secrets,
        restorable: !secrets && hostUnchanged(get().savedHosts.find((h) => h.id === host.id), host),
        preferredPersistentName: options?.preferredPersistentName,
      });
      return open(a, session, params, workspaceId);
    },

    openLocalTerminal: (shellId, workspaceId) => {
      const shell = (shellId ?? String(get().settings.defaultLocalShell ?? "")).trim();
      const { session, params } = localSession(shell, get().sessions);
      return open(a, session, params, workspaceId);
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
        persistentOn: get().settings.services?.["persistent-sessions"] === true,
        transientSecrets: {},
        restorable: false,
      });
      return open(a, session, params, workspaceId);
    },

    openHost: (host, options = {}) => {
      const placed = new Set(get().workspaces.flatMap((w) => w.sessionIds));
      const background = Object.values(get().sessions).filter((s) => s.hostId === host.id && !placed.has(s.id));
      if (options.newSession || background.length === 0) {
        const sessionId = get().createSession(host, options.workspaceId);
        return sessionId ? { kind: "opened", sessionId } : null;
      }
      if (background.length > 1) return { kind: "choose", sessionIds: background.map((s) => s.id) };
      const id = background[0].id;
      const { workspaces, activeWorkspaceId } = get();
      const placedNow = placeNewSession(workspaces, options.workspaceId ?? activeWorkspaceId, id);
      set({ workspaces: placedNow.workspaces, activeWorkspaceId: placedNow.workspaceId, activeSessionId: id });
      return { kind: "opened", sessionId: id };
    },

    reconnectSession: (id) => {
      const s = get().sessions[id];
      if (!s || !sessionParams.has(id)) return false;
      clearBudget(id);
      patchSession(set, get, id, { reconnectAttempts: 0 });
      void reconnectNow(a, id);
      return true;
    },

    cancelAutoReconnect: (id) => {
      const s = get().sessions[id];
      clearBudget(id);
      clearTimer(id);
      if (!s) return;
      // A connect still under way no longer schedules anything when it fails.
      connectGeneration.set(id, (connectGeneration.get(id) ?? 0) + 1);
      if (s.status === "reconnecting") writeNotice(id, "Stopped reconnecting. Press Reconnect to try again.");
      patchSession(set, get, id, { status: "disconnected", reconnectCountdown: undefined, reconnectWaitingForNetwork: false });
    },

    closeSession: (id) => {
      const session = get().sessions[id];
      if (!session) return;
      forgetSession(id);
      forgetEncoding(id);
      offerLifecycle.closed(id);
      if (isDesktop()) invokeCommand("close_terminal_session", { sessionId: id }).catch(() => {});
      dropChannel(id);
      disposeTerminal(id);
      const sessions = { ...get().sessions };
      delete sessions[id];
      const workspaces = removeSessionFromWorkspaces(get().workspaces, id);
      const active = get().activeSessionId === id ? focusOf(workspaces, get().activeWorkspaceId) : get().activeSessionId;
      set({ sessions, workspaces, activeSessionId: active });
      notifySessionClosed(id, session);
    },

    // Reopening sessions at start is not built yet; there is nothing to reopen.
    restoreSessionsAtStartup: () => {},

    updateSessionStatus: (id, status) => patchSession(set, get, id, { status }),
    updateSessionReconnectCountdown: (id, seconds) => patchSession(set, get, id, { reconnectCountdown: seconds }),
    updateSessionName: (id, name) => patchSession(set, get, id, { customName: name }),
    updateSessionColor: (id, color) => patchSession(set, get, id, { accentColor: color }),
    acceptAuthOffer: (id) => acceptOffer(a, id),
    dismissAuthOffer: (id, forThisHost) => dismissOffer(a, id, forThisHost),
  };
};
