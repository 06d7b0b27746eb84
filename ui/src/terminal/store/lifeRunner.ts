// Carries out what the session's life machine decides: notices, connects, the one-second
// countdown, the "connected" hooks and the session's observable fields; it also feeds the
// machine the session's output and exit and the page-wide network and wake signals.
import { isDesktop } from "../../bridge/bridge";
import { notifySessionConnected } from "../../bridge/sessionEvents";
import { offerLifecycle, type AuthOffer } from "../../prompts/store/offers";
import { addExitListener, addOutputListener, recentOutput, type ExitPayload } from "../output/channel";
import { writeNotice } from "../widget/registry";
import { connectSession, type ConnectOutcome } from "./connect";
import { isServiceEnabled } from "../../shell/model/services";
import { classifyOpenSshOutput, errorText, failureCode, windowSeconds } from "./failure";
import { initialLife, retriedOnNetworkBack, sessionFields, step, type Effect, type LifeEvent, type Moment } from "./life";
import type { Session } from "../model/records";
import { tmuxStart } from "../model/typedLine";
import { expectTmuxOnConnect, onTrackedEnd, onTrackedOutput } from "./tracking";
import { dropSubscriptions, lives, openSshSessions, sessionParams, subscriptions } from "./runtime";
import type { StoreAccess } from "./types";

const TICK_MS = 1_000;
const RETRY_SPREAD_MS = 250;
const WAKE_HIDDEN_MS = 30_000;
const WAKE_CHECK_MS = 5_000;
const WAKE_GAP_MS = 60_000;
const WAKE_MIN_INTERVAL_MS = 30_000;
const DEFAULT_INTERVAL_SEC = 5;
const OPENSSH_TAIL_CHARS = 600;

const timers = new Map<string, ReturnType<typeof setInterval>>();

