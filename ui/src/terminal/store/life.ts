// A session's life as one pure machine: each event gives the next state and the effects the
// runner carries out (notices, a connect, the countdown's ticking, the "connected" hooks).
// Time, chance, the network and the reconnect policy reach it inside the events.
import type { ConnectionErrorCode } from "../../bridge/bridge";
import { attemptsText, hintFor, NO_RECONNECT_CODES, reconnectWait, spanText } from "./failure";
import type { SessionStatus } from "../model/records";

export type Phase = "connecting" | "connected" | "waiting" | "offline" | "disconnected" | "closed";

export interface LifeState {
  phase: Phase;
  attempts: number;
  // The reconnect window: seconds of waiting spent, and when the scheduled attempt is due.
  usedSec: number;
  dueAt?: number;
  countdown?: number;
  // Reconnecting stopped because the window was spent.
  stopped: boolean;
  // The number of the latest connect: answers of older ones are ignored.
  connect: number;
  error?: string;
}

export interface Policy {
  auto: boolean;
  intervalSec: unknown;
  windowSec: number;
}

// What scheduling a reconnect needs to know at that moment.
export interface Moment {
  now: number;
  random: number;
  online: boolean;
  policy: Policy;
}

export type LifeEvent =
  | { type: "start" }
  | { type: "output" }
  | { type: "created"; connect: number; connectedNow: boolean }
  | { type: "halted"; connect: number; text: string }
  | { type: "refused"; connect: number; code: ConnectionErrorCode; message: string; at: Moment }
  | { type: "exit"; code: number | null; uptimeMs: number; openSshClass: ConnectionErrorCode | null; at: Moment }
  | { type: "tick"; now: number }
  | { type: "offline"; now: number }
  | { type: "retry" }
  | { type: "reconnect" }
  | { type: "cancel" }
  | { type: "close" };

export type Effect =
  | { type: "notice"; text: string; tone: "info" | "error" }
  | { type: "connect"; connect: number }
  | { type: "ticking"; on: boolean }
  | { type: "connected" };

export interface Step {
  state: LifeState;
  effects: Effect[];
}

export const SUCCESS_UPTIME_MS = 20_000;

export const WAITING_FOR_NETWORK = "Waiting for the network to come back before reconnecting…";
export const STOPPED_BY_USER = "Stopped reconnecting. Press Reconnect to try again.";
export const NETWORK_BACK = "The network is back.";

export function initialLife(): LifeState {
  return { phase: "connecting", attempts: 0, usedSec: 0, stopped: false, connect: 0 };
}

const info = (text: string): Effect => ({ type: "notice", text, tone: "info" });
const error = (text: string): Effect => ({ type: "notice", text, tone: "error" });
const hint = (code: ConnectionErrorCode): Effect[] => {
  const h = hintFor(code);
  return h ? [info(h)] : [];
};

function noBudget(s: LifeState): LifeState {
  return { ...s, usedSec: 0, dueAt: undefined, stopped: false };
}

function disconnected(s: LifeState, effects: Effect[] = []): Step {
  return { state: { ...s, phase: "disconnected", countdown: undefined }, effects };
}

// The seconds not yet waited go back to the window; the session waits for the network.
function waitForNetwork(s: LifeState, now: number, effects: Effect[] = []): Step {
  const left = s.dueAt === undefined ? 0 : Math.max(0, Math.ceil((s.dueAt - now) / 1000));
  return {
    state: { ...s, phase: "offline", usedSec: Math.max(0, s.usedSec - left), dueAt: undefined, countdown: undefined },
    effects: [...effects, { type: "ticking", on: false }],
  };
}

function schedule(s: LifeState, at: Moment, effects: Effect[]): Step {
  const stop: Effect = { type: "ticking", on: false };
  if (!at.policy.auto) return disconnected(s, [...effects, stop]);
  if (!at.online) return waitForNetwork(s, at.now, [...effects, info(WAITING_FOR_NETWORK)]);
  const wait = reconnectWait(s.attempts, at.policy.intervalSec, at.policy.windowSec, s.usedSec, () => at.random);
  if (wait === null) {
    const text =
      "Stopped reconnecting after " +
      attemptsText(s.attempts) +
      " over " +
      spanText(s.usedSec) +
      ". Quenvel tries again when the network comes back, or press Reconnect.";
    return disconnected({ ...noBudget(s), stopped: true }, [...effects, stop, error(text)]);
  }
  return {
    state: { ...s, phase: "waiting", usedSec: s.usedSec + wait, dueAt: at.now + wait * 1000, countdown: wait },
    effects: [...effects, { type: "ticking", on: true }],
  };
}

