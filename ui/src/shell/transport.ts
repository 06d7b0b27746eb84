// The wire under the command bridge: who we are (the window's token), calls over HTTP and one
// event socket per page. Everything above it speaks only through this module.

export interface ShellIpc {
  token: string;
  window: string;
}

declare global {
  interface Window {
    __QUENVEL_SHELL__?: boolean;
    __QUENVEL_IPC__?: ShellIpc;
  }
}

const TOKEN_KEY = "quenvel_bridge_token";
const TOKEN_PATTERN = /^[0-9a-f]{64}$/;

let cached: ShellIpc | null | undefined;

// The window gets its token injected; a browser tab gets it once in the address fragment,
// which we move to session storage and strip so it is not left in history or shared links.
export function shellIpc(): ShellIpc | null {
  if (cached !== undefined) return cached;
  cached = null;
  if (typeof window === "undefined") return cached;
  const injected = window.__QUENVEL_IPC__;
  if (injected && TOKEN_PATTERN.test(injected.token)) {
    cached = { token: injected.token, window: injected.window };
    return cached;
  }
  const match = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(window.location.hash);
  if (match) {
    try {
      window.sessionStorage.setItem(TOKEN_KEY, match[1]);
    } catch {
      // Storage refused: the token still lives for this page.
    }
    history.replaceState(null, "", window.location.pathname + window.location.search);
    cached = { token: match[1], window: "main" };
    return cached;
  }
  let stored: string | null = null;
  try {
    stored = window.sessionStorage.getItem(TOKEN_KEY);
  } catch {
    stored = null;
  }
  if (stored && TOKEN_PATTERN.test(stored)) cached = { token: stored, window: "main" };
  return cached;
}

export function resetShellIpcForTests(): void {
  cached = undefined;
}

export interface RawReply {
  ok: boolean;
  status: number;
  value: unknown;
}

// POST /ipc/<command>; the body is the JSON argument object, or raw bytes with one header.
export async function postCall(
  command: string,
  body: unknown,
  raw?: { bytes: Uint8Array; header: [string, string] },
): Promise<RawReply> {
  const ipc = shellIpc();
  if (!ipc) throw new TypeError("The Quenvel core is not available");
  const headers: Record<string, string> = { Authorization: `Bearer ${ipc.token}` };
  let payload: BodyInit;
  if (raw) {
    headers["Content-Type"] = "application/octet-stream";
    headers[raw.header[0]] = raw.header[1];
    payload = raw.bytes as unknown as BodyInit;
  } else {
    headers["Content-Type"] = "application/json";
    payload = JSON.stringify(body ?? {});
  }
  const res = await fetch(`/ipc/${encodeURIComponent(command)}`, { method: "POST", headers, body: payload });
  const text = await res.text();
  let value: unknown = null;
  if (text.length > 0) {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  return { ok: res.ok, status: res.status, value };
}

export type EventHandler = (payload: unknown) => void;

interface EventFrame {
  event: string;
  payload: unknown;
}

// One socket for all events of this page; reconnects while the core runs.
class EventSocket {
  private socket: WebSocket | null = null;
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private openWaiters: Array<() => void> = [];
  private retryMs = 100;

  listen(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    this.ensure();
    return () => {
      const s = this.handlers.get(event);
      if (!s) return;
      s.delete(handler);
      if (s.size === 0) this.handlers.delete(event);
    };
  }

  // Resolves once the socket is open, so an event emitted after it is not missed.
  ready(): Promise<void> {
    this.ensure();
    if (this.socket?.readyState === WebSocket.OPEN) return Promise.resolve();
    return new Promise((resolve) => this.openWaiters.push(resolve));
  }

  private ensure(): void {
    if (this.socket) return;
    const ipc = shellIpc();
    if (!ipc) return;
    const scheme = window.location.protocol === "https:" ? "wss" : "ws";
    const ws = new WebSocket(`${scheme}://${window.location.host}/events`, ["quenvel-events", ipc.token]);
    this.socket = ws;
    ws.onopen = () => {
      this.retryMs = 100;
      const waiters = this.openWaiters;
      this.openWaiters = [];
      waiters.forEach((w) => w());
    };
    ws.onmessage = (msg) => {
      if (typeof msg.data !== "string") return;
      let frame: EventFrame;
      try {
        frame = JSON.parse(msg.data) as EventFrame;
      } catch {
        return;
      }
      const set = this.handlers.get(frame.event);
      if (!set) return;
      for (const h of [...set]) h(frame.payload);
    };
    ws.onclose = () => {
      this.socket = null;
      const delay = this.retryMs;
      this.retryMs = Math.min(this.retryMs * 2, 5000);
      setTimeout(() => this.ensure(), delay);
    };
  }
}

export const eventSocket = new EventSocket();
