// What the store keeps beside its observable state, per session and never persisted: how to
// connect it again, its reconnect budget and timer, and the hooks other parts listen on.
import type { SessionParams } from "../model/records";

export interface ReconnectBudget {
  usedSec: number;
  dueAt?: number;
}

export const sessionParams = new Map<string, SessionParams>();
export const budgets = new Map<string, ReconnectBudget>();
// Sessions whose reconnecting stopped because the window was spent.
export const stoppedSessions = new Set<string>();
// Sessions that run on the System OpenSSH engine.
export const openSshSessions = new Set<string>();
// The number of the latest connect of each session: an older one that answers late is ignored.
export const connectGeneration = new Map<string, number>();
// A session's event subscriptions, dropped before new ones are made and when it closes.
export const subscriptions = new Map<string, (() => void)[]>();

const timers = new Map<string, ReturnType<typeof setInterval>>();

export function setTimer(id: string, t: ReturnType<typeof setInterval>): void {
  clearTimer(id);
  timers.set(id, t);
}

export function clearTimer(id: string): void {
  const t = timers.get(id);
  if (t !== undefined) clearInterval(t);
  timers.delete(id);
}

export function clearBudget(id: string): void {
  budgets.delete(id);
  stoppedSessions.delete(id);
}

export function dropSubscriptions(id: string): void {
  for (const off of subscriptions.get(id) ?? []) off();
  subscriptions.delete(id);
}

export function forgetSession(id: string): void {
  clearTimer(id);
  clearBudget(id);
  openSshSessions.delete(id);
  dropSubscriptions(id);
  sessionParams.delete(id);
  connectGeneration.delete(id);
}
