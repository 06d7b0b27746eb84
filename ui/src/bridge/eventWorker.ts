// The page's event socket, read off the main thread. The browser hands a socket's data to the
// thread that owns it, so on the main thread a flood of terminal output waits behind the
// terminal's own parsing and arrives slower than the terminal can take it; here it is received
// and decoded meanwhile, and each event reaches the page as one message.
export type ToWorker = { kind: "open"; url: string; protocols: string[] };
export type FromWorker =
  | { kind: "open" }
  | { kind: "event"; frame: unknown }
  | { kind: "close"; code: number; reason: string };

const post = (m: FromWorker) => (self as unknown as { postMessage(m: FromWorker): void }).postMessage(m);
let socket: WebSocket | null = null;

self.onmessage = (msg: MessageEvent<ToWorker>) => {
  const m = msg.data;
  if (socket) return;  // one socket per worker
  const ws = new WebSocket(m.url, m.protocols);
  socket = ws;
  ws.onopen = () => post({ kind: "open" });
  ws.onmessage = (e) => {
    if (typeof e.data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(e.data);
    } catch {
      return;
    }
    post({ kind: "event", frame });
  };
  ws.onclose = (e) => post({ kind: "close", code: e.code, reason: e.reason });
};
