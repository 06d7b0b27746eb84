// Actions of the session store that arrive with other features: used when present.
import { useTerminalStore } from "../../terminal/store";

type Fn = (...args: never[]) => unknown;

export function optionalAction<T extends Fn>(name: string): T | undefined {
  const f = (useTerminalStore.getState() as unknown as Record<string, unknown>)[name];
  return typeof f === "function" ? (f as T) : undefined;
}

// Closing asks first where the session store says so.
export function requestCloseSession(id: string): Promise<unknown> {
  const ask = optionalAction<(id: string) => Promise<unknown>>("requestCloseSession");
  if (ask) return Promise.resolve(ask(id));
  useTerminalStore.getState().closeSession(id);
  return Promise.resolve(true);
}
