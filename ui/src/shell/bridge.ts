// The page's only way to the core: call a command, call a raw-byte command, listen for an
// event, and ask whether the core is there at all.
import { eventSocket, postCall, shellIpc } from "./transport";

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

export function isDesktop(): boolean {
  try {
    if (typeof window === "undefined") return false;
    if (window.__QUENVEL_SHELL__ === true) return true;
    return shellIpc() !== null;
  } catch {
    return false;
  }
}

export function toCommandError(value: unknown): unknown {
  if (value instanceof CommandError || typeof value !== "object" || value === null) return value;
  const { code, message } = value as { code?: unknown; message?: unknown };
  if (typeof code !== "string" || typeof message !== "string") return value;
  const known = (CONNECTION_ERROR_CODES as readonly string[]).includes(code);
  return new CommandError(message, known ? (code as ConnectionErrorCode) : "other");
}

// The shell's own invoke: resolves with the decoded result, rejects with the error value as sent.
export async function shellInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const reply = await postCall(command, args ?? {});
  if (!reply.ok) throw reply.value;
  return reply.value as T;
}

export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await shellInvoke<T>(command, args);
  } catch (e) {
    throw toCommandError(e);
  }
}

export async function invokeRaw<T = unknown>(
  command: string,
  bytes: Uint8Array,
  options: { headers: Record<string, string> },
): Promise<T> {
  const entries = Object.entries(options.headers);
  if (entries.length !== 1) throw new TypeError("invokeRaw takes exactly one header");
  const reply = await postCall(command, undefined, { bytes, header: entries[0] });
  if (!reply.ok) throw reply.value;
  return reply.value as T;
}

export async function listenEvent<T = unknown>(event: string, callback: (payload: T) => void): Promise<() => void> {
  try {
    if (!shellIpc()) throw new TypeError("The Quenvel core is not available");
    const stop = eventSocket.listen(event, (p) => callback(p as T));
    await eventSocket.ready();
    return stop;
  } catch (e) {
    if (isDesktop()) console.warn("Could not listen for " + event, e);
    return () => {};
  }
}
