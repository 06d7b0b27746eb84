// The one face of a session's terminal towards the core: starting it, writing text and bytes,
// sizing, pausing and closing it, and the session's output and exit. It listens for the core's
// output and exit events, separates raw frames from text, lets ordered chains of interceptors
// take the stream over, keeps recent output and hands text to its listeners. Nothing else in
// the page calls the core for a session's terminal.
import { invokeCommand, invokeRaw, isDesktop, listenEvent } from "../../bridge/bridge";
import { RawFrameReader, type OutputPiece } from "./rawFrames";
import { RecentOutput } from "./recentOutput";

export interface ExitPayload {
  code: number | null;
  uptimeMs: number;
}

// Each takes a piece of output (text, or bytes of a raw frame) and hands on what the next one,
// and finally the listeners, receive; bytes left at the end are decoded as UTF-8.
export type OutputInterceptor = (piece: OutputPiece) => OutputPiece;
// Each is offered typed text in turn; one that answers true has consumed it.
export type InputInterceptor = (text: string) => boolean;

export type StartCommand = "create_ssh_session" | "create_serial_session" | "create_telnet_session";

export interface TerminalSize {
  cols: number;
  rows: number;
}

const DEFAULT_RECENT_COUNT = 4_000;
const QUIET_LIMIT_MS = 20_000;
const QUIET_TIME_MS = 600;
const QUIET_POLL_MS = 100;

class SessionChannel {
  readonly output = new Set<(text: string) => void>();
  readonly exit = new Set<(payload: ExitPayload) => void>();
  readonly recent = new RecentOutput();
  readonly frames = new RawFrameReader();
  lastOutputAt = 0;
  unlisten: (() => void)[] = [];
  ready: Promise<void> = Promise.resolve();
  private decoder: TextDecoder | null = null;

  constructor(readonly id: string) {}

  decode(bytes: Uint8Array): string {
    this.decoder ??= new TextDecoder("utf-8");
    return this.decoder.decode(bytes, { stream: true });
  }
}

// What the page knows of a session's terminal in the core: whether a shell is there to take
// input and sizes (from an answered start or its first output until its exit or close), the
// number of the latest start, and the size the view last fitted.
interface Terminal {
  running: boolean;
  start: number;
  size: TerminalSize | null;
}

const channels = new Map<string, SessionChannel>();
const terminals = new Map<string, Terminal>();
const outputChains = new Map<string, OutputInterceptor[]>();
const inputChains = new Map<string, InputInterceptor[]>();

function terminalOf(id: string): Terminal {
  let t = terminals.get(id);
  if (!t) {
    t = { running: false, start: 0, size: null };
    terminals.set(id, t);
  }
  return t;
}

function addTo<T>(chains: Map<string, T[]>, id: string, fn: T): () => void {
  const list = [...(chains.get(id) ?? []), fn];
  chains.set(id, list);
  return () => {
    const now = (chains.get(id) ?? []).filter((f) => f !== fn);
    if (now.length > 0) chains.set(id, now);
    else chains.delete(id);
  };
}

function translate(ch: SessionChannel, text: string): string {
  const chain = outputChains.get(ch.id);
  const split = ch.frames.worthSplitting(text);
  if (!chain && !split) return text;
  const pieces: OutputPiece[] = split ? ch.frames.split(text) : [text];
  let out = "";
  for (const p of pieces) {
    let piece = p;
    for (const fn of chain ?? []) piece = fn(piece);
    out += typeof piece === "string" ? piece : ch.decode(piece);
  }
  return out;
}

// Exported for tests: what one output event does to its channel.
export function deliverOutput(id: string, text: string): void {
  const ch = channelOf(id);
  ch.lastOutputAt = Date.now();
  // Output proves the shell is there, even before its start has answered.
  terminalOf(id).running = true;
  const shown = translate(ch, typeof text === "string" ? text : "");
  if (!shown) return;
  ch.recent.push(shown);
  for (const l of [...ch.output]) l(shown);
}

