// The page's one transfer queue: every upload, download, dropped upload and folder-sync copy
// goes through it. It starts as many as the concurrency setting allows, follows the core's
// progress events, and tells the caller how each one ended. It lives in the page's memory only.
import { create } from "zustand";
import { invokeCommand, isDesktop, subscribeEvent } from "../../../bridge/bridge";
import { dialogs } from "../../../shell/store/dialogs";
import { newTransferId } from "../model/ids";
import {
  CANCELLED,
  lastPart,
  type DroppedFile,
  type FinalStatus,
  type SyncItem,
  type Transfer,
  type TransferDirection,
  type TransferSpec,
} from "../model/transfer";
import { fileMtime, sendPieces } from "./pieces";

export const DEFAULT_CONCURRENCY = 3;
export const DONE_LINGER_MS = 8_000;
export const SPEED_SAMPLE_MS = 500;

export type DoneCallback = (status: FinalStatus, entry: Transfer) => void;

interface TransferStore {
  transfers: Transfer[];
  pause: (id: string) => void;
  resume: (id: string) => void;
  cancel: (id: string) => void;
  retry: (id: string) => void;
  dismiss: (id: string) => void;
  clearFinished: () => void;
}

// Clocks and settings, replaceable by tests and bound to the page's settings by the title bar.
export const transferClock = { now: () => Date.now(), mono: () => performance.now() };
export const transferSettings: { read: () => unknown; write: (n: number) => void } = {
  read: () => undefined,
  write: () => {},
};

// The setting as the queue uses it: rounded and held to 1..8; 3 when unset.
export function concurrencyOf(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_CONCURRENCY;
  return Math.min(8, Math.max(1, Math.round(value)));
}

interface Control {
  paused: boolean;
  cancelled: boolean;
  wake?: () => void;
}

// Kept beside the list, per id, and dropped when the id is forgotten.
const specs = new Map<string, TransferSpec>();
const callbacks = new Map<string, DoneCallback>();
// Every view that lists folders hears each end, to refresh a listing the transfer changed.
const endListeners = new Set<DoneCallback>();

export function onTransferEnd(listener: DoneCallback): () => void {
  endListeners.add(listener);
  return () => endListeners.delete(listener);
}
const positions = new Map<string, { file: number; offset: number }>();
const controls = new Map<string, Control>();
const samples = new Map<string, { t: number; bytes: number }>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const waiters = new Map<string, ((s: FinalStatus) => void)[]>();
let listening = false;

const active = (t: Transfer) => t.status === "queued" || t.status === "running" || t.status === "paused";
const ignore = (p: Promise<unknown>) => void p.catch(() => {});

function entry(id: string): Transfer | undefined {
  return useTransferStore.getState().transfers.find((t) => t.id === id);
}

function patch(id: string, p: Partial<Transfer>): void {
  useTransferStore.setState((s) => ({ transfers: s.transfers.map((t) => (t.id === id ? { ...t, ...p } : t)) }));
}

function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function forget(id: string): void {
  if (specs.get(id)?.kind !== "dropped") ignore(invokeCommand("transfer_forget", { id }));
  specs.delete(id);
  callbacks.delete(id);
  positions.delete(id);
  controls.delete(id);
  samples.delete(id);
  const timer = timers.get(id);
  if (timer) clearTimeout(timer);
  timers.delete(id);
}

function remove(ids: Set<string>): void {
  useTransferStore.setState((s) => ({ transfers: s.transfers.filter((t) => !ids.has(t.id)) }));
}

