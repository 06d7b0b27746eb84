// Automatic reconnecting: the wait before each attempt within the session's window, the
// countdown, the wait for the network, and the page-wide network and wake signals.
import { isDesktop } from "../../bridge/bridge";
import { writeNotice } from "../widget/registry";
import { connectSession } from "./connect";
import { attemptsText, reconnectWait, spanText, windowSeconds } from "./failure";
import type { Session } from "../model/records";
import { budgets, clearTimer, sessionParams, setTimer, stoppedSessions } from "./runtime";
import { patchSession } from "./sessions";
import type { StoreGet, StoreSet } from "./types";

export interface StoreAccess {
  get: StoreGet;
  set: StoreSet;
}

const TICK_MS = 1_000;
const RETRY_SPREAD_MS = 250;
const WAKE_HIDDEN_MS = 30_000;
const WAKE_CHECK_MS = 5_000;
const WAKE_GAP_MS = 60_000;
const WAKE_MIN_INTERVAL_MS = 30_000;
const DEFAULT_INTERVAL_SEC = 5;

function online(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

export function serviceOn(a: StoreAccess, id: string): boolean {
  return a.get().settings.services?.[id] === true;
}

// A tmux command line that attaches to or creates a session.
export function startsTmux(command: string | null | undefined): boolean {
  return /(^|[\s;&|])tmux\b[^;&|]*\s(new-session|new|attach-session|attach|a|at)(\s|$)/.test(command ?? "");
}

export function policyOf(a: StoreAccess, s: Session): { auto: boolean; intervalSec: unknown; windowSec: number } {
  const settings = a.get().settings;
  const params = sessionParams.get(s.id);
  const longLived =
    (!!s.persistentName && serviceOn(a, "persistent-sessions")) || (!s.protocol && s.hostId !== "local-terminal" && startsTmux(params?.startupCommand));
  return {
    auto: (s.autoReconnect ?? settings.autoReconnectEnabled ?? true) !== false,
    intervalSec: s.reconnectIntervalSec ?? settings.reconnectIntervalSec ?? DEFAULT_INTERVAL_SEC,
    windowSec: windowSeconds(s.reconnectWindowMin ?? settings.reconnectWindowMin, longLived),
  };
}

function disconnect(a: StoreAccess, id: string): void {
  patchSession(a.set, a.get, id, { status: "disconnected", reconnectCountdown: undefined, reconnectWaitingForNetwork: false });
}

export function scheduleReconnect(a: StoreAccess, id: string): void {
  clearTimer(id);
  const s = a.get().sessions[id];
  if (!s) return;
  const policy = policyOf(a, s);
  if (!policy.auto || !isDesktop()) return disconnect(a, id);
  if (!online()) {
    writeNotice(id, "Waiting for the network to come back before reconnecting…");
    return waitForNetwork(a, id);
  }
  const budget = budgets.get(id) ?? { usedSec: 0 };
  const wait = reconnectWait(s.reconnectAttempts, policy.intervalSec, policy.windowSec, budget.usedSec);
  if (wait === null) {
    writeNotice(
      id,
      "Stopped reconnecting after " +
        attemptsText(s.reconnectAttempts) +
        " over " +
        spanText(budget.usedSec) +
        ". Quenvel tries again when the network comes back, or press Reconnect.",
      "error",
    );
    budgets.delete(id);
    stoppedSessions.add(id);
    return disconnect(a, id);
  }
  budget.usedSec += wait;
  budget.dueAt = Date.now() + wait * 1000;
  budgets.set(id, budget);
  patchSession(a.set, a.get, id, { status: "reconnecting", reconnectCountdown: wait, reconnectWaitingForNetwork: false });
  setTimer(id, setInterval(() => tick(a, id), TICK_MS));
}

function tick(a: StoreAccess, id: string): void {
  const s = a.get().sessions[id];
  const due = budgets.get(id)?.dueAt;
  if (!s || s.status !== "reconnecting" || due === undefined) return clearTimer(id);
  const left = Math.ceil((due - Date.now()) / 1000);
  if (left <= 0) return void reconnectNow(a, id);
  if (left !== s.reconnectCountdown) patchSession(a.set, a.get, id, { reconnectCountdown: left });
}

export function reconnectNow(a: StoreAccess, id: string): Promise<void> {
  clearTimer(id);
  const s = a.get().sessions[id];
  if (!s) return Promise.resolve();
  const budget = budgets.get(id);
  if (budget) delete budget.dueAt;
  const attempt = s.reconnectAttempts + 1;
  patchSession(a.set, a.get, id, {
    reconnectAttempts: attempt,
    status: "connecting",
    reconnectCountdown: undefined,
    reconnectWaitingForNetwork: false,
  });
  writeNotice(id, "Reconnecting (attempt " + attempt + ")…");
  return connectSession(a, id);
}

// The seconds not yet waited go back to the window; the session waits for "online".
export function waitForNetwork(a: StoreAccess, id: string): void {
  const budget = budgets.get(id);
  if (budget?.dueAt !== undefined) {
    const left = Math.max(0, Math.ceil((budget.dueAt - Date.now()) / 1000));
    budget.usedSec = Math.max(0, budget.usedSec - left);
    delete budget.dueAt;
  }
  clearTimer(id);
  patchSession(a.set, a.get, id, { status: "reconnecting", reconnectWaitingForNetwork: true, reconnectCountdown: undefined });
}

export function onOffline(a: StoreAccess): void {
  for (const s of Object.values(a.get().sessions))
    if (s.status === "reconnecting" && !s.reconnectWaitingForNetwork) waitForNetwork(a, s.id);
}

// Every reconnecting session (and on "online" every stopped one) is retried, spread out so
// they do not all start at the same moment.
export function onNetworkBack(a: StoreAccess, kind: "online" | "wake", random: () => number = Math.random): void {
  if (!online()) return;
  const due = Object.values(a.get().sessions).filter(
    (s) => s.status === "reconnecting" || (kind === "online" && s.status === "disconnected" && stoppedSessions.has(s.id)),
  );
  due.forEach((s, k) => {
    setTimeout(() => {
      const now = a.get().sessions[s.id];
      if (!now || !sessionParams.has(s.id)) return;
      if (stoppedSessions.has(s.id) && now.status === "disconnected") {
        stoppedSessions.delete(s.id);
        patchSession(a.set, a.get, s.id, { reconnectAttempts: 0 });
        writeNotice(s.id, "The network is back.");
        void reconnectNow(a, s.id);
      } else if (now.status === "reconnecting") {
        void reconnectNow(a, s.id);
      }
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
