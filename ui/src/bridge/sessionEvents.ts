// The page's registry of session lifecycle listeners. The terminal store calls every
// `connected` listener when a session goes from "connecting" to "connected", and every `closed`
// listener when it closes a session; any part of the page may add and remove listeners.

export type ConnectedListener = (sessionId: string) => void;
export type ClosedListener<S = unknown> = (sessionId: string, session: S) => void;

export const sessionEvents = {
  connected: new Set<ConnectedListener>(),
  closed: new Set<ClosedListener>(),
};

// Calls each listener; one that throws does not keep the others from hearing it.
export function notifySessionConnected(sessionId: string): void {
  for (const fn of [...sessionEvents.connected]) {
    try {
      fn(sessionId);
    } catch (e) {
      console.error("A session listener failed:", e);
    }
  }
}

export function notifySessionClosed(sessionId: string, session: unknown): void {
  for (const fn of [...sessionEvents.closed]) {
    try {
      fn(sessionId, session);
    } catch (e) {
      console.error("A session listener failed:", e);
    }
  }
}