// A patch of progress for one id: the speed is sampled at least 500 ms apart and smoothed.
export function reportProgress(id: string, p: Partial<Transfer> & { bytes: number }): void {
  const t = entry(id);
  if (!t) return;
  const now = transferClock.mono();
  const sample = samples.get(id);
  let speed: number | undefined;
  if (!sample) {
    samples.set(id, { t: now, bytes: p.bytes });
  } else if (now - sample.t >= SPEED_SAMPLE_MS) {
    const instant = Math.max(0, ((p.bytes - sample.bytes) * 1000) / (now - sample.t));
    speed = t.speed > 0 ? 0.6 * t.speed + 0.4 * instant : instant;
    samples.set(id, { t: now, bytes: p.bytes });
  }
  const next: Partial<Transfer> = { ...p, started: t.started || p.bytes > 0 };
  if (speed !== undefined && t.status === "running") next.speed = speed;
  patch(id, next);
}

function end(id: string, status: FinalStatus, message?: string, summary?: Summary): void {
  const skipped = summary?.skipped;
  const t = entry(id);
  if (!t) return;
  // A sync cancelled as its last copy completed ends cancelled: its deletions have not run and
  // never will.
  const final: FinalStatus = t.status === "cancelled" && (status !== "done" || specs.get(id)?.kind === "sync") ? "cancelled" : status;
  const p: Partial<Transfer> = { status: final, speed: 0, error: final === "failed" ? message : undefined, finishedAt: transferClock.now() };
  if (final === "done") Object.assign(p, { bytes: t.total, filesDone: t.filesTotal });
  if (skipped !== undefined) p.skipped = skipped;
  if (summary?.notes?.length) p.notes = summary.notes;
  patch(id, p);
  const ended = entry(id)!;
  callbacks.get(id)?.(final, ended);
  for (const l of [...endListeners]) l(final, ended);
  const waiting = waiters.get(id) ?? [];
  waiters.delete(id);
  for (const w of waiting) w(final);
  if (final === "done") {
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        specs.delete(id);
        callbacks.delete(id);
        ignore(invokeCommand("transfer_forget", { id }));
        remove(new Set([id]));
      }, DONE_LINGER_MS),
    );
  }
}

export function pump(): void {
  const limit = concurrencyOf(transferSettings.read());
  const list = useTransferStore.getState().transfers;
  let running = list.filter((t) => t.status === "running").length;
  for (const t of list) {
    if (running >= limit) break;
    if (t.status !== "queued") continue;
    running++;
    void start(t.id);
  }
}

async function start(id: string): Promise<void> {
  const spec = specs.get(id);
  if (!entry(id) || !spec) return;
  patch(id, { status: "running", speed: 0 });
  samples.delete(id);
  try {
    const summary = await runJob(id, spec);
    end(id, "done", undefined, summary);
  } catch (e) {
    const message = messageOf(e);
    if (message === CANCELLED) end(id, "cancelled");
    else end(id, "failed", message);
  }
  pump();
}

interface Summary {
  bytes: number;
  files: number;
  skipped: number;
  notes?: string[];
}

function jobCall(id: string, spec: Exclude<TransferSpec, { kind: "dropped" }>): Promise<Summary> {
  const t = entry(id)!;
  const common = { id, sessionId: t.sessionId };
  // A move's source goes in the core, entry by entry, once everything arrived.
  const move = spec.kind !== "sync" && spec.move ? { move: true } : {};
  if (spec.kind === "upload")
    return invokeCommand("transfer_upload", { ...common, localPath: spec.localPath, remotePath: t.remotePath, overwrite: t.overwrite, resume: t.started, ...move });
  if (spec.kind === "download")
    return invokeCommand("transfer_download", { ...common, remotePath: t.remotePath, localPath: spec.localPath, overwrite: t.overwrite, resume: t.started, ...move });
  const { direction, localRoot, remoteRoot, dirs, files } = spec;
  return invokeCommand("transfer_sync", { ...common, direction, localRoot, remoteRoot, dirs, files, resume: t.started });
}