function reconnectNow(s: LifeState, effects: Effect[] = []): Step {
  const attempts = s.attempts + 1;
  const connect = s.connect + 1;
  return {
    state: { ...s, phase: "connecting", attempts, connect, dueAt: undefined, countdown: undefined },
    effects: [...effects, { type: "ticking", on: false }, info("Reconnecting (attempt " + attempts + ")…"), { type: "connect", connect }],
  };
}

const same = (state: LifeState): Step => ({ state, effects: [] });

export function step(s: LifeState, e: LifeEvent): Step {
  if (s.phase === "closed") return same(s);
  switch (e.type) {
    case "start": {
      const connect = s.connect + 1;
      return { state: { ...s, phase: "connecting", connect }, effects: [{ type: "connect", connect }] };
    }
    case "output":
      if (s.phase !== "connecting") return same(s);
      return { state: { ...s, phase: "connected", error: undefined }, effects: [{ type: "connected" }] };
    case "created":
      if (e.connect !== s.connect || !e.connectedNow || s.phase !== "connecting") return same(s);
      return same({ ...s, phase: "connected", error: undefined });
    case "halted":
      if (e.connect !== s.connect) return same(s);
      return disconnected(s, [error(e.text)]);
    case "refused": {
      // A cancelled connect was closed or replaced on purpose: nothing to say.
      if (e.connect !== s.connect || e.code === "cancelled") return same(s);
      const said = error("Could not start the session: " + e.message);
      if (NO_RECONNECT_CODES.has(e.code)) return disconnected(noBudget({ ...s, error: e.message }), [said, ...hint(e.code)]);
      return schedule({ ...s, error: e.message }, e.at, [said, ...(s.attempts <= 1 ? hint(e.code) : [])]);
    }
    case "exit": {
      // A session that ran long enough counts as a success and starts a fresh window.
      const base = e.uptimeMs >= SUCCESS_UPTIME_MS ? { ...noBudget(s), attempts: 0 } : s;
      if (e.code === 0) return disconnected(base, [info("Session ended.")]);
      const said = error("Connection closed (exit code " + (e.code === null ? "unknown" : e.code) + ").");
      const cls = e.openSshClass;
      if (cls && NO_RECONNECT_CODES.has(cls)) return disconnected(noBudget(base), [said, ...hint(cls)]);
      return schedule(base, e.at, [said]);
    }
    case "tick": {
      if (s.phase !== "waiting" || s.dueAt === undefined) return { state: s, effects: [{ type: "ticking", on: false }] };
      const left = Math.ceil((s.dueAt - e.now) / 1000);
      if (left <= 0) return reconnectNow(s);
      return same({ ...s, countdown: left });
    }
    case "offline":
      return s.phase === "waiting" ? waitForNetwork(s, e.now) : same(s);
    case "retry":
      if (s.phase === "disconnected" && s.stopped) return reconnectNow({ ...s, stopped: false, attempts: 0 }, [info(NETWORK_BACK)]);
      if (s.phase === "waiting" || s.phase === "offline") return reconnectNow(s);
      return same(s);
    case "reconnect":
      return reconnectNow({ ...noBudget(s), attempts: 0 });
    case "cancel": {
      // A connect still under way no longer counts when it answers.
      const next = { ...noBudget(s), connect: s.connect + 1 };
      const said = s.phase === "waiting" || s.phase === "offline" ? [info(STOPPED_BY_USER)] : [];
      return disconnected(next, [{ type: "ticking", on: false }, ...said]);
    }
    case "close":
      return { state: { ...s, phase: "closed", countdown: undefined }, effects: [{ type: "ticking", on: false }] };
  }
}

// Whether a session is retried when the network is back ("online") or the computer woke.
export function retriedOnNetworkBack(s: LifeState, kind: "online" | "wake"): boolean {
  return s.phase === "waiting" || s.phase === "offline" || (kind === "online" && s.phase === "disconnected" && s.stopped);
}

// The session's observable fields for a state.
export function sessionFields(s: LifeState): {
  status: SessionStatus;
  reconnectAttempts: number;
  reconnectCountdown: number | undefined;
  reconnectWaitingForNetwork: boolean;
  error: string | undefined;
} {
  const status: SessionStatus =
    s.phase === "waiting" || s.phase === "offline" ? "reconnecting" : s.phase === "closed" ? "disconnected" : s.phase;
  return {
    status,
    reconnectAttempts: s.attempts,
    reconnectCountdown: s.phase === "waiting" ? s.countdown : undefined,
    reconnectWaitingForNetwork: s.phase === "offline",
    error: s.error,
  };
}