export function deliverExit(id: string, payload: ExitPayload | null | undefined): void {
  const ch = channelOf(id);
  terminalOf(id).running = false;
  const p: ExitPayload = payload ?? { code: null, uptimeMs: 0 };
  for (const l of [...ch.exit]) l(p);
}

function channelOf(id: string): SessionChannel {
  let ch = channels.get(id);
  if (ch) return ch;
  const fresh = new SessionChannel(id);
  ch = fresh;
  channels.set(id, fresh);
  if (isDesktop()) {
    fresh.ready = Promise.all([
      listenEvent<string>("pty-output-" + id, (t) => deliverOutput(id, t)),
      listenEvent<ExitPayload | null>("pty-exit-" + id, (p) => deliverExit(id, p)),
    ]).then((offs) => {
      // A channel dropped or replaced while registering must not keep its listeners.
      if (channels.get(id) !== fresh) offs.forEach((off) => off());
      else fresh.unlisten = offs;
    });
  }
  return fresh;
}

export function channelReady(id: string): Promise<void> {
  return channelOf(id).ready;
}

export function addOutputListener(id: string, fn: (text: string) => void): () => void {
  const ch = channelOf(id);
  ch.output.add(fn);
  return () => ch.output.delete(fn);
}

export function addExitListener(id: string, fn: (payload: ExitPayload) => void): () => void {
  const ch = channelOf(id);
  ch.exit.add(fn);
  return () => ch.exit.delete(fn);
}

export function recentOutput(id: string, count = DEFAULT_RECENT_COUNT): string {
  return channels.get(id)?.recent.read(count) ?? "";
}

export function dropChannel(id: string): void {
  const ch = channels.get(id);
  if (!ch) return;
  channels.delete(id);
  ch.unlisten.forEach((off) => off());
  ch.unlisten = [];
}

// Interceptors run in the order they were added; each answer removes only its own.
export function addOutputInterceptor(id: string, fn: OutputInterceptor): () => void {
  return addTo(outputChains, id, fn);
}

export function addInputInterceptor(id: string, fn: InputInterceptor): () => void {
  return addTo(inputChains, id, fn);
}

export function isRunning(id: string): boolean {
  return terminals.get(id)?.running ?? false;
}

// Starts the session's terminal in the core with the size the view fitted last (none before
// the widget has been fitted), then sends the size again, since it may have changed meanwhile.
// Until the start answers (or output arrives) sizes are only remembered.
export async function startTerminal<T>(id: string, command: StartCommand, args: Record<string, unknown>): Promise<T> {
  const t = terminalOf(id);
  const start = ++t.start;
  t.running = false;
  const sized = command === "create_serial_session" ? args : { ...args, cols: t.size?.cols ?? null, rows: t.size?.rows ?? null };
  const answer = await invokeCommand<T>(command, { ...sized, sessionId: id });
  // Closed while it started: what registered after the close must not run on unseen.
  if (!terminals.has(id) && isDesktop()) invokeCommand("close_terminal_session", { sessionId: id }).catch(() => {});
  if (terminals.get(id) === t && t.start === start) {
    t.running = true;
    if (t.size) sendSize(id, t.size);
  }
  return answer;
}

function sendSize(id: string, size: TerminalSize): void {
  if (isDesktop()) invokeCommand("resize_pty", { sessionId: id, cols: size.cols, rows: size.rows }).catch(() => {});
}

// The view's fitted size: sent to a running terminal, remembered for the next start otherwise.
export function resizeTerminal(id: string, cols: number, rows: number): void {
  const t = terminalOf(id);
  t.size = { cols, rows };
  if (t.running) sendSize(id, t.size);
}

export function setTerminalEncoding(id: string, encoding: string): Promise<void> {
  return invokeCommand<void>("set_terminal_encoding", { sessionId: id, encoding });
}

// Ends the session's terminal in the core (errors ignored) and forgets everything about it.
export function closeTerminal(id: string): void {
  terminals.delete(id);
  outputChains.delete(id);
  inputChains.delete(id);
  inputQueues.delete(id);
  if (isDesktop()) invokeCommand("close_terminal_session", { sessionId: id }).catch(() => {});
  dropChannel(id);
}