function replaceQuestion(t: Transfer, name: string) {
  if (t.isFolder)
    return { title: "Folder already exists", message: `${name} already exists. Copy into it? Files with the same names are replaced.`, confirmText: "Copy into folder" };
  const verb = t.direction === "upload" ? "Uploading" : "Downloading";
  return { title: "Replace file?", message: `${name} already exists. ${verb} replaces it.`, confirmText: "Replace" };
}

async function runJob(id: string, spec: TransferSpec): Promise<Summary | undefined> {
  if (spec.kind === "dropped") {
    await runDropped(id, spec);
    return undefined;
  }
  try {
    return await jobCall(id, spec);
  } catch (e) {
    const message = messageOf(e);
    const t = entry(id);
    if (!t || !message.startsWith("EEXIST") || t.overwrite) throw e;
    const name = message.replace(/^EEXIST:\s*/, "").replace(/ already exists$/, "");
    const yes = await dialogs.confirm(replaceQuestion(t, name));
    if (!yes || entry(id)?.status !== "running") throw CANCELLED;
    patch(id, { overwrite: true });
    return await jobCall(id, spec);
  }
}

function joinRemote(base: string, rel: string): string {
  return base.endsWith("/") ? base + rel : base + "/" + rel;
}

async function runDropped(id: string, spec: Extract<TransferSpec, { kind: "dropped" }>): Promise<void> {
  const control: Control = { paused: false, cancelled: false };
  controls.set(id, control);
  const pos = positions.get(id) ?? { file: 0, offset: 0 };
  positions.set(id, pos);
  const t0 = entry(id)!;
  const single = !t0.isFolder && spec.files.length === 1 && spec.dirs.length === 0;
  const target = (rel: string) => (single ? t0.remotePath : joinRemote(t0.remotePath, rel));
  const gate = async () => {
    while (control.paused && !control.cancelled) await new Promise<void>((r) => (control.wake = r));
    if (control.cancelled) throw CANCELLED;
  };
  const before = (i: number) => spec.files.slice(0, i).reduce((n, f) => n + f.file.size, 0);
  try {
    if (pos.file === 0 && pos.offset === 0) {
      if (t0.isFolder) await invokeCommand("remote_mkdir", { sessionId: t0.sessionId, path: t0.remotePath });
      for (const dir of spec.dirs) {
        await gate();
        await invokeCommand("remote_mkdir", { sessionId: t0.sessionId, path: joinRemote(t0.remotePath, dir) });
      }
    }
    for (let i = pos.file; i < spec.files.length; i++) {
      const { rel, file } = spec.files[i];
      await gate();
      const begin = (overwrite: boolean, offset: number) =>
        invokeCommand<number>("transfer_chunk_begin", { id, sessionId: t0.sessionId, remotePath: target(rel), overwrite, offset });
      let startAt: number;
      try {
        startAt = await begin(entry(id)?.overwrite ?? false, pos.file === i ? pos.offset : 0);
      } catch (e) {
        const message = messageOf(e);
        if (!message.startsWith("EEXIST")) throw e;
        const replace = await dialogs.confirm({
          title: "Replace file?",
          message: `${target(rel)} already exists. Uploading replaces it.`,
          confirmText: "Replace",
          cancelText: "Skip",
        });
        if (control.cancelled) throw CANCELLED;
        if (!replace) {
          Object.assign(pos, { file: i + 1, offset: 0 });
          continue;
        }
        startAt = await begin(true, 0);
      }
      Object.assign(pos, { file: i, offset: startAt });
      reportProgress(id, { bytes: before(i) + startAt, current: rel, filesDone: i });
      await sendPieces(id, file, startAt, {
        gate,
        onSent: (offset) => {
          pos.offset = offset;
          reportProgress(id, { bytes: before(i) + offset });
        },
      });
      await invokeCommand("transfer_chunk_end", { id, mtime: fileMtime(file) });
      Object.assign(pos, { file: i + 1, offset: 0 });
      reportProgress(id, { bytes: before(i + 1), filesDone: i + 1 });
    }
  } catch (e) {
    const cancelled = control.cancelled || messageOf(e) === CANCELLED;
    await invokeCommand("transfer_chunk_abort", { id, removePartial: cancelled }).catch(() => {});
    if (cancelled) {
      positions.delete(id);
      throw CANCELLED;
    }
    throw e;
  } finally {
    controls.delete(id);
  }
}

