// One channel per session: it listens for the core's output and exit events, separates raw
// frames from text, lets an interceptor take the stream over, keeps recent output and hands
// text to its listeners. Everything page-side that writes into a session goes through here.
import { invokeCommand, invokeRaw, isDesktop, listenEvent } from "../../bridge/bridge";
import { RawFrameReader, type OutputPiece } from "./rawFrames";
import { RecentOutput } from "./recentOutput";

export interface ExitPayload {
  code: number | null;
  uptimeMs: number;
}

export type OutputInterceptor = (piece: OutputPiece) => string;
export type InputInterceptor = (text: string) => boolean;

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

const channels = new Map<string, SessionChannel>();
const outputInterceptors = new Map<string, OutputInterceptor>();
const inputInterceptors = new Map<string, InputInterceptor>();

function translate(ch: SessionChannel, text: string): string {
  const intercept = outputInterceptors.get(ch.id);
  if (!intercept && !ch.frames.worthSplitting(text)) return text;
  const pieces: OutputPiece[] = ch.frames.worthSplitting(text) ? ch.frames.split(text) : [text];
  let out = "";
  for (const p of pieces) {
    if (intercept) out += intercept(p);
    else out += typeof p === "string" ? p : ch.decode(p);
  }
  return out;
}

// Exported for tests: what one output event does to its channel.
export function deliverOutput(id: string, text: string): void {
  const ch = channelOf(id);
  ch.lastOutputAt = Date.now();
  const shown = translate(ch, typeof text === "string" ? text : "");
  if (!shown) return;
  ch.recent.push(shown);
  for (const l of [...ch.output]) l(shown);
}

export function deliverExit(id: string, payload: ExitPayload | null | undefined): void {
  const ch = channelOf(id);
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

export function setOutputInterceptor(id: string, fn: OutputInterceptor | null): void {
  if (fn) outputInterceptors.set(id, fn);
  else outputInterceptors.delete(id);
}

export function setInputInterceptor(id: string, fn: InputInterceptor | null): void {
  if (fn) inputInterceptors.set(id, fn);
  else inputInterceptors.delete(id);
}

export function pauseOutput(id: string, paused: boolean): void {
  if (!isDesktop()) return;
  invokeCommand("set_terminal_output_paused", { sessionId: id, paused }).catch(() => {});
}

// Each call is its own request, and requests may overtake each other; typed text must not.
// One send per session is in flight at a time, and what is typed meanwhile goes in the next.
interface InputQueue {
  text: string;
  waiters: { resolve: () => void; reject: (e: unknown) => void }[];
  busy: boolean;
}
const inputQueues = new Map<string, InputQueue>();

async function pumpInput(id: string, q: InputQueue): Promise<void> {
  q.busy = true;
  while (q.text) {
    const data = q.text;
    const waiters = q.waiters;
    q.text = "";
    q.waiters = [];
    try {
      await invokeCommand<void>("send_terminal_input", { sessionId: id, data });
      waiters.forEach((w) => w.resolve());
    } catch (e) {
      waiters.forEach((w) => w.reject(e));
    }
  }
  q.busy = false;
  if (inputQueues.get(id) === q) inputQueues.delete(id);
}

export function sendTextDirect(id: string, data: string): Promise<void> {
  if (!isDesktop() || data === "") return Promise.resolve();
  let q = inputQueues.get(id);
  if (!q) {
    q = { text: "", waiters: [], busy: false };
    inputQueues.set(id, q);
  }
  q.text += data;
  const done = new Promise<void>((resolve, reject) => q.waiters.push({ resolve, reject }));
  if (!q.busy) void pumpInput(id, q);
  return done;
}

export function sendInput(id: string, text: string): Promise<void> {
  const intercept = inputInterceptors.get(id);
  if (intercept?.(text)) return Promise.resolve();
  return sendTextDirect(id, text);
}

export function sendBytes(id: string, bytes: Uint8Array): Promise<void> {
  if (!isDesktop() || bytes.length === 0) return Promise.resolve();
  return invokeRaw<void>("send_terminal_binary", bytes, { headers: { "x-session-id": id } });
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