function online(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

// A tmux command line that attaches to or creates a session.
export function startsTmux(command: string | null | undefined): boolean {
  return tmuxStart(command ?? "") !== null;
}

// Reconnecting happens only inside the desktop program.
function policyOf(a: StoreAccess, s: Session): Moment["policy"] {
  const settings = a.get().settings;
  const params = sessionParams.get(s.id);
  const longLived =
    (!!s.persistentName && isServiceEnabled(settings, "persistent-sessions")) || (!s.protocol && s.hostId !== "local-terminal" && startsTmux(params?.startupCommand));
  return {
    auto: (s.autoReconnect ?? settings.autoReconnectEnabled ?? true) !== false && isDesktop(),
    intervalSec: s.reconnectIntervalSec ?? settings.reconnectIntervalSec ?? DEFAULT_INTERVAL_SEC,
    windowSec: windowSeconds(s.reconnectWindowMin ?? settings.reconnectWindowMin, longLived),
  };
}

function moment(a: StoreAccess, s: Session): Moment {
  return { now: Date.now(), random: Math.random(), online: online(), policy: policyOf(a, s) };
}

function setTicking(a: StoreAccess, id: string, on: boolean): void {
  const t = timers.get(id);
  if (t !== undefined) clearInterval(t);
  timers.delete(id);
  if (on) timers.set(id, setInterval(() => dispatch(a, id, { type: "tick", now: Date.now() }), TICK_MS));
}

function carryOut(a: StoreAccess, id: string, e: Effect): void {
  switch (e.type) {
    case "notice":
      return writeNotice(id, e.text, e.tone);
    case "ticking":
      return setTicking(a, id, e.on);
    case "connected":
      if (!a.get().sessions[id]?.protocol) notifySessionConnected(id);
      return;
    case "connect":
      return void runConnect(a, id, e.connect);
  }
}

// The one way into a session's life: the machine steps, the session shows the new state, and
// the effects are carried out in order.
export function dispatch(a: StoreAccess, id: string, event: LifeEvent): void {
  const s = a.get().sessions[id];
  if (!s && event.type !== "close") return;
  const { state, effects } = step(lives.get(id) ?? initialLife(), event);
  if (state.phase === "closed") lives.delete(id);
  else lives.set(id, state);
  const cur = a.get().sessions[id];
  if (cur && state.phase !== "closed") {
    const fields = sessionFields(state);
    const changed = (Object.keys(fields) as (keyof typeof fields)[]).some((k) => cur[k] !== fields[k]);
    if (changed) a.set({ sessions: { ...a.get().sessions, [id]: { ...cur, ...fields } } });
  }
  for (const e of effects) carryOut(a, id, e);
}

async function runConnect(a: StoreAccess, id: string, n: number): Promise<void> {
  const params = sessionParams.get(id);
  if (!params) return;
  expectTmuxOnConnect(id, params);
  const current = () => lives.get(id)?.connect === n && !!a.get().sessions[id];
  const outcome: ConnectOutcome = await connectSession(a, id, params, current);
  const s = a.get().sessions[id];
  if (!s) return;
  if (outcome.type === "created") dispatch(a, id, { type: "created", connect: n, connectedNow: outcome.connectedNow });
  else if (outcome.type === "halted") dispatch(a, id, { type: "halted", connect: n, text: outcome.text });
  else if (outcome.type === "refused")
    dispatch(a, id, { type: "refused", connect: n, code: failureCode(outcome.error), message: errorText(outcome.error), at: moment(a, s) });
}

function onExit(a: StoreAccess, id: string, payload: Partial<ExitPayload> | null | undefined): void {
  const s = a.get().sessions[id];
  if (!s) return;
  const code = typeof payload?.code === "number" ? payload.code : null;
  const uptimeMs = typeof payload?.uptimeMs === "number" ? payload.uptimeMs : 0;
  const authOffer = offerLifecycle.exited(id, s.authOffer as AuthOffer | null | undefined);
  a.set({ sessions: { ...a.get().sessions, [id]: { ...s, exitCode: code, authOffer } } });
  const openSshClass = openSshSessions.has(id) && code === 255 ? classifyOpenSshOutput(recentOutput(id, OPENSSH_TAIL_CHARS)) : null;
  dispatch(a, id, { type: "exit", code, uptimeMs, openSshClass, at: moment(a, s) });
  onTrackedEnd(a, id);
}

// Follows a new session's events and connects it; older subscriptions of the id go first.
export function startSession(a: StoreAccess, id: string): void {
  followSession(a, id);
  dispatch(a, id, { type: "start" });
}

export function followSession(a: StoreAccess, id: string): void {
  dropSubscriptions(id);
  const offOutput = addOutputListener(id, () => {
    const connecting = a.get().sessions[id]?.status === "connecting";
    dispatch(a, id, { type: "output" });
    onTrackedOutput(a, id, connecting && a.get().sessions[id]?.status === "connected");
  });
  const offExit = addExitListener(id, (p) => onExit(a, id, p));
  subscriptions.set(id, [offOutput, offExit]);
}

// The user's Reconnect: answers whether a connect was started.
export function reconnectSession(a: StoreAccess, id: string): boolean {
  if (!a.get().sessions[id] || !sessionParams.has(id)) return false;
  dispatch(a, id, { type: "reconnect" });
  return true;
}

export function cancelReconnect(a: StoreAccess, id: string): void {
  dispatch(a, id, { type: "cancel" });
}

export function endSession(a: StoreAccess, id: string): void {
  dispatch(a, id, { type: "close" });
}

export function onOffline(a: StoreAccess): void {
  for (const id of Object.keys(a.get().sessions)) dispatch(a, id, { type: "offline", now: Date.now() });
}

// Every reconnecting session (and on "online" every stopped one) is retried, spread out so
// they do not all start at the same moment.
export function onNetworkBack(a: StoreAccess, kind: "online" | "wake", random: () => number = Math.random): void {
  if (!online()) return;
  const due = Object.keys(a.get().sessions).filter((id) => {
    const life = lives.get(id);
    return !!life && retriedOnNetworkBack(life, kind);
  });
  due.forEach((id, k) => {
    setTimeout(() => {
      if (sessionParams.has(id)) dispatch(a, id, { type: "retry" });
    }, k * RETRY_SPREAD_MS + random() * RETRY_SPREAD_MS);
  });
}

let watching: (() => void) | null = null;

// One watch for the whole page; answers the function that ends it.
export function watchNetwork(a: StoreAccess): () => void {
  if (watching) return watching;
  if (typeof window === "undefined") return () => {};
  let hiddenSince: number | null = null;
  let lastWake = 0;
  let lastCheck = Date.now();
  const wake = () => {
    const now = Date.now();
    if (now - lastWake < WAKE_MIN_INTERVAL_MS) return;
    lastWake = now;
    onNetworkBack(a, "wake");
  };
  const visibleAgain = () => {
    if (hiddenSince !== null && Date.now() - hiddenSince >= WAKE_HIDDEN_MS) wake();
    hiddenSince = null;
  };
  const onVisibility = () => {
    if (document.visibilityState === "hidden") hiddenSince ??= Date.now();
    else visibleAgain();
  };
  const offline = () => onOffline(a);
  const back = () => onNetworkBack(a, "online");
  window.addEventListener("offline", offline);
  window.addEventListener("online", back);
  window.addEventListener("focus", visibleAgain);
  document.addEventListener("visibilitychange", onVisibility);
  const check = setInterval(() => {
    const now = Date.now();
    if (now - lastCheck >= WAKE_GAP_MS && document.visibilityState === "visible") wake();
    lastCheck = now;
  }, WAKE_CHECK_MS);
  watching = () => {
    window.removeEventListener("offline", offline);
    window.removeEventListener("online", back);
    window.removeEventListener("focus", visibleAgain);
    document.removeEventListener("visibilitychange", onVisibility);
    clearInterval(check);
    watching = null;
  };
  return watching;
}
