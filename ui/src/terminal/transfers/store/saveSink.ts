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

function coreSink(saved: Begun): SaveSink {
  let chain: Promise<void> = Promise.resolve();
  const after = (step: () => Promise<unknown>) => (chain = chain.then(step).then(() => undefined));
  return {
    name: saved.name,
    write: (bytes) => after(() => invokeRaw("term_save_write", bytes, { headers: { "x-save-id": saved.id } })),
    close: (mtime) => after(() => invokeCommand("term_save_end", { id: saved.id, keep: true, mtime: mtime || null })),
    // Whatever became of the writes, the file goes.
    discard: () => (chain = chain.catch(() => {}).then(() => invokeCommand<void>("term_save_end", { id: saved.id, keep: false, mtime: null }))),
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
