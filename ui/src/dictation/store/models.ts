// The local speech models: their rows from the core, and the downloads started in this page
// load with their progress. A download goes on in the core when its dialog or the settings close;
// its events keep this store current, so whatever shows it next shows where it is.
import { create } from "zustand";
import { subscribeEvent } from "../../bridge/bridge";
import { invokeDictation } from "./dictation";

export interface ModelStatus {
  id: string;
  file: string;
  size: number;
  englishOnly: boolean;
  installed: boolean;
  partialBytes: number;
  downloading: boolean;
}

export interface DownloadEntry {
  downloaded: number;
  total: number;
  error?: string;
}

export const useModelDownloadStore = create<Record<string, DownloadEntry>>()(() => ({}));

// "78MB", "148MB", "1.2GB".
export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return (bytes / 1e9).toFixed(1) + "GB";
  return Math.round(bytes / 1e6) + "MB";
}

export function percent(downloaded: number, total: number): number {
  return total > 0 ? Math.floor((downloaded / total) * 100) : 0;
}

let progressSubscribed = false;

// Progress events of any download, this page's or one that went on in the core before it loaded.
export function watchModelProgress(): void {
  if (progressSubscribed) return;
  progressSubscribed = true;
  subscribeEvent<{ id?: string; downloaded?: number; total?: number }>("dictation-model-progress", (e) => {
    if (typeof e?.id !== "string") return;
    const id = e.id;
    const prev = useModelDownloadStore.getState()[id];
    useModelDownloadStore.setState({
      [id]: { ...prev, downloaded: Number(e.downloaded) || 0, total: Number(e.total) || 0 },
    });
  });
}

export function readModels(): Promise<ModelStatus[]> {
  return invokeDictation<ModelStatus[]>("dictation_models").then((rows) => (Array.isArray(rows) ? rows : []));
}

// true: installed; false: cancelled. A failure stays in the entry and is thrown normalised.
export async function downloadSpeechModel(id: string): Promise<boolean> {
  watchModelProgress();
  useModelDownloadStore.setState({ [id]: { downloaded: 0, total: 0 } });
  try {
    const done = await invokeDictation<boolean>("dictation_model_download", { id });
    useModelDownloadStore.setState((s) => {
      const next = { ...s };
      delete next[id];
      return next;
    }, true);
    return done === true;
  } catch (e) {
    const err = e as { message?: string };
    const prev = useModelDownloadStore.getState()[id] ?? { downloaded: 0, total: 0 };
    useModelDownloadStore.setState({ [id]: { ...prev, error: err?.message || "The download failed" } });
    throw e;
  }
}

export function cancelSpeechModel(id: string): Promise<unknown> {
  return invokeDictation("dictation_model_cancel", { id });
}

export function deleteSpeechModel(id: string): Promise<unknown> {
  return invokeDictation("dictation_model_delete", { id });
}
