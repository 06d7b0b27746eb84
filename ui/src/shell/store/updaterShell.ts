// The shell's updater and version query as the page calls them; loaded at the first check.
import { invokeCommand, listenEvent } from "../../bridge/bridge";

export interface FoundUpdate {
  version: string;
  date?: string;
  notes?: string;
  handle: string;
}

export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

export function version(): Promise<string> {
  return invokeCommand<string>("plugin:app|version");
}

export async function check(timeout: number): Promise<FoundUpdate | null> {
  return (await invokeCommand<FoundUpdate | null>("plugin:updater|check", { timeout })) ?? null;
}

let channels = 0;

// The bytes' handle; progress arrives on a channel of this download's own.
export async function download(update: FoundUpdate, onEvent: (e: DownloadEvent) => void): Promise<string> {
  channels += 1;
  const channel = "dl" + channels + "-" + Math.random().toString(36).slice(2, 10);
  const stop = await listenEvent<DownloadEvent>("updater-progress-" + channel, onEvent);
  try {
    return await invokeCommand<string>("plugin:updater|download", { handle: update.handle, channel });
  } finally {
    stop();
  }
}

export async function install(update: FoundUpdate, bytes: string): Promise<void> {
  await invokeCommand("plugin:updater|install", { handle: update.handle, bytes });
}
