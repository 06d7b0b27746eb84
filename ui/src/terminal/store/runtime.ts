// What the store keeps beside its observable state, per session and never persisted: how to
// connect it again, where it is in its life, and the hooks other parts listen on.
import type { LifeState } from "./life";
import type { SessionParams } from "../model/records";

export const sessionParams = new Map<string, SessionParams>();
// Each session's place in its life machine (with its reconnect window).
export const lives = new Map<string, LifeState>();
// Sessions that run on the System OpenSSH engine.
export const openSshSessions = new Set<string>();
// A session's event subscriptions, dropped before new ones are made and when it closes.
export const subscriptions = new Map<string, (() => void)[]>();

export function dropSubscriptions(id: string): void {
  for (const off of subscriptions.get(id) ?? []) off();
  subscriptions.delete(id);
}

export function forgetSession(id: string): void {
  lives.delete(id);
  openSshSessions.delete(id);
  dropSubscriptions(id);
  sessionParams.delete(id);
}
