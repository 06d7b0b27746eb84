// The page's mirror of the core's running forwards, and saved tunnels that follow their host's
// sessions: started on connect, moved to another session when theirs ends, stopped with the last.
import { create } from "zustand";
import { invokeCommand, isDesktop, subscribeEvent } from "../../bridge/bridge";
import { sessionEvents } from "../../bridge/sessionEvents";
import { useTerminalStore } from "../../terminal/store";
import { errorText } from "../../terminal/store/failure";
import { writeNotice } from "../../terminal/widget/registry";
import { isServiceOn } from "../../shell/store/services";
import {
  connectedSessionsOfHost as sessionsOfHost,
  describeSavedTunnel,
  isRemoteSshSession,
  stoppedNotice,
  tunnelsOf,
  type Forward,
  type SavedTunnel,
  type StartRequest,
} from "../model/tunnels";

export const TUNNELS_SERVICE = "tunnels-plus";

export interface Notice {
  id: string;
  text: string;
}

export interface ForwardsState {
  forwards: Forward[];
  listError: string | null;
  notices: Notice[];
  savedErrors: Record<string, string>;
  starting: Record<string, true>;
}

export const forwardsStore = create<ForwardsState>(() => ({
  forwards: [],
  listError: null,
  notices: [],
  savedErrors: {},
  starting: {},
}));

const get = forwardsStore.getState;
const set = forwardsStore.setState;
const terminal = () => useTerminalStore.getState();

// Raised by every refresh and every successful start: a list answer that finds it changed
// was overtaken and is dropped.
let generation = 0;

export type ForwardRequest = StartRequest & { savedId?: string };

export async function startForward(sessionId: string, d: ForwardRequest): Promise<Forward> {
  const f = await invokeCommand<Forward>("start_port_forward", {
    sessionId,
    kind: d.kind,
    localPort: d.localPort,
    localHost: d.localHost ?? null,
    remoteHost: d.remoteHost ?? "",
    remotePort: d.remotePort ?? 0,
    savedId: d.savedId ?? null,
  });
  generation++;
  set({ forwards: [...get().forwards.filter((x) => x.id !== f.id), f] });
  return f;
}

export async function stopForward(id: string): Promise<void> {
  await invokeCommand("stop_port_forward", { forwardId: id });
  set({ forwards: get().forwards.filter((f) => f.id !== id) });
}

export async function refreshForwards(): Promise<void> {
  if (!isDesktop()) return;
  const mine = ++generation;
  try {
    const list = await invokeCommand<unknown>("list_port_forwards");
    if (mine !== generation) return;
    set({ forwards: Array.isArray(list) ? (list as Forward[]) : [], listError: null });
  } catch (e) {
    if (mine === generation) set({ listError: errorText(e) });
  }
}

export function dismissNotice(id: string): void {
  set({ notices: get().notices.filter((n) => n.id !== id) });
}

function withSavedError(tunnelId: string, text: string | null): Record<string, string> {
  const next = { ...get().savedErrors };
  if (text === null) delete next[tunnelId];
  else next[tunnelId] = text;
  return next;
}

export function connectedSessionsOfHost(hostId: string, except?: string) {
  const t = terminal();
  return sessionsOfHost(t.sessions, t.activeSessionId, hostId, except);
}

export async function startSavedTunnel(sessionId: string, tunnel: SavedTunnel, notify: boolean): Promise<void> {
  if (get().starting[tunnel.id] || get().forwards.some((f) => f.savedId === tunnel.id)) return;
  set({ starting: { ...get().starting, [tunnel.id]: true } });
  try {
    await startForward(sessionId, {
      kind: tunnel.kind,
      localPort: tunnel.localPort,
      localHost: tunnel.localHost,
      remoteHost: tunnel.remoteHost,
      remotePort: tunnel.remotePort,
      savedId: tunnel.id,
    });
    set({ savedErrors: withSavedError(tunnel.id, null) });
  } catch (e) {
    const text = errorText(e);
    set({ savedErrors: withSavedError(tunnel.id, text) });
    if (notify) writeNotice(sessionId, `Tunnel ${tunnel.name || describeSavedTunnel(tunnel)} didn't start: ${text}`, "error");
    throw e;
  } finally {
    const starting = { ...get().starting };
    delete starting[tunnel.id];
    set({ starting });
  }
}

// The host's auto-start tunnels, or exactly the tunnels `only` names, on one session; each
// starts without waiting for the others, and a failure stays with its tunnel.
export function autoStartTunnels(sessionId: string, only?: ReadonlySet<string>): void {
  if (!isServiceOn(TUNNELS_SERVICE)) return;
  const t = terminal();
  const session = t.sessions[sessionId];
  if (!session || !isRemoteSshSession(session)) return;
  const host = t.savedHosts.find((h) => h.id === session.hostId);
  for (const tunnel of tunnelsOf(host)) {
    if (only ? !only.has(tunnel.id) : !tunnel.autoStart) continue;
    startSavedTunnel(sessionId, tunnel, true).catch(() => {});
  }
}

export function moveSavedTunnels(ids: readonly string[], hostId: string, except: string): void {
  if (ids.length === 0 || !isServiceOn(TUNNELS_SERVICE)) return;
  const next = connectedSessionsOfHost(hostId, except)[0];
  if (next) autoStartTunnels(next.id, new Set(ids));
}

export async function toggleSavedTunnel(hostId: string, tunnelId: string, on: boolean): Promise<void> {
  const host = terminal().savedHosts.find((h) => h.id === hostId);
  const tunnel = tunnelsOf(host).find((t) => t.id === tunnelId);
  if (!tunnel) return;
  if (!on) {
    const running = get().forwards.find((f) => f.savedId === tunnelId);
    if (running) await stopForward(running.id);
    set({ savedErrors: withSavedError(tunnelId, null) });
    return;
  }
  const session = connectedSessionsOfHost(hostId)[0];
  if (!session) {
    set({ savedErrors: withSavedError(tunnelId, "Connect to this host first.") });
    return;
  }
  await startSavedTunnel(session.id, tunnel, false).catch(() => {});
}

interface ExitPayload {
  id?: string;
  code?: number | null;
  message?: string | null;
}

export function onForwardExit(p: ExitPayload | null | undefined): void {
  const f = p?.id ? get().forwards.find((x) => x.id === p.id) : undefined;
  if (!f) return;
  const notice = { id: f.id, text: stoppedNotice(f, p?.message, p?.code) };
  set({
    forwards: get().forwards.filter((x) => x.id !== f.id),
    notices: [...get().notices.filter((n) => n.id !== f.id), notice],
  });
  const session = terminal().sessions[f.sessionId];
  if (f.savedId && session) moveSavedTunnels([f.savedId], session.hostId, f.sessionId);
}

function onSessionClosed(sessionId: string, session: unknown): void {
  const gone = get().forwards.filter((f) => f.sessionId === sessionId);
  if (gone.length === 0) return;
  set({ forwards: get().forwards.filter((f) => f.sessionId !== sessionId) });
  const hostId = (session as { hostId?: unknown } | null)?.hostId;
  const saved = gone.map((f) => f.savedId).filter((id): id is string => !!id);
  if (typeof hostId === "string") moveSavedTunnels(saved, hostId, sessionId);
}

let installed = false;

export function installForwardListeners(): void {
  if (installed || !isDesktop()) return;
  installed = true;
  subscribeEvent<ExitPayload>("port-forward-exit", onForwardExit);
  sessionEvents.connected.add((id) => autoStartTunnels(id));
  sessionEvents.closed.add(onSessionClosed);
  void refreshForwards();
}