interface ProgressEvent {
  id: string;
  bytes: number;
  total: number;
  filesDone: number;
  filesTotal: number;
  current: string;
}

function listen(): void {
  if (listening) return;
  listening = true;
  subscribeEvent<ProgressEvent>("transfer-progress", (e) => {
    const t = entry(e.id);
    if (!t || t.status === "cancelled" || t.status === "failed" || t.status === "done") return;
    if (t.status === "paused") ignore(invokeCommand("transfer_pause", { id: e.id, paused: true }));
    reportProgress(e.id, { bytes: e.bytes, total: e.total, filesDone: e.filesDone, filesTotal: e.filesTotal, current: e.current || undefined });
  });
}

// What a caller says of a new entry; the queue fills in the rest of its `Transfer`.
type QueueFields = Pick<Transfer, "sessionId" | "host" | "direction" | "name" | "remotePath" | "localPath" | "isFolder" | "total" | "filesTotal"> &
  Partial<Pick<Transfer, "overwrite">>;

function enqueue(fields: QueueFields, spec: TransferSpec, onDone?: DoneCallback): string {
  if (!isDesktop()) {
    void dialogs.alert({ title: "Desktop app needed", message: "File transfers need the Quenvel desktop app." });
    return "";
  }
  listen();
  const id = newTransferId(transferClock.now());
  specs.set(id, spec);
  if (onDone) callbacks.set(id, onDone);
  const t: Transfer = {
    ...fields,
    id,
    overwrite: fields.overwrite ?? false,
    status: "queued",
    bytes: 0,
    filesDone: 0,
    speed: 0,
    started: false,
    createdAt: transferClock.now(),
  };
  useTransferStore.setState((s) => ({ transfers: [...s.transfers, t] }));
  pump();
  return id;
}

export interface QueueCopy {
  sessionId: string;
  host: string;
  localPath: string;
  remotePath: string;
  name?: string;
  isFolder: boolean;
  size?: number;
  overwrite?: boolean;
  // The source is removed by the core once the copy is complete.
  move?: boolean;
  onDone?: DoneCallback;
}

function queueCopy(direction: TransferDirection, a: QueueCopy): string {
  const fields: QueueFields = {
    sessionId: a.sessionId,
    host: a.host,
    direction,
    name: a.name ?? lastPart(direction === "upload" ? a.localPath : a.remotePath),
    remotePath: a.remotePath,
    localPath: a.localPath,
    isFolder: a.isFolder,
    total: a.size ?? 0,
    filesTotal: a.isFolder ? 0 : 1,
    overwrite: a.overwrite,
  };
  return enqueue(fields, a.move ? { kind: direction, localPath: a.localPath, move: true } : { kind: direction, localPath: a.localPath }, a.onDone);
}

export function queueUpload(a: QueueCopy): string {
  return queueCopy("upload", a);
}

export function queueDownload(a: QueueCopy): string {
  return queueCopy("download", a);
}

export function queueDroppedUpload(a: {
  sessionId: string;
  host: string;
  name?: string;
  remotePath: string;
  isFolder: boolean;
  dirs: string[];
  files: DroppedFile[];
  overwrite?: boolean;
  onDone?: DoneCallback;
}): string {
  const fields: QueueFields = {
    sessionId: a.sessionId,
    host: a.host,
    direction: "upload",
    name: a.name ?? lastPart(a.remotePath),
    remotePath: a.remotePath,
    isFolder: a.isFolder,
    total: a.files.reduce((n, f) => n + f.file.size, 0),
    filesTotal: a.files.length,
    overwrite: a.overwrite,
  };
  return enqueue(fields, { kind: "dropped", dirs: a.dirs, files: a.files }, a.onDone);
}

