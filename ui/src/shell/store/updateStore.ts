// The update flow: checks by hand and by the schedule, the download with its progress, the
// save and backup before installing, the install and the restart. Not persisted.
import { createStore, useStore, type StoreApi } from "zustand";
import { isDesktop } from "../../bridge/bridge";
import { persistence } from "../../state/store/persistence";
import {
  BACKUP_SOURCE,
  CHECK_INTERVAL_MS,
  CHECK_TIMEOUT_MS,
  FIRST_CHECK_DELAY_MS,
  NOT_DESKTOP_TEXT,
  updateErrorText,
  type UpdatePhase,
} from "../model/updates";
import type { DownloadEvent, FoundUpdate } from "./updaterShell";

export interface UpdaterInterface {
  version(): Promise<string>;
  check(timeout: number): Promise<FoundUpdate | null>;
  download(update: FoundUpdate, onEvent: (e: DownloadEvent) => void): Promise<string>;
  install(update: FoundUpdate, bytes: string): Promise<void>;
}

export interface UpdateDeps {
  desktop(): boolean;
  loadUpdater(): Promise<UpdaterInterface>;
  loadRestart(): Promise<() => Promise<void>>;
  flushNow(): Promise<unknown>;
  snapshot(source: string): Promise<unknown>;
}

export interface UpdateState {
  phase: UpdatePhase;
  currentVersion?: string;
  availableVersion?: string;
  dismissedVersion?: string;
  progress?: number;
  error?: string;
  checkForUpdates(byHand?: boolean): Promise<void>;
  installUpdate(): Promise<void>;
  dismiss(): void;
}

export type UpdateStore = StoreApi<UpdateState>;

const defaultDeps: UpdateDeps = {
  desktop: isDesktop,
  loadUpdater: () => import("./updaterShell"),
  loadRestart: () => import("./processShell").then((m) => m.restart),
  flushNow: () => persistence.flushNow(),
  snapshot: (source) => persistence.snapshot(undefined, source),
};

export function createUpdateStore(deps: UpdateDeps = defaultDeps): UpdateStore {
  let pending: FoundUpdate | null = null;
  return createStore<UpdateState>()((set, get) => ({
    phase: "idle",
    async checkForUpdates(byHand = false) {
      if (!deps.desktop()) {
        if (byHand) set({ phase: "error", error: NOT_DESKTOP_TEXT });
        return;
      }
      const { phase } = get();
      if (phase === "checking" || phase === "downloading" || phase === "installing") return;
      set({ phase: "checking", error: undefined });
      try {
        const updater = await deps.loadUpdater();
        const [current, update] = await Promise.all([updater.version(), updater.check(CHECK_TIMEOUT_MS)]);
        if (update) {
          pending = update;
          set({
            phase: "available",
            currentVersion: current,
            availableVersion: update.version,
            ...(byHand ? { dismissedVersion: undefined } : {}),
          });
        } else {
          pending = null;
          set({ phase: byHand ? "up-to-date" : "idle", currentVersion: current });
        }
      } catch (e) {
        // An automatic check fails without a trace.
        if (byHand) set({ phase: "error", error: updateErrorText(e) });
        else set({ phase: "idle", error: undefined });
      }
    },
    async installUpdate() {
      const update = pending;
      if (!update) return;
      set({ phase: "downloading", progress: undefined, error: undefined });
      let total = 0;
      let received = 0;
      try {
        const updater = await deps.loadUpdater();
        const bytes = await updater.download(update, (e) => {
          if (e.event === "Started") total = e.data?.contentLength ?? 0;
          else if (e.event === "Progress") {
            received += e.data?.chunkLength ?? 0;
            if (total !== 0) set({ progress: Math.min(1, received / total) });
          } else if (e.event === "Finished") set({ phase: "installing", progress: 1 });
        });
        set({ phase: "installing", progress: 1 });
        // The persistence store reports its own failures; they do not stop the install.
        await deps.flushNow().catch(() => undefined);
        await deps.snapshot(BACKUP_SOURCE).catch(() => undefined);
        await updater.install(update, bytes);
        const restart = await deps.loadRestart();
        await restart();
      } catch (e) {
        set({ phase: "error", error: updateErrorText(e) });
      }
    },
    dismiss() {
      set({ dismissedVersion: get().availableVersion });
    },
  }));
}

export const updateStore: UpdateStore = createUpdateStore();

export function useUpdateStore<T>(select: (s: UpdateState) => T): T {
  return useStore(updateStore, select);
}

// The schedule: a first check after 15 s, then every six hours, each only while `condition`
// holds at that moment. Returns the stop function.
export function startUpdateChecks(
  condition: () => boolean,
  store: UpdateStore = updateStore,
  desktop: () => boolean = isDesktop,
): () => void {
  if (!desktop()) return () => {};
  const fire = () => {
    if (condition()) void store.getState().checkForUpdates(false);
  };
  const first = setTimeout(fire, FIRST_CHECK_DELAY_MS);
  const every = setInterval(fire, CHECK_INTERVAL_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
