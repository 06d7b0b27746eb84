// A trzsz transfer (trz, trz -d, tsz on the server) through the trzsz library's filter. The
// library picks files and folders with the browser's file-system access functions; while the
// transfer runs they are replaced by the page's own, which ask in the transfer panel, save
// through the core and read the chosen files.
import { TrzszFilter } from "trzsz";
import { invokeCommand } from "../../../bridge/bridge";
import { sendBytes, sendTextDirect } from "../../output/channel";
import type { OutputPiece } from "../../output/rawFrames";
import { terminalSize, writeToTerminal } from "../../widget/registry";
import { folderOf } from "../../../files/view/model/entries";
import { BROWSER_DOWNLOADS, TRZSZ_IDLE_MS, TRZSZ_QUIET_MS, TRZSZ_TICK_MS, USER_ABORTED, type Stage, type TerminalTransfer } from "../model/transfer";
import { answerPick, askPick, finishRecord, pickWaiting, removeRecord, startRecord, transferOf, updateRecord, type Pick } from "./records";
import { openSaveSink, type SaveSink } from "./saveSink";
import { CTRL_C, throttled, type RunningTransfer } from "./session";

type Mode = "R" | "D" | "S";

const aborted = () => new DOMException(USER_ABORTED, "AbortError");

interface Entry {
  name: string;
  kind: "file" | "directory";
}

// A chosen file whose reading reports the bytes read.
function reading(file: File, onBytes: (n: number) => void) {
  return {
    name: file.name,
    size: file.size,
    lastModified: file.lastModified,
    slice: (start?: number, end?: number) => {
      const part = file.slice(start, end);
      return {
        arrayBuffer: async () => {
          const buf = await part.arrayBuffer();
          onBytes(buf.byteLength);
          return buf;
        },
      };
    },
  };
}

// The files of a folder chosen to send, as a tree of handles built from their relative paths.
class ReadDir implements Entry {
  readonly kind = "directory";
  readonly dirs = new Map<string, ReadDir>();
  readonly files = new Map<string, File>();
  constructor(
    readonly name: string,
    private readonly read: (f: File) => unknown,
  ) {}

  static of(files: File[], read: (f: File) => unknown): ReadDir {
    const first = (files[0]?.webkitRelativePath ?? "").split("/");
    const root = new ReadDir(first.length > 1 ? first[0] : "folder", read);
    for (const f of files) {
      const parts = (f.webkitRelativePath || f.name).split("/");
      if (parts.length > 1) parts.shift();
      let dir: ReadDir = root;
      for (const p of parts.slice(0, -1)) {
        let next = dir.dirs.get(p);
        if (!next) dir.dirs.set(p, (next = new ReadDir(p, read)));
        dir = next;
      }
      dir.files.set(parts[parts.length - 1], f);
    }
    return root;
  }

  async *values(): AsyncGenerator<Entry> {
    for (const name of this.dirs.keys()) yield { name, kind: "directory" };
    for (const name of this.files.keys()) yield { name, kind: "file" };
  }
  async getDirectoryHandle(name: string) {
    const d = this.dirs.get(name);
    if (!d) throw new DOMException(name, "NotFoundError");
    return d;
  }
  async getFileHandle(name: string) {
    const f = this.files.get(name);
    if (!f) throw new DOMException(name, "NotFoundError");
    return { kind: "file", name, getFile: async () => this.read(f) };
  }
}

// A local folder that receives files: its entries listed by the core, its files saves of the
// core, its sub-folders made by the core.
class SaveDir implements Entry {
  readonly kind = "directory";
  constructor(
    readonly path: string,
    readonly name: string,
    private readonly transfer: TrzszTransfer,
  ) {}

  async *values(): AsyncGenerator<Entry> {
    if (this.path === BROWSER_DOWNLOADS) return;
    const listing = folderOf(await invokeCommand<Record<string, unknown>>("local_list_directory", { dirPath: this.path }));
    for (const e of listing.items) yield { name: e.name, kind: e.isDirectory ? "directory" : "file" };
  }
  async getDirectoryHandle(name: string) {
    const made = await invokeCommand<string>("term_save_mkdir", { dir: this.path, name });
    return new SaveDir(made, name, this.transfer);
  }
  async getFileHandle(name: string) {
    return { kind: "file", name, createWritable: () => this.transfer.writable(this.path, name) };
  }
}

class TrzszTransfer implements RunningTransfer {
  readonly ended: Promise<void>;
  private finish!: () => void;
  private record: TerminalTransfer;
  private filter: TrzszFilter;
  private over = false;
  private moved = false;
  private lastOutput = Date.now();
  private readonly started = Date.now();
  private timer: ReturnType<typeof setInterval>;
  private sinks = new Set<SaveSink>();
  private restore: () => void;
  private bytes = 0;
  private progress = throttled(() => updateRecord(this.record, { bytes: this.bytes }));