export function queueSync(a: {
  sessionId: string;
  host: string;
  direction: TransferDirection;
  localRoot: string;
  remoteRoot: string;
  dirs: string[];
  files: SyncItem[];
  name?: string;
  onDone?: DoneCallback;
}): string {
  const fields: QueueFields = {
    sessionId: a.sessionId,
    host: a.host,
    direction: a.direction,
    name: a.name ?? "Sync " + lastPart(a.remoteRoot),
    remotePath: a.remoteRoot,
    localPath: a.localRoot,
    isFolder: true,
    total: a.files.reduce((n, f) => n + f.size, 0),
    filesTotal: a.files.length,
    overwrite: true,
  };
  const { direction, localRoot, remoteRoot, dirs, files } = a;
  return enqueue(fields, { kind: "sync", direction, localRoot, remoteRoot, dirs, files }, a.onDone);
}

// The next final status of the id; an empty id has failed already.
export function waitForTransfer(id: string): Promise<FinalStatus> {
  if (!id) return Promise.resolve("failed");
  return new Promise((resolve) => waiters.set(id, [...(waiters.get(id) ?? []), resolve]));
}

export const useTransferStore = create<TransferStore>(() => ({
  transfers: [],
  pause: (id) => {
    const t = entry(id);
    if (t?.status !== "running") return;
    patch(id, { status: "paused", speed: 0 });
    const control = controls.get(id);
    if (specs.get(id)?.kind === "dropped") {
      if (control) control.paused = true;
    } else ignore(invokeCommand("transfer_pause", { id, paused: true }));
    // A paused entry holds no slot of the page's, so a queued one may start.
    pump();
  },
  resume: (id) => {
    const t = entry(id);
    if (t?.status !== "paused") return;
    patch(id, { status: "running" });
    samples.delete(id);
    const control = controls.get(id);
    if (specs.get(id)?.kind === "dropped") {
      if (control) {
        control.paused = false;
        control.wake?.();
      }
    } else ignore(invokeCommand("transfer_pause", { id, paused: false }));
  },
  cancel: (id) => {
    const t = entry(id);
    if (!t) return;
    if (t.status === "queued") return end(id, "cancelled");
    if (t.status !== "running" && t.status !== "paused") return;
    const control = controls.get(id);
    if (specs.get(id)?.kind === "dropped") {
      if (control) {
        control.cancelled = true;
        control.wake?.();
      }
      ignore(invokeCommand("transfer_chunk_abort", { id, removePartial: true }));
    } else ignore(invokeCommand("transfer_cancel", { id }));
    patch(id, { status: "cancelled", speed: 0, finishedAt: transferClock.now() });
  },
  retry: (id) => {
    const t = entry(id);
    if (!t || (t.status !== "failed" && t.status !== "cancelled") || !specs.has(id)) return;
    if (t.status === "cancelled") positions.delete(id);
    patch(id, { status: "queued", error: undefined, finishedAt: undefined, speed: 0 });
    pump();
  },
  dismiss: (id) => {
    const t = entry(id);
    if (!t) return;
    if (t.status === "running" || t.status === "paused") useTransferStore.getState().cancel(id);
    forget(id);
    remove(new Set([id]));
  },
  clearFinished: () => {
    const gone = useTransferStore.getState().transfers.filter((t) => !active(t)).map((t) => t.id);
    for (const id of gone) forget(id);
    remove(new Set(gone));
  },
}));

// The title bar binds the queue to the page's settings and pumps it when the setting changes.
export function bindTransferSettings(read: () => unknown, write: (n: number) => void, subscribe: (changed: () => void) => void): void {
  transferSettings.read = read;
  transferSettings.write = write;
  subscribe(pump);
}
