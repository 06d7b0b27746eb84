// A ZMODEM transfer driven by zmodem.js over a built-in SSH session's raw output: the user
// picks files to send or a folder to save into, the engine talks to rz or sz, and bytes for
// the server go out in order, each slice after the previous one was acknowledged.
import Zmodem, { type Detection, type Offer, type Session } from "zmodem.js";
import { invokeCommand } from "../../../bridge/bridge";
import { sendBytes } from "../../output/channel";
import type { OutputPiece } from "../../output/rawFrames";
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
  private outgoing: number[][] = [];
  private sendChain: Promise<void> = Promise.resolve();
  private bytes = 0;
  private progress = throttled(() => updateRecord(this.record, { bytes: this.bytes }));

  constructor(
    private readonly sessionId: string,
    direction: Direction,
    header: string,
  ) {
    this.ended = new Promise((r) => (this.finish = r));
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
        written = open.write(Uint8Array.from(payload));
        written.catch(() => {});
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
    try {
      this.sentry.consume(bytes);
    } catch (e) {
      // lrzsz's sz may leave without the closing "OO" once the last file is through: that
      // is an ending, and what came is the shell's again.
      if (this.session && finishedSending(this.session)) {
        void this.sessionEnded(this.session);
        return piece;
      }
      this.fail(errorText(e));
    }
    return "";
  }

  input(text: string): boolean {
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
    try {
      session.abort();
    } catch {
      /* already gone */
    }
  }

  private end(stage: Stage, error?: string): void {
    if (this.over) return;
    this.over = true;
    if (this.stallTimer) clearInterval(this.stallTimer);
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
    this.finish();
  }
}

export function startZmodem(sessionId: string, direction: Direction, header: string): RunningTransfer {
  return new ZmodemTransfer(sessionId, direction, header);
}
