// The page's event socket, read off the main thread. The browser hands a socket's data to the
// thread that owns it, so on the main thread a flood of terminal output waits behind the
// terminal's own parsing and arrives slower than the terminal can take it; here it is received
// and decoded meanwhile. Events and call answers reach the page as one message per socket
// message (a batch when the core sent several together); terminal output as the received
// buffer itself, handed over (not copied) with the session id read from its head. The page's
// call frames go out through here.
import { readFrames, type SocketFrame } from "./frames";

export type ToWorker = { kind: "open"; url: string; protocols: string[] } | { kind: "send"; text: string };
export type FromWorker =
  | { kind: "open" }
  | SocketFrame
  | { kind: "batch"; frames: SocketFrame[] }
  | { kind: "close"; code: number; reason: string };

const post = (m: FromWorker, transfer: Transferable[] = []) =>
  (self as unknown as { postMessage(m: FromWorker, t: Transferable[]): void }).postMessage(m, transfer);
let socket: WebSocket | null = null;
// A large batch crosses in slices, each a task of its own on the page's side: the page reads
// and draws between them rather than after the whole batch.
const BATCH_SLICE = 256;

self.onmessage = (msg: MessageEvent<ToWorker>) => {
  const m = msg.data;
  if (m.kind === "send") {
    socket?.send(m.text);
    return;
  }
  if (socket) return;  // one socket per worker
  const ws = new WebSocket(m.url, m.protocols);
  ws.binaryType = "arraybuffer";
  socket = ws;
  ws.onopen = () => post({ kind: "open" });
  ws.onmessage = (e) => {
    const frames = readFrames(e.data as string | ArrayBuffer);
    if (frames.length > 1) for (let i = 0; i < frames.length; i += BATCH_SLICE) post({ kind: "batch", frames: frames.slice(i, i + BATCH_SLICE) });
    else if (frames.length === 1) post(frames[0], frames[0].kind === "output" ? [frames[0].buffer] : []);
  };
  ws.onclose = (e) => post({ kind: "close", code: e.code, reason: e.reason });
};
