// The page's only way to the core: call a command, call a raw-byte command, listen for an
// event, and ask whether the core is there at all.
import { invoke, listen, shellIpc, type ShellApi, type ShellEvent } from "./transport";

export const CONNECTION_ERROR_CODES = [
  "auth_failed",
  "auth_cancelled",
  "host_key_changed",
  "host_key_rejected",
  "host_unreachable",
  "dns",
  "timeout",
  "refused",
  "network_lost",
  "cancelled",
  "other",
] as const;

export type ConnectionErrorCode = (typeof CONNECTION_ERROR_CODES)[number];

export class CommandError extends Error {
  readonly code: ConnectionErrorCode;
  constructor(message: string, code: ConnectionErrorCode) {
    super(message);
    this.name = "CommandError";
    this.code = code;
  }
  override toString(): string {
    return this.message;
  }
}

function globalApi(): ShellApi | undefined {
  return typeof window === "undefined" ? undefined : window.__QUENVEL__;
}

export function isDesktop(): boolean {
  try {
    if (typeof window === "undefined") return false;
    if (window.__QUENVEL_SHELL__ === true) return true;
    return window.__QUENVEL__ !== undefined || shellIpc() !== null;
  } catch {
    return false;
  }
}

// Inside the desktop shell's own window, which has the window operations; a browser tab on
// the core has none.
export function inShellWindow(): boolean {
  return typeof window !== "undefined" && window.__QUENVEL_SHELL__ === true;
}

export function toCommandError(value: unknown): unknown {
  if (value instanceof CommandError || typeof value !== "object" || value === null) return value;
  const { code, message } = value as { code?: unknown; message?: unknown };
  if (typeof code !== "string" || typeof message !== "string") return value;
  const known = (CONNECTION_ERROR_CODES as readonly string[]).includes(code);
  return new CommandError(message, known ? (code as ConnectionErrorCode) : "other");
}

// Calls a core command. Error texts reach the caller as strings, {code, message} objects as a
// CommandError; outside the desktop shell the call rejects with a TypeError.
export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const api = globalApi();
    if (!shellIpc() && typeof api?.core?.invoke === "function") return (await api.core.invoke(command, args)) as T;
    return await invoke<T>(command, args);
  } catch (e) {
    throw toCommandError(e);
  }
}

// The three raw-byte commands: the bytes are the whole payload, the target's id travels in the
// one header; a failure rejects with the core's text unchanged.
export function invokeRaw<T = unknown>(
  command: string,
  bytes: Uint8Array,
  options: { headers: Record<string, string> },
): Promise<T> {
  return invoke<T>(command, bytes, options);
}

export async function listenEvent<T = unknown>(event: string, callback: (payload: T) => void): Promise<() => void> {
  const deliver = (e: ShellEvent) => callback(e.payload as T);
  let failure: unknown;
  try {
    return await listen(event, deliver);
  } catch (e) {
    failure = e;
  }
  const api = globalApi();
  if (typeof api?.event?.listen === "function") {
    try {
      return await api.event.listen(event, deliver);
    } catch (e) {
      failure = e;
    }
  }
  if (isDesktop()) console.warn("Could not listen for " + event, failure);
  return () => {};
}

// For holders that may stop before the subscription is made (a component removed, a terminal
// closed): the returned function ends it at once or as soon as it arrives, and the callback is
// never called after it.
export function subscribeEvent<T = unknown>(event: string, callback: (payload: T) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void listenEvent<T>(event, (p) => {
    if (!stopped) callback(p);
  }).then((u) => {
    if (stopped) u();
    else unlisten = u;
  });
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

// The shell's own invoke, for callers that read structured errors themselves (dictation).
export const shellInvoke = invoke;