  constructor(
    private readonly sessionId: string,
    mode: Mode,
  ) {
    this.ended = new Promise((r) => (this.finish = r));
    this.record = startRecord(
      { sessionId, protocol: "trzsz", direction: mode === "S" ? "receive" : "send", folder: mode === "D", stage: "running" },
      () => this.cancel(),
    );
    this.filter = new TrzszFilter({
      writeToTerminal: (out) => {
        if (typeof out === "string") writeToTerminal(sessionId, out);
        else if (out instanceof Blob) void out.arrayBuffer().then((b) => writeToTerminal(sessionId, new Uint8Array(b)));
        else writeToTerminal(sessionId, new Uint8Array(out));
      },
      sendToServer: (input) => void (typeof input === "string" ? sendTextDirect(sessionId, input) : sendBytes(sessionId, input)).catch(() => {}),
      terminalColumns: terminalSize(sessionId)?.cols ?? 80,
      isWindowsShell: false,
    });
    this.restore = this.replacePickers();
    this.timer = setInterval(() => this.tick(), TRZSZ_TICK_MS);
  }

  private replacePickers(): () => void {
    const w = window as unknown as Record<string, unknown>;
    const saved = { open: w.showOpenFilePicker, dir: w.showDirectoryPicker };
    w.showOpenFilePicker = async () => {
      const pick = await this.pick();
      if (!pick || !("files" in pick) || pick.files.length === 0) throw aborted();
      this.startSending(pick.files);
      return pick.files.map((f) => ({ kind: "file", name: f.name, getFile: async () => this.readable(f) }));
    };
    w.showDirectoryPicker = async (options?: { mode?: string }) => {
      const pick = await this.pick();
      if (options?.mode === "readwrite") {
        if (!pick || !("folder" in pick)) throw aborted();
        if (pick.folder !== BROWSER_DOWNLOADS) updateRecord(this.record, { saveDir: pick.folder });
        return new SaveDir(pick.folder, pick.folder.split("/").pop() || pick.folder, this);
      }
      if (!pick || !("files" in pick) || pick.files.length === 0) throw aborted();
      this.startSending(pick.files);
      return ReadDir.of(pick.files, (f) => this.readable(f));
    };
    return () => {
      w.showOpenFilePicker = saved.open;
      w.showDirectoryPicker = saved.dir;
    };
  }

  // A pick answered with nothing leaves the record cancelled, to be dropped without a trace.
  private async pick(): Promise<Pick | null> {
    updateRecord(this.record, { stage: "choose" });
    const pick = await askPick(this.sessionId);
    updateRecord(this.record, { stage: pick ? "running" : "cancelled" });
    return pick;
  }

  private startSending(files: File[]): void {
    updateRecord(this.record, { fileCount: files.length, total: files.reduce((n, f) => n + f.size, 0) });
  }

  private readable(f: File) {
    updateRecord(this.record, { fileName: f.name });
    let read = 0;
    return reading(f, (n) => {
      this.bytes += n;
      read += n;
      this.progress.poke();
      if (read >= f.size) {
        this.progress.flush();
        updateRecord(this.record, (now) => ({ filesDone: now.filesDone + 1 }));
      }
    });
  }

  async writable(dir: string, name: string) {
    const saveDir = transferOf(this.sessionId)?.saveDir;
    const sink = await openSaveSink(this.sessionId, saveDir ? dir : undefined, name);
    if (!sink) throw new Error("The file name " + JSON.stringify(name) + " can't be used");
    this.sinks.add(sink);
    this.bytes = 0;
    updateRecord(this.record, { fileName: sink.name, bytes: 0 });
    return {
      write: (data: Uint8Array) => {
        this.bytes += data.length;
        this.progress.poke();
        return sink.write(data);
      },
      close: async () => {
        await sink.close(null);
        this.sinks.delete(sink);
        this.progress.flush();
        updateRecord(this.record, (now) => ({ filesDone: now.filesDone + 1 }));
      },
    };
  }

  private tick(): void {
    const now = Date.now();
    if (this.filter.isTransferringFiles() && !pickWaiting(this.sessionId)) this.moved = true;
    else if (this.filter.isTransferringFiles()) return;
    else if (this.moved && now - this.lastOutput > TRZSZ_QUIET_MS) this.end(transferOf(this.sessionId)?.stage === "cancelled" ? "cancelled" : "done");
    else if (!this.moved && !pickWaiting(this.sessionId) && now - this.started > TRZSZ_IDLE_MS) this.end("cancelled");
  }

  output(piece: OutputPiece): OutputPiece {
    this.lastOutput = Date.now();
    this.filter.processServerOutput(piece);
    return "";
  }

  input(text: string): boolean {
    const busy = pickWaiting(this.sessionId) || this.filter.isTransferringFiles();
    if (!busy) return false;
    if (text.includes(CTRL_C)) this.cancel();
    return true;
  }

  cancel(): void {
    if (this.over) return;
    if (pickWaiting(this.sessionId)) return answerPick(this.sessionId, null);
    updateRecord(this.record, { stage: "cancelled" });
    this.filter.stopTransferringFiles();
  }

  private end(stage: Stage): void {
    if (this.over) return;
    this.over = true;
    clearInterval(this.timer);
    this.restore();
    for (const sink of this.sinks) void sink.discard().catch(() => {});
    this.sinks.clear();
    this.progress.flush();
    const now = transferOf(this.sessionId);
    if (now?.id === this.record.id && now.stage === "cancelled" && now.filesDone === 0) removeRecord(this.sessionId, this.record.id);
    else finishRecord(this.record, stage);
    this.finish();
  }
}

export function startTrzsz(sessionId: string, mode: Mode): RunningTransfer {
  return new TrzszTransfer(sessionId, mode);
}
