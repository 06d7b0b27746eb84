// A ZMODEM transfer driven by zmodem.js over a built-in SSH session's raw output: the user
// picks files to send or a folder to save into, the engine talks to rz or sz, and bytes for
// the server go out in order, each slice after the previous one was acknowledged. The engine
// is slower than a loopback server: the server's bytes wait in a queue fed to it a slice of
// time at a time, and the session's output is paused while the queue is long, so typing (a
// Ctrl-C) and the file writes keep their turns.
import Zmodem, { type Detection, type Offer, type Session } from "zmodem.js";
import { invokeCommand } from "../../../bridge/bridge";
import { pauseOutput, sendBytes, sendTextDirect } from "../../output/channel";
import { FlowControl } from "../../output/flowControl";
import type { OutputPiece } from "../../output/rawFrames";
import { yieldTurn } from "../../../vault/model/argon2";
import { writeNotice, writeToTerminal } from "../../widget/registry";
import {
  BROWSER_DOWNLOADS,
  NOT_BUILTIN_NOTICE,
  NOT_BUILTIN_REASON,
  SEND_SLICE,
  SERVER_STOPPED,
  STALLED,
  ZMODEM_BUFFER_LIMIT,
  ZMODEM_STALL_CHECK_MS,
  ZMODEM_STALL_MS,
  couldNotSave,
  serverSkipped,
  type Direction,
  type Stage,
  type TerminalTransfer,
} from "../model/transfer";
import { askPick, finishRecord, startRecord, updateRecord, type Pick } from "./records";
import { errorText, openSaveSink, type SaveSink } from "./saveSink";
import { CTRL_C, throttled, type RunningTransfer } from "./session";

// The sender said it has no more files (ZFIN) and only the closing "OO" was still to come.
const finishedSending = (session: Session) => session.type === "receive" && (session as unknown as { _got_ZFIN?: boolean })._got_ZFIN === true;

const DRAIN_QUIET_MS = 400;
const CANCEL_SEQUENCE = [...Array<number>(8).fill(0x18), ...Array<number>(10).fill(0x08)];
// How long the engine is fed before the page's other work gets a turn.
const FEED_SLICE_MS = 50;
// Received bytes not yet on disk beyond which the engine waits for the writes.
const UNWRITTEN_LIMIT = 8 * 1_048_576;

const bytesOf = (piece: OutputPiece) => (typeof piece === "string" ? new TextEncoder().encode(piece) : piece);

class ZmodemTransfer implements RunningTransfer {
  readonly ended: Promise<void>;
  private finish!: () => void;
  private record: TerminalTransfer;
  private sentry: InstanceType<typeof Zmodem.Sentry>;
  private detection: Detection | null = null;
  private session: Session | null = null;
  private choosing = true;
  private held: Uint8Array[] = [];
  private heldBytes = 0;
  private over = false;
  private sinks = new Set<SaveSink>();
  private files: Promise<unknown>[] = [];
  private lastActivity = Date.now();
  private stallTimer: ReturnType<typeof setInterval> | null = null;
  private draining: ReturnType<typeof setInterval> | null = null;
  // What the user typed while the rest of a broken-off transfer was dropped.
  private typedMeanwhile = "";
  private outgoing: number[][] = [];
  private sendChain: Promise<void> = Promise.resolve();
  private bytes = 0;
  private progress = throttled(() => updateRecord(this.record, { bytes: this.bytes }));
  private queue: { bytes: Uint8Array; done: () => void }[] = [];
  private feeding = false;
  private flow: FlowControl;
  private unwritten = 0;
  private lastWrite: Promise<void> = Promise.resolve();

  constructor(
    private readonly sessionId: string,
    direction: Direction,
    header: string,
  ) {
    this.ended = new Promise((r) => (this.finish = r));
    this.flow = new FlowControl((paused) => pauseOutput(sessionId, paused));
    this.record = startRecord({ sessionId, protocol: "zmodem", direction, stage: "choose" }, () => this.cancel());
    let feedingHeader = true;
    this.sentry = new Zmodem.Sentry({
      to_terminal: (octets) => {
        if (!feedingHeader && octets.length > 0) writeToTerminal(sessionId, Uint8Array.from(octets));
      },
      sender: (octets) => this.queueSend(octets),
      on_detect: (d) => (this.detection = d),
      on_retract: () => (this.detection = null),
    });
    this.sentry.consume(new TextEncoder().encode(header));
    feedingHeader = false;
    void this.run().catch((e) => this.end("failed", errorText(e)));
  }