// A pause and the resume right after it must reach the core in that order, or the output
// stays held for the whole lease: one change per session is on its way at a time, and only
// the latest wish goes after it.
const pauseSends = new Map<string, { want: boolean | null }>();

export function pauseOutput(id: string, paused: boolean): void {
  if (!isDesktop()) return;
  const busy = pauseSends.get(id);
  if (busy) {
    busy.want = paused;
    return;
  }
  const s = { want: paused as boolean | null };
  pauseSends.set(id, s);
  void (async () => {
    for (let p = s.want; p !== null; p = s.want) {
      s.want = null;
      await invokeCommand("set_terminal_output_paused", { sessionId: id, paused: p }).catch(() => {});
    }
    pauseSends.delete(id);
  })();
}

// Typed text and raw bytes go by different ways (the event socket, HTTP) and must not overtake
// each other. One send per session is in flight at a time; text typed meanwhile joins the
// text waiting after it, bytes wait their turn.
interface InputSend {
  text?: string;
  bytes?: Uint8Array;
  waiters: { resolve: () => void; reject: (e: unknown) => void }[];
}
interface InputQueue {
  sends: InputSend[];
  busy: boolean;
}
const inputQueues = new Map<string, InputQueue>();

async function pumpInput(id: string, q: InputQueue): Promise<void> {
  q.busy = true;
  for (let s = q.sends.shift(); s; s = q.sends.shift()) {
    try {
      if (s.bytes) await invokeRaw<void>("send_terminal_binary", s.bytes, { headers: { "x-session-id": id } });
      else await invokeCommand<void>("send_terminal_input", { sessionId: id, data: s.text });
      s.waiters.forEach((w) => w.resolve());
    } catch (e) {
      s.waiters.forEach((w) => w.reject(e));
    }
  }
  q.busy = false;
  if (inputQueues.get(id) === q) inputQueues.delete(id);
}

function queueInput(id: string, text?: string, bytes?: Uint8Array): Promise<void> {
  let q = inputQueues.get(id);
  if (!q) {
    q = { sends: [], busy: false };
    inputQueues.set(id, q);
  }
  const last = q.sends[q.sends.length - 1];
  let send: InputSend;
  if (text !== undefined && last?.text !== undefined) {
    send = last;
    last.text += text;
  } else {
    send = { text, bytes, waiters: [] };
    q.sends.push(send);
  }
  const done = new Promise<void>((resolve, reject) => send.waiters.push({ resolve, reject }));
  if (!q.busy) void pumpInput(id, q);
  return done;
}

export const NOT_RUNNING = "Session is not running";

// Input for a session without a running shell (not started yet, ended, closed) fails as the
// core would fail it: nothing there takes it, and a caller that runs a command must say so.
function notRunning(): Promise<void> {
  return Promise.reject(new Error(NOT_RUNNING));
}

export function sendTextDirect(id: string, data: string): Promise<void> {
  if (!isDesktop() || data === "") return Promise.resolve();
  if (!isRunning(id)) return notRunning();
  return queueInput(id, data);
}

export function sendInput(id: string, text: string): Promise<void> {
  for (const fn of inputChains.get(id) ?? []) if (fn(text)) return Promise.resolve();
  return sendTextDirect(id, text);
}

export function sendBytes(id: string, bytes: Uint8Array): Promise<void> {
  if (!isDesktop() || bytes.length === 0) return Promise.resolve();
  if (!isRunning(id)) return notRunning();
  return queueInput(id, undefined, bytes);
}

export function sendLine(id: string, text: string): Promise<void> {
  return sendInput(id, text + "\r");
}

export function waitForQuiet(id: string, limitMs = QUIET_LIMIT_MS, quietMs = QUIET_TIME_MS): Promise<boolean> {
  const ch = channelOf(id);
  const start = Date.now();
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      const now = Date.now();
      if (ch.lastOutputAt !== 0 && now - ch.lastOutputAt >= quietMs) {
        clearInterval(timer);
        resolve(true);
      } else if (now - start >= limitMs) {
        clearInterval(timer);
        resolve(false);
      }
    }, QUIET_POLL_MS);
  });
}
