// Where one received file goes: inside the application a save of the core (created only when
// no file of that name is there, unless the user says to replace it); outside, a download.
import { invokeCommand, invokeRaw, isDesktop } from "../../../bridge/bridge";
import { dialogs } from "../../../shell/store/dialogs";
import { writeNotice } from "../../widget/registry";
import { BROWSER_DOWNLOADS, MAX_NUMBERED_NAMES, cleanSaveName, existsQuestion, noFreeName, numberedName, unusableNameNotice } from "../model/transfer";

export interface SaveSink {
  name: string;
  write(bytes: Uint8Array): Promise<void>;
  close(mtimeSeconds?: number | null): Promise<void>;
  discard(): Promise<void>;
}

export const errorText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

interface Begun {
  id: string;
  path: string;
  name: string;
}

function begin(dir: string, name: string, overwrite: boolean): Promise<Begun> {
  return invokeCommand<Begun>("term_save_begin", { dir, name, overwrite });
}

const exists = (e: unknown) => errorText(e).startsWith("EEXIST");

async function beginWithAnswer(dir: string, name: string): Promise<Begun> {
  try {
    return await begin(dir, name, false);
  } catch (e) {
    if (!exists(e)) throw e;
  }
  const answer = await dialogs.choose({
    title: "File already exists",
    message: existsQuestion(name, dir),
    type: "warning",
    choices: [
      { value: "replace", label: "Replace", variant: "danger" },
      { value: "both", label: "Keep both", variant: "primary" },
    ],
  });
  if (answer?.value === "replace") {
    const replaced = await begin(dir, name, true).catch(() => null);
    if (replaced) return replaced;
  }
  for (let n = 1; n <= MAX_NUMBERED_NAMES; n++) {
    try {
      return await begin(dir, numberedName(name, n), false);
    } catch (e) {
      if (!exists(e)) throw e;
    }
  }
  throw new Error(noFreeName(name));
}

// Pieces that arrive while a write is on its way go together in the next one, so a file
// reaches the core in a few large writes, still in order.
const WRITE_BATCH = 1_048_576;

function coreSink(saved: Begun): SaveSink {
  let pending: Uint8Array[] = [];
  let pendingBytes = 0;
  let batch: Promise<void> | null = null;
  let chain: Promise<void> = Promise.resolve();
  let dropped = false;
  const flush = async () => {
    if (pendingBytes === 0 || dropped) return;
    const parts = pending;
    const all = new Uint8Array(pendingBytes);
    let at = 0;
    for (const p of parts) {
      all.set(p, at);
      at += p.length;
    }
    pending = [];
    pendingBytes = 0;
    batch = null;
    await invokeRaw<void>("term_save_write", all, { headers: { "x-save-id": saved.id } });
  };
  const after = (step: () => Promise<unknown>) => (chain = chain.then(step).then(() => undefined));
  return {
    name: saved.name,
    write: (bytes) => {
      pending.push(bytes.slice());
      pendingBytes += bytes.length;
      if (batch && pendingBytes < WRITE_BATCH) return batch;
      return (batch = after(flush));
    },
    close: (mtime) => after(() => invokeCommand("term_save_end", { id: saved.id, keep: true, mtime: mtime || null })),
    // Whatever became of the writes, the file goes; bytes not yet sent are not sent.
    discard: () => {
      dropped = true;
      pending = [];
      pendingBytes = 0;
      return (chain = chain.catch(() => {}).then(() => invokeCommand<void>("term_save_end", { id: saved.id, keep: false, mtime: null })));
    },
  };
}

function downloadSink(name: string): SaveSink {
  const parts: Uint8Array[] = [];
  return {
    name,
    write: async (bytes) => void parts.push(bytes.slice()),
    close: async () => {
      const url = URL.createObjectURL(new Blob(parts as BlobPart[]));
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
    },
    discard: async () => void (parts.length = 0),
  };
}

// A sink for a file the server offers, or null (with a line in the terminal) when its name
// cannot be used. Errors of the core reject with their text.
export async function openSaveSink(sessionId: string, folder: string | undefined, proposed: string): Promise<SaveSink | null> {
  const name = cleanSaveName(proposed);
  if (name === "" || /^\.+$/.test(name)) {
    writeNotice(sessionId, unusableNameNotice(proposed), "error");
    return null;
  }
  if (!folder || folder === BROWSER_DOWNLOADS || !isDesktop()) return downloadSink(name);
  return coreSink(await beginWithAnswer(folder, name));
}
