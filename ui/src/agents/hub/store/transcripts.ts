// The transcripts kept on this computer in IndexedDB, redacted before they are written, and the
// watcher that saves live conversations while the agent hub is on.
import { create } from "zustand";
import type { AgentTranscript } from "../../model/records";
import { liveConversations, onConversationChanged, onConversationDropped } from "../../store/records";
import { containsVaultSecret, makeRedactor, storedAiGuard } from "../../../copilot/store/guard";
import { savesTranscripts } from "./settings";
import { overLimit, redactForStore, redactTranscript, type RedactionMemo, type TranscriptRedaction } from "../model/transcripts";

export const DB_NAME = "quenvel-agent-hub";
export const STORE_NAME = "transcripts";
export const NOT_AVAILABLE = "Saving transcripts is not available here";
export const OPEN_FAILED = "Could not open the transcript store";
const SAVE_AFTER_MS = 2000;

// The built-in rules match within a line; the user's own patterns might not.
export function transcriptRedaction(): TranscriptRedaction {
  const byLines = !storedAiGuard().customPatterns.some((p) => typeof p?.pattern === "string" && p.pattern.trim() !== "");
  return { redact: makeRedactor({ vaultValues: false }), hasVaultSecret: containsVaultSecret, byLines };
}

export const redactTranscriptText = (text: string) => redactForStore(text, transcriptRedaction());

let opening: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  if (typeof indexedDB === "undefined") return Promise.reject(new Error(NOT_AVAILABLE));
  if (!opening) {
    opening = new Promise<IDBDatabase>((resolve, reject) => {
      let req: IDBOpenDBRequest;
      try {
        req = indexedDB.open(DB_NAME, 1);
      } catch {
        reject(new Error(OPEN_FAILED));
        return;
      }
      req.onupgradeneeded = () => {
        const os = req.result.createObjectStore(STORE_NAME, { keyPath: "id" });
        os.createIndex("updatedAt", "updatedAt");
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(new Error(OPEN_FAILED));
      req.onblocked = () => reject(new Error(OPEN_FAILED));
    });
    // A failed open is tried again on the next use.
    opening.catch(() => {
      opening = null;
    });
  }
  return opening;
}

function run<T>(mode: IDBTransactionMode, fn: (os: IDBObjectStore) => IDBRequest<T> | void): Promise<T | undefined> {
  return openDb().then(
    (db) =>
      new Promise<T | undefined>((resolve, reject) => {
        const tx = db.transaction(STORE_NAME, mode);
        const req = fn(tx.objectStore(STORE_NAME));
        tx.oncomplete = () => resolve(req ? req.result : undefined);
        tx.onerror = () => reject(tx.error ?? new Error("The transcript store failed"));
        tx.onabort = () => reject(tx.error ?? new Error("The transcript store failed"));
      }),
  );
}

// The saved list for the Transcripts tab; bumped on every write.
interface SavedState {
  saved: AgentTranscript[];
  error: string | null;
  loaded: boolean;
}
export const useSavedTranscripts = create<SavedState>(() => ({ saved: [], error: null, loaded: false }));

export async function listTranscripts(): Promise<AgentTranscript[]> {
  const all = ((await run<AgentTranscript[]>("readonly", (os) => os.getAll())) ?? []) as AgentTranscript[];
  return all.sort((a, b) => b.updatedAt - a.updatedAt);
}

// A record read again as it was keeps the object already shown, and with it its search index.
function sameRecord(a: AgentTranscript, b: AgentTranscript): boolean {
  return (
    a.updatedAt === b.updatedAt &&
    a.events.length === b.events.length &&
    a.title === b.title &&
    a.events[a.events.length - 1]?.text === b.events[b.events.length - 1]?.text &&
    a.events[a.events.length - 1]?.detail === b.events[b.events.length - 1]?.detail
  );
}

export async function reloadTranscripts(): Promise<void> {
  try {
    const shown = new Map(useSavedTranscripts.getState().saved.map((t) => [t.id, t]));
    const saved = (await listTranscripts()).map((t) => {
      const old = shown.get(t.id);
      return old && sameRecord(old, t) ? old : t;
    });
    useSavedTranscripts.setState({ saved, error: null, loaded: true });
  } catch (e) {
    useSavedTranscripts.setState({ error: e instanceof Error ? e.message : String(e), loaded: true });
  }
}

// A live conversation is saved again every few seconds while its agent writes: its long
// messages are redacted again only from near where they ended the last time.
const memos = new Map<string, RedactionMemo>();

export async function saveTranscript(t: AgentTranscript, redaction: TranscriptRedaction = transcriptRedaction(), memo?: RedactionMemo): Promise<void> {
  if (t.events.length === 0) return;
  const record = redactTranscript(t, redaction, memo);
  await run("readwrite", (os) => os.put(record));
}

export async function deleteTranscript(id: string): Promise<void> {
  await run("readwrite", (os) => os.delete(id));
  await reloadTranscripts();
}

export async function clearTranscripts(): Promise<void> {
  await run("readwrite", (os) => os.clear());
  await reloadTranscripts();
}

export async function pruneTranscripts(): Promise<void> {
  const all = ((await run<{ id: string; updatedAt: number }[]>("readonly", (os) => os.getAll())) ?? []) as { id: string; updatedAt: number }[];
  const drop = overLimit(all);
  if (drop.length === 0) return;
  await run("readwrite", (os) => {
    for (const id of drop) os.delete(id);
  });
}

// --- the saving watcher ---

const marked = new Map<string, AgentTranscript>();
let timer: ReturnType<typeof setTimeout> | null = null;
let offs: (() => void)[] = [];

const savingOn = savesTranscripts;
const logFailure = (e: unknown) => console.warn("[agent hub] could not save a transcript", e);

async function saveAll(list: AgentTranscript[]): Promise<void> {
  if (list.length === 0) return;
  const redaction = transcriptRedaction();
  for (const t of list) {
    let memo = memos.get(t.id);
    if (!memo) memos.set(t.id, (memo = new Map()));
    await saveTranscript(t, redaction, memo).catch(logFailure);
  }
  await pruneTranscripts().catch(logFailure);
  await reloadTranscripts();
}

export function flushMarks(): Promise<void> {
  if (timer) clearTimeout(timer);
  timer = null;
  const list = [...marked.values()];
  marked.clear();
  if (!savingOn()) return Promise.resolve();
  return saveAll(list);
}

function mark(t: AgentTranscript): void {
  marked.set(t.id, t);
  if (!timer) timer = setTimeout(() => void flushMarks(), SAVE_AFTER_MS);
}

export function startSaving(): void {
  if (offs.length) return;
  offs = [
    onConversationChanged(mark),
    onConversationDropped((t) => {
      marked.delete(t.id);
      if (savingOn()) void saveAll([t]).finally(() => memos.delete(t.id));
      else memos.delete(t.id);
    }),
  ];
  void reloadTranscripts();
}

export async function stopSaving(): Promise<void> {
  offs.forEach((off) => off());
  offs = [];
  await flushMarks();
  memos.clear();
}

export const liveWithEvents = () => liveConversations().filter((t) => t.events.length > 0);