  // The engine hands over small pieces; those of one turn of the event loop go out as one send.
  private queueSend(octets: number[]): void {
    if (this.outgoing.push(octets) > 1) return;
    queueMicrotask(() => {
      const parts = this.outgoing;
      this.outgoing = [];
      const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) {
        all.set(p, at);
        at += p.length;
      }
      this.sendChain = this.sendChain.then(() => sendBytes(this.sessionId, all));
      this.sendChain.catch((e) => this.end("failed", errorText(e)));
    });
  }

  private async sent(): Promise<void> {
    await Promise.resolve();
    await this.sendChain;
  }

  private async run(): Promise<void> {
    const raw = await invokeCommand<boolean>("set_terminal_raw_output", { sessionId: this.sessionId, raw: true }).catch(() => false);
    if (this.over) return;
    if (!raw) {
      this.detection?.deny();
      writeNotice(this.sessionId, NOT_BUILTIN_NOTICE, "error");
      return this.end("failed", NOT_BUILTIN_REASON);
    }
    const pick = await askPick(this.sessionId);
    if (this.over) return;
    if (!pick) return this.cancel();
    // What came while the user chose: the server's repeated greetings keep the request alive,
    // anything else means it gave up.
    this.choosing = false;
    for (const piece of this.held.splice(0)) this.sentry.consume(piece);
    this.heldBytes = 0;
    if (!this.detection?.is_valid()) return this.end("failed", SERVER_STOPPED);
    const session = this.detection.confirm();
    this.session = session;
    updateRecord(this.record, { stage: "running" });
    session.on("session_end", () => void this.sessionEnded(session));
    this.lastActivity = Date.now();
    this.stallTimer = setInterval(() => {
      if (Date.now() - this.lastActivity > ZMODEM_STALL_MS) this.fail(STALLED);
    }, ZMODEM_STALL_CHECK_MS);
    if (session.type === "receive") return this.receive(session, pick);
    return this.send(session, pick);
  }

  private receive(session: Session, pick: Pick): void {
    const folder = "folder" in pick ? pick.folder : BROWSER_DOWNLOADS;
    const saveDir = folder === BROWSER_DOWNLOADS ? undefined : folder;
    if (saveDir) updateRecord(this.record, { saveDir });
    session.on("offer", (offer) => {
      const file = this.receiveFile(offer, saveDir).catch((e) => this.fail(errorText(e)));
      this.files.push(file);
    });
    session.start();
  }

  private async receiveFile(offer: Offer, saveDir: string | undefined): Promise<void> {
    const details = offer.get_details();
    this.bytes = 0;
    updateRecord(this.record, { fileName: details.name, total: details.size, bytes: 0 });
    let sink: SaveSink | null = null;
    try {
      sink = await openSaveSink(this.sessionId, saveDir, details.name);
    } catch (e) {
      writeNotice(this.sessionId, couldNotSave(details.name, errorText(e)), "error");
    }
    if (!sink || this.over) {
      if (sink) await sink.discard();
      if (!this.over) offer.skip();
      return;
    }
    const open = sink;
    this.sinks.add(open);
    let written: Promise<void> = Promise.resolve();
    await offer.accept({
      on_input: (payload) => {
        this.bytes += payload.length;
        this.progress.poke();
        const size = payload.length;
        this.unwritten += size;
        written = open.write(Uint8Array.from(payload));
        this.lastWrite = written.then(
          () => void (this.unwritten -= size),
          () => void (this.unwritten -= size),
        );
      },
    });
    await written;
    this.progress.flush();
    const mtime = details.mtime ? Math.floor(details.mtime.getTime() / 1000) : null;
    await open.close(mtime);
    this.sinks.delete(open);
    updateRecord(this.record, (now) => ({ filesDone: now.filesDone + 1 }));
  }

  private async send(session: Session, pick: Pick): Promise<void> {
    const files = "files" in pick ? pick.files : [];
    let left = files.reduce((n, f) => n + f.size, 0);
    updateRecord(this.record, { fileCount: files.length, total: left });
    for (let i = 0; i < files.length && !this.over; i++) {
      const file = files[i];
      updateRecord(this.record, { fileName: file.name });
      const xfer = await session.send_offer({
        name: file.name,
        size: file.size,
        mtime: Math.floor(file.lastModified / 1000),
        files_remaining: files.length - i,
        bytes_remaining: left,
      });
      left -= file.size;
      if (!xfer) {
        writeNotice(this.sessionId, serverSkipped(file.name));
        continue;
      }
      for (let at = 0; at < file.size && !this.over; at += SEND_SLICE) {
        xfer.send(new Uint8Array(await file.slice(at, at + SEND_SLICE).arrayBuffer()));
        await this.sent();
        this.lastActivity = Date.now();
        this.bytes += Math.min(SEND_SLICE, file.size - at);
        this.progress.poke();
      }
      if (this.over) return;
      await xfer.end();
      this.progress.flush();
      updateRecord(this.record, (now) => ({ filesDone: now.filesDone + 1 }));
    }
    if (!this.over) await session.close();
  }

  // An aborted session writes nothing more; a finished one ends once every file is on disk.
  private async sessionEnded(session: Session): Promise<void> {
    if (session.aborted()) return this.end("cancelled");
    await Promise.allSettled(this.files);
    this.end("done");
  }

  output(piece: OutputPiece): OutputPiece {
    if (this.draining) {
      this.lastActivity = Date.now();
      return "";
    }
    if (this.over) return piece;
    const bytes = bytesOf(piece);
    if (this.choosing) {
      if (this.heldBytes + bytes.length <= ZMODEM_BUFFER_LIMIT) {
        this.held.push(bytes);
        this.heldBytes += bytes.length;
      }
      return "";
    }
    this.lastActivity = Date.now();
    this.flow.write(bytes, (b, done) => {
      this.queue.push({ bytes: b, done });
      if (!this.feeding) void this.feed();
    });
    return "";
  }

  // Feeds the queue to the engine a slice at a time, waiting for the disk when it is far behind.
  private async feed(): Promise<void> {
    this.feeding = true;
    try {
      while (this.queue.length > 0 && !this.over) {
        const until = performance.now() + FEED_SLICE_MS;
        while (this.queue.length > 0 && !this.over && performance.now() < until) {
          const { bytes, done } = this.queue.shift()!;
          this.consume(bytes);
          done();
        }
        this.lastActivity = Date.now();
        while (this.unwritten > UNWRITTEN_LIMIT && !this.over) await this.lastWrite;
        await yieldTurn();
      }
    } finally {
      this.feeding = false;
    }
  }

  private consume(bytes: Uint8Array): void {
    try {
      this.sentry.consume(bytes);
    } catch (e) {
      // lrzsz's sz may leave without the closing "OO" once the last file is through: that
      // is an ending, and what came is the shell's again.
      if (this.session && finishedSending(this.session)) {
        void this.sessionEnded(this.session);
        writeToTerminal(this.sessionId, bytes);
        return;
      }
      this.fail(errorText(e));
    }
  }

  input(text: string): boolean {
    // Typed while the rest is dropped, it goes out once the output is the shell's again: its
    // echo would be dropped and would keep the output from going quiet. A Ctrl-C goes at once.
    if (this.draining) {
      this.typedMeanwhile += text;
      if (text.includes(CTRL_C)) this.release();
      return true;
    }
    if (this.over) return false;
    if (text.includes(CTRL_C)) this.cancel();
    return true;
  }

  cancel(): void {
    this.stop("cancelled");
  }

  private fail(error: string): void {
    this.stop("failed", error);
  }

  // Ends first, so that the session's own end (which aborting reports at once) finds it over.
  private stop(stage: Stage, error?: string): void {
    if (this.over) return;
    const session = this.session;
    const detection = this.detection;
    this.end(stage, error);
    if (!session) return detection?.deny();
    if (session.has_ended()) return;
    // The engine's own abort sends five CANs; lrzsz's sz may take the first for a reply to its
    // data and then never sees five, so the protocol's whole cancel sequence goes instead.
    session.set_sender(() => {});
    try {
      session.abort();
    } catch {
      /* already gone */
    }
    this.queueSend(CANCEL_SEQUENCE);
  }

  private end(stage: Stage, error?: string): void {
    if (this.over) return;
    this.over = true;
    if (this.stallTimer) clearInterval(this.stallTimer);
    // Bytes still queued for the engine: the shell's once the transfer is through, dropped
    // with the rest of a transfer broken off.
    const queued = this.queue.splice(0);
    for (const q of queued) {
      if (stage === "done") this.consume(q.bytes);
      q.done();
    }
    this.flow.dispose();
    for (const sink of this.sinks) void sink.discard().catch(() => {});
    this.sinks.clear();
    this.progress.flush();
    finishRecord(this.record, stage, error);
    // A transfer broken off while the server was sending leaves its bytes on the way: they
    // are dropped until the output goes quiet, rather than drawn as text.
    if (stage === "done" || !this.session) return this.release();
    this.lastActivity = Date.now();
    this.draining = setInterval(() => {
      if (Date.now() - this.lastActivity > DRAIN_QUIET_MS) this.release();
    }, DRAIN_QUIET_MS / 4);
  }

  private release(): void {
    if (this.draining) clearInterval(this.draining);
    this.draining = null;
    void invokeCommand("set_terminal_raw_output", { sessionId: this.sessionId, raw: false }).catch(() => {});
    const typed = this.typedMeanwhile;
    this.typedMeanwhile = "";
    if (typed) void sendTextDirect(this.sessionId, typed).catch(() => {});
    this.finish();
  }
}

export function startZmodem(sessionId: string, direction: Direction, header: string): RunningTransfer {
  return new ZmodemTransfer(sessionId, direction, header);
}
