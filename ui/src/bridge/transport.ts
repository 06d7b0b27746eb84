// The wire under the command bridge: who we are (the window's token), one event socket per
// page that also carries the page's calls, and HTTP for raw bytes and while the socket is not
// open. Everything above it speaks only through this module.
import type { FromWorker, ToWorker } from "./eventWorker";
import { callFrame, readFrames, type SocketFrame } from "./frames";

export interface ShellIpc {
  token: string;
  window: string;
}

export interface ShellEvent {
  event: string;
  payload: unknown;
}

// A global API object a shell may offer besides the IPC object: invoke under `core`, listen
// under `event` (its listen hands over the whole event, like ours).
export interface ShellApi {
  core?: { invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown> };
  event?: { listen?: (event: string, handler: (e: ShellEvent) => void) => Promise<() => void> };
}

declare global {
  interface Window {
    __QUENVEL_SHELL__?: boolean;
    __QUENVEL_IPC__?: ShellIpc;
    __QUENVEL__?: ShellApi;
  }
}

const NO_CORE = "The Quenvel core is not available";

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
  raw?: { bytes?: Uint8Array; header?: [string, string]; extra?: Record<string, string> },
): Promise<RawReply> {
  const ipc = shellIpc();
  if (!ipc) throw new TypeError(NO_CORE);
  const extra: Record<string, string> = { ...(raw?.extra ?? {}) };
  if (raw?.header) extra[raw.header[0]] = raw.header[1];
  const headers: Record<string, string> = { ...extra, Authorization: `Bearer ${ipc.token}` };
  let payload: BodyInit;
  if (raw?.bytes) {
    headers["Content-Type"] = "application/octet-stream";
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

// The shell's standard invoke: JSON arguments, or a byte array as the whole payload; options
// may carry headers. Resolves with the decoded answer, rejects with the error value as sent.
// JSON calls go over the event socket while it is open, in the order made; raw bytes, calls
// with headers and bodies beyond what a socket frame may carry go over HTTP.
export async function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | Uint8Array,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  const bytes = args instanceof Uint8Array ? args : undefined;
  const overSocket = !bytes && !options?.headers ? eventSocket.call(command, args ?? {}) : null;
  const reply = await (overSocket ?? postCall(command, bytes ? undefined : (args ?? {}), { bytes, extra: options?.headers }));
  if (!reply.ok) throw reply.value;
  return reply.value as T;
}

// The shell's standard listen: resolves once the core delivers the event to this page, with
// the function that ends the subscription; the handler receives the whole event.
export function listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void> {
  if (!shellIpc()) return Promise.reject(new TypeError(NO_CORE));
  return eventSocket.subscribe(event, handler);
}

export type EventHandler = (payload: unknown) => void;
type FrameHandler = (e: ShellEvent) => void;

// Close code of a socket that the permission check refused: not retried.
const POLICY_CLOSE = 1008;
// The core reads a call frame of at most its JSON body limit (8 MiB) and a first line; a
// larger body goes over HTTP, which answers it with its own error.
const MAX_SOCKET_CALL = 8 * 1024 * 1024;
// Offered beside the event protocol: terminal output comes as binary frames, and events
// queued together in the core come as one frame.
const OUTPUT_BYTES_PROTOCOL = "quenvel-output-bytes";
const EVENT_BATCHES_PROTOCOL = "quenvel-event-batches";

// What the event socket needs of a socket: a WebSocket, or the same read in a worker.
interface FrameSocket {
  readonly readyState: number;
  onopen: (() => void) | null;
  onframe: ((frame: SocketFrame) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  send(text: string): void;
}

function directSocket(url: string, protocols: string[]): FrameSocket {
  const ws = new WebSocket(url, protocols);
  ws.binaryType = "arraybuffer";
  const s: FrameSocket = {
    get readyState() {
      return ws.readyState;
    },
    onopen: null,
    onframe: null,
    onclose: null,
    send: (text) => ws.send(text),
  };
  ws.onopen = () => s.onopen?.();
  ws.onmessage = (msg) => {
    for (const frame of readFrames(msg.data as string | ArrayBuffer)) s.onframe?.(frame);
  };
  ws.onclose = (ev) => s.onclose?.(ev);
  return s;
}

// Set once a worker failed before its socket opened: later sockets stay on the main thread.
let workerBroken = false;

// The socket in a worker, where the browser offers one (not in jsdom); null when it cannot start.
function workerSocket(url: string, protocols: string[]): FrameSocket | null {
  if (typeof Worker === "undefined" || workerBroken) return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL("./eventWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
  let state: number = WebSocket.CONNECTING;
  const s: FrameSocket = {
    get readyState() {
      return state;
    },
    onopen: null,
    onframe: null,
    onclose: null,
    send: (text) => worker.postMessage({ kind: "send", text } satisfies ToWorker),
  };
  const closed = (code: number, reason: string) => {
    if (state === WebSocket.CLOSED) return;
    state = WebSocket.CLOSED;
    worker.terminate();
    s.onclose?.({ code, reason });
  };
  worker.onmessage = (msg: MessageEvent<FromWorker>) => {
    const m = msg.data;
    if (m.kind === "open") {
      state = WebSocket.OPEN;
      s.onopen?.();
    } else if (m.kind === "close") closed(m.code, m.reason);
    else if (m.kind === "batch") for (const f of m.frames) s.onframe?.(f);
    else s.onframe?.(m);
  };
  // A worker that fails to load or run ends like a socket that could not connect.
  worker.onerror = () => {
    if (state === WebSocket.CONNECTING) workerBroken = true;
    closed(1006, "");
  };
  worker.postMessage({ kind: "open", url, protocols } satisfies ToWorker);
  return s;
}

// One socket for all events of this page; reconnects while the core runs.
class EventSocket {
  private socket: FrameSocket | null = null;
  private readonly handlers = new Map<string, Set<FrameHandler>>();
  private openWaiters: Array<() => void> = [];
  private attemptWaiters: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
  private refused: string | null = null;
  private retryMs = 100;
  private nextCall = 1;
  private readonly calls = new Map<number, { resolve: (r: RawReply) => void; reject: (e: unknown) => void }>();
  private readonly text = new TextDecoder("utf-8");

  // Sends the call over the open socket; null when it is not open (or the call cannot go as a
  // frame), and the caller goes over HTTP. Answers come in any order, matched by id.
  call(command: string, args: unknown): Promise<RawReply> | null {
    this.ensure();  // calls made before it opens go over HTTP
    const ws = this.socket;
    if (!ws || ws.readyState !== WebSocket.OPEN || command.includes("\n")) return null;
    const frame = callFrame(this.nextCall, command, args);
    if (frame.length > MAX_SOCKET_CALL) return null;
    const id = this.nextCall++;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject });
      ws.send(frame);
    });
  }

  private deliver(frame: SocketFrame): void {
    if (frame.kind === "reply") {
      const waiter = this.calls.get(frame.id);
      if (!waiter) return;
      this.calls.delete(frame.id);
      waiter.resolve({ ok: frame.status >= 200 && frame.status < 300, status: frame.status, value: frame.value });
      return;
    }
    // Output is decoded here, at the last step: the bytes crossed from the worker unparsed.
    // The core cuts output at character boundaries, so each frame decodes alone.
    const [event, payload] =
      frame.kind === "output"
        ? ["pty-output-" + frame.session, this.text.decode(new Uint8Array(frame.buffer, frame.offset))]
        : [frame.event, frame.payload];
    const set = this.handlers.get(event);
    if (!set) return;
    const e: ShellEvent = { event, payload };
    for (const h of [...set]) h(e);
  }

  // Registers the handler and resolves once the socket is open; when this attempt to open it
  // fails the handler is dropped again and the promise rejects with the reason.
  async subscribe(event: string, handler: FrameHandler): Promise<() => void> {
    // One entry per subscription, even for the same handler twice.
    const entry: FrameHandler = (e) => handler(e);
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(entry);
    const stop = () => {
      const s = this.handlers.get(event);
      if (!s) return;
      s.delete(entry);
      if (s.size === 0) this.handlers.delete(event);
    };
    try {
      await this.opened();
    } catch (e) {
      stop();
      throw e;
    }
    return stop;
  }

  // At once, without waiting for the socket: the handler gets the payload alone.
  listen(event: string, handler: EventHandler): () => void {
    let stop: (() => void) | null = null;
    let ended = false;
    void this.subscribe(event, (e) => handler(e.payload)).then(
      (s) => (ended ? s() : (stop = s)),
      () => {},
    );
    return () => {
      ended = true;
      stop?.();
    };
  }

  private opened(): Promise<void> {
    if (this.refused) return Promise.reject(new Error(this.refused));
    this.ensure();
    if (this.socket?.readyState === WebSocket.OPEN) return Promise.resolve();
    if (!this.socket) return Promise.reject(new TypeError(NO_CORE));
    return new Promise((resolve, reject) => this.attemptWaiters.push({ resolve, reject }));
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
    const url = `${scheme}://${window.location.host}/events`;
    const protocols = ["quenvel-events", ipc.token, OUTPUT_BYTES_PROTOCOL, EVENT_BATCHES_PROTOCOL];
    const ws = workerSocket(url, protocols) ?? directSocket(url, protocols);
    this.socket = ws;
    let wasOpen = false;
    ws.onopen = () => {
      wasOpen = true;
      this.retryMs = 100;
      const waiters = this.openWaiters;
      this.openWaiters = [];
      waiters.forEach((w) => w());
      const attempts = this.attemptWaiters;
      this.attemptWaiters = [];
      attempts.forEach((w) => w.resolve());
    };
    ws.onframe = (frame) => this.deliver(frame);
    ws.onclose = (ev) => {
      this.socket = null;
      // What was in flight is lost with the socket: its callers hear what a lost HTTP call tells.
      const lost = [...this.calls.values()];
      this.calls.clear();
      lost.forEach((c) => c.reject(new TypeError(NO_CORE)));
      if (ev.code === POLICY_CLOSE) this.refused = ev.reason || "The event socket was refused";
      if (!wasOpen) {
        const reason = this.refused ?? "The event socket could not connect";
        const attempts = this.attemptWaiters;
        this.attemptWaiters = [];
        attempts.forEach((w) => w.reject(new Error(reason)));
      }
      // Subscriptions that stand are carried over to the next socket.
      if (this.refused || this.handlers.size === 0) return;
      const delay = this.retryMs;
      this.retryMs = Math.min(this.retryMs * 2, 5000);
      setTimeout(() => this.ensure(), delay);
    };
  }
}

export const eventSocket = new EventSocket();
