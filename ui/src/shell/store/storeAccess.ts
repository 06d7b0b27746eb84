// Actions of the session store that arrive with other features: used when present.
import { useTerminalStore } from "../../terminal/store";
import { isModalOpen } from "./shortcuts";

type Fn = (...args: never[]) => unknown;

export function optionalAction<T extends Fn>(name: string): T | undefined {
  const f = (useTerminalStore.getState() as unknown as Record<string, unknown>)[name];
  return typeof f === "function" ? (f as T) : undefined;
}

// The active session when it exists.
export function activeSession(): string | null {
  const { activeSessionId, sessions } = useTerminalStore.getState();
  return activeSessionId && sessions[activeSessionId] ? activeSessionId : null;
}

// A keyboard action on the active session, not handled without one (or, when asked, under a
// modal dialog).
export function withActive(fn: (id: string) => void, unlessModal = false): () => boolean {
  return () => {
    const id = activeSession();
    if (!id || (unlessModal && isModalOpen())) return false;
    fn(id);
    return true;
  };
}

// Closing asks first where the session store says so.
export function requestCloseSession(id: string): Promise<unknown> {
  const ask = optionalAction<(id: string) => Promise<unknown>>("requestCloseSession");
  if (ask) return Promise.resolve(ask(id));
  useTerminalStore.getState().closeSession(id);
  return Promise.resolve(true);
}
