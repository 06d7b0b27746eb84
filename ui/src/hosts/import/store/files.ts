// The page's two file helpers: read a text file the user picks, and save a text file (through
// the core's save dialog in the application, as a download in a plain browser).
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { decodeFileBytes, MAX_IMPORT_FILE_BYTES, tooLargeMessage } from "../model/decodeText";

export interface PickedFile {
  name: string;
  text: string;
}

export async function readPickedFile(file: File): Promise<PickedFile> {
  if (file.size > MAX_IMPORT_FILE_BYTES) throw new Error(tooLargeMessage(file.name));
  return { name: file.name, text: decodeFileBytes(new Uint8Array(await file.arrayBuffer())) };
}

// A hidden chooser; a cancelled one resolves to nothing.
export function pickTextFile(accept: string): Promise<PickedFile | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.hidden = true;
    input.dataset.importPicker = "";
    const done = () => input.remove();
    input.addEventListener("change", () => {
      const file = input.files?.[0];
      done();
      if (!file) resolve(null);
      else readPickedFile(file).then(resolve, reject);
    });
    input.addEventListener("cancel", () => {
      done();
      resolve(null);
    });
    document.body.appendChild(input);
    input.click();
  });
}

export const DOWNLOAD_RELEASE_MS = 10_000;

export async function saveTextFile(title: string, defaultName: string, contents: string, mediaType: string): Promise<string | null> {
  if (isDesktop()) return invokeCommand<string | null>("save_text_file", { title, defaultName, contents });
  const url = URL.createObjectURL(new Blob([contents], { type: mediaType }));
  const a = document.createElement("a");
  a.href = url;
  a.download = defaultName;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
  return defaultName;
}
