// The page's persisted state: local storage at once on every change, the state file through
// the core a moment later, and the merge of the two copies at start.
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { splitLegacySecrets, withLegacySecrets } from "./legacySecrets";
import {
  PERSISTED_KEYS,
  STORAGE_KEYS,
  backupKeys,
  copiesDiffer,
  holdsData,
  hostCount,
  mergeCopies,
  pickPersisted,
  type Copy,
  type PersistedKey,
  type PersistedState,
  type StartupReport,
} from "../model/merge";

export { PERSISTED_KEYS, type PersistedKey, type PersistedState, type StartupReport } from "../model/merge";

export const SAVED_AT_KEY = "brastonel_saved_at";
export const LEGACY_BACKUP_KEY = "brastonel_app_state_backup_v1";
export const STATE_FILE_VERSION = 2;
export const DEFAULT_SAVE_DELAY_MS = 250;
export const MAX_SAVE_DEFER_MS = 2_000;
export const BACKUP_CHECK_INTERVAL_MS = 300_000;
export const BACKUP_INTERVAL_MS = 3_600_000;

export type BackupSource = "startup" | "disk" | "local" | "running" | "before-restore" | "before-update" | "manual";

export interface BackupInfo {
  name: string;
  savedAt: number;
  source: string;
  hostCount: number;
  hostNames: string[];
}

export interface PersistenceEnv {
  storage: () => Storage | null;
  desktop: () => boolean;
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  now: () => number;
  origin: () => string | undefined;
  // The start-up and hourly backups.
  automaticBackups?: boolean;
}

function browserStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

const defaultEnv: PersistenceEnv = {
  storage: browserStorage,
  desktop: isDesktop,
  invoke: invokeCommand,
  automaticBackups: true,
  now: () => Date.now(),
  origin: () => (typeof window !== "undefined" && window.location ? window.location.origin : undefined),
};

function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// One persisted key as a store reads it for its first state.
export function readPersistedKey(key: PersistedKey, storage: Storage | null = browserStorage()): unknown {
  if (!storage) return undefined;
  const { key: name, older } = STORAGE_KEYS[key];
  let raw: string | null = null;
  try {
    raw = storage.getItem(name);
    if (raw === null && older) raw = storage.getItem(older);
  } catch {
    return undefined;
  }
  if (raw === null) return undefined;
  if (key === "activeWorkspaceId") return raw;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export class StatePersistence {
  private current: PersistedState = {};
  private early: PersistedState = {};
  private loaded = false;
  private diskTimer: ReturnType<typeof setTimeout> | null = null;
  private pendingSince = 0;
  private diskWriteFailed = false;
  private lastBackupAt = 0;
  private backupTimer: ReturnType<typeof setInterval> | null = null;
  private report: StartupReport | null = null;
  private beforeFlush = new Set<() => void>();
  private failureListeners = new Set<(message: string) => void>();
  private loading: Promise<PersistedState | null> | null = null;
  private hydrated = false;
  private resolveHydrated!: () => void;
  private readonly hydratedPromise: Promise<void>;
  private autoSave = false;

  constructor(private readonly env: PersistenceEnv = defaultEnv) {
    this.hydratedPromise = new Promise((r) => (this.resolveHydrated = r));
  }

  update(partial: Record<string, unknown>, delay: number = DEFAULT_SAVE_DELAY_MS): void {
    const changed = pickPersisted(partial);
    if (Object.keys(changed).length === 0) return;
    if (!this.loaded) {
      Object.assign(this.early, changed);
      return;
    }
    Object.assign(this.current, changed);
    this.writeLocal(changed);
    this.scheduleDiskWrite(delay);
  }

  scheduleSave(partial: Record<string, unknown>, delay: number = DEFAULT_SAVE_DELAY_MS): void {
    this.update(partial, delay);
  }

  flush(): void {
    this.runBeforeFlush();
    if (this.diskTimer === null) return;
    this.cancelTimer();
    void this.writeDisk();
  }

  async flushNow(): Promise<boolean> {
    this.runBeforeFlush();
    this.cancelTimer();
    if (!this.loaded || !this.env.desktop()) return true;
    return this.writeDisk();
  }

  onBeforeFlush(hook: () => void): () => void {
    this.beforeFlush.add(hook);
    return () => this.beforeFlush.delete(hook);
  }

  onDiskWriteFailure(listener: (message: string) => void): () => void {
    this.failureListeners.add(listener);
    return () => this.failureListeners.delete(listener);
  }

  loadState(): Promise<PersistedState | null> {
    this.loading ??= this.load();
    return this.loading;
  }

  markHydrated(): void {
    if (!this.loaded) {
      // Loading failed: local storage is what we have, and every early change still counts.
      this.current = this.getLocalSnapshot();
      this.loaded = true;
      const early = this.early;
      this.early = {};
      this.update(early);
    }
    if (this.hydrated) return;
    this.hydrated = true;
    this.resolveHydrated();
    this.lastBackupAt = this.env.now();
    if (this.env.desktop() && this.env.automaticBackups && this.backupTimer === null) {
      this.backupTimer = setInterval(() => {
        if (this.env.now() - this.lastBackupAt < BACKUP_INTERVAL_MS) return;
        this.lastBackupAt = this.env.now();
        void this.snapshot(this.current, "running");
      }, BACKUP_CHECK_INTERVAL_MS);
    }
  }

  whenHydrated(): Promise<void> {
    return this.hydratedPromise;
  }

  startupReport(): StartupReport | null {
    return this.report;
  }

  async snapshot(state: PersistedState = this.current, source: BackupSource | string = "manual"): Promise<string | null> {
    try {
      return await this.snapshotOrThrow(source, state);
    } catch (e) {
      console.warn("Could not save a state backup:", e);
      return null;
    }
  }

  // A backup whose failure reaches the caller, for a step that must not go on without one; null
  // when the newest backup already holds this state.
  async snapshotOrThrow(source: BackupSource | string, state: PersistedState = this.current): Promise<string | null> {
    if (!this.env.desktop()) return null;
    const stateJson = JSON.stringify(backupKeys(state));
    return (await this.env.invoke<string | null>("save_state_backup", { stateJson, source })) ?? null;
  }

  async listBackups(): Promise<BackupInfo[]> {
    if (!this.env.desktop()) return [];
    return this.env.invoke<BackupInfo[]>("list_state_backups");
  }

  readBackup(name: string): Promise<string> {
    return this.env.invoke<string>("read_state_backup", { name });
  }

  getLocalSnapshot(): PersistedState {
    const storage = this.env.storage();
    const out: PersistedState = {};
    let legacy: Record<string, unknown> | null | undefined;
    const legacyBackup = () => {
      if (legacy !== undefined) return legacy;
      legacy = null;
      try {
        const raw = storage?.getItem(LEGACY_BACKUP_KEY);
        const parsed = raw ? JSON.parse(raw) : null;
        if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) legacy = parsed;
      } catch {
        legacy = null;
      }
      return legacy;
    };
    for (const k of PERSISTED_KEYS) {
      let v = readPersistedKey(k, storage);
      let source: "local" | "backup" = "local";
      if (v === undefined) {
        v = legacyBackup()?.[k];
        source = "backup";
      }
      if (v === undefined) continue;
      out[k] = k === "savedHosts" ? splitLegacySecrets(v, source) : v;
    }
    return out;
  }

  setupAutoSave(): void {
    if (this.autoSave || typeof window === "undefined") return;
    this.autoSave = true;
    window.addEventListener("beforeunload", () => this.flush());
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") this.flush();
    });
  }

  // --- inside ---

  private runBeforeFlush(): void {
    for (const hook of this.beforeFlush) {
      try {
        hook();
      } catch (e) {
        console.warn("Could not save before flushing:", e);
      }
    }
  }

  private cancelTimer(): void {
    if (this.diskTimer !== null) clearTimeout(this.diskTimer);
    this.diskTimer = null;
  }

  private writeLocal(changed: PersistedState): void {
    const storage = this.env.storage();
    let allOk = true;
    for (const k of PERSISTED_KEYS) {
      if (!(k in changed)) continue;
      const value = changed[k];
      if (value === undefined) continue;
      const { key, older } = STORAGE_KEYS[k];
      try {
        if (!storage) throw new Error("local storage is not available");
        const stored = k === "savedHosts" ? withLegacySecrets(value, "local") : value;
        storage.setItem(key, k === "activeWorkspaceId" ? String(stored) : JSON.stringify(stored));
        if (older) storage.removeItem(older);
      } catch (e) {
        allOk = false;
        console.warn("Could not save " + key + " to localStorage", e);
      }
    }
    if (allOk) this.advanceSavedAt(storage);
  }

  private advanceSavedAt(storage: Storage | null): void {
    if (!storage) return;
    try {
      const prev = Number(storage.getItem(SAVED_AT_KEY));
      const floor = Number.isFinite(prev) && prev > 0 ? prev + 1 : 0;
      storage.setItem(SAVED_AT_KEY, String(Math.max(this.env.now(), floor)));
    } catch {
      // The save time only orders the copies; the data itself was written.
    }
  }

  private localSavedAt(): number | null {
    try {
      const n = Number(this.env.storage()?.getItem(SAVED_AT_KEY) ?? NaN);
      return Number.isFinite(n) && n > 0 ? n : null;
    } catch {
      return null;
    }
  }

  private scheduleDiskWrite(delay: number): void {
    if (!this.env.desktop()) return;
    const now = this.env.now();
    if (this.diskTimer !== null) clearTimeout(this.diskTimer);
    else this.pendingSince = now;
    const wait = Math.max(0, Math.min(delay, this.pendingSince + MAX_SAVE_DEFER_MS - now));
    this.diskTimer = setTimeout(() => {
      this.diskTimer = null;
      void this.writeDisk();
    }, wait);
  }

  private diskBody(): string {
    const body: Record<string, unknown> = { version: STATE_FILE_VERSION };
    for (const k of PERSISTED_KEYS) {
      if (this.current[k] === undefined) continue;
      body[k] = k === "savedHosts" ? withLegacySecrets(this.current[k], "file") : this.current[k];
    }
    body.lastSavedAt = this.env.now();
    const origin = this.env.origin();
    if (origin) body.origin = origin;
    return JSON.stringify(body, null, 2);
  }

  private async writeDisk(): Promise<boolean> {
    this.diskTimer = null;
    try {
      await this.env.invoke("save_app_state", { stateJson: this.diskBody() });
      if (this.diskWriteFailed) {
        console.info("The Quenvel state file is being saved again.");
        this.diskWriteFailed = false;
      }
      return true;
    } catch (e) {
      console.error("Failed to save Quenvel state file:", e);
      if (!this.diskWriteFailed) {
        this.diskWriteFailed = true;
        const message = messageOf(e);
        for (const l of this.failureListeners) l(message);
      }
      return false;
    }
  }

  private async readDiskCopy(): Promise<(Copy & { origin?: string }) | null> {
    if (!this.env.desktop()) return null;
    try {
      const text = await this.env.invoke<string>("load_app_state");
      const trimmed = typeof text === "string" ? text.trim() : "";
      if (trimmed === "" || trimmed === "{}") return null;
      const parsed = JSON.parse(trimmed) as Record<string, unknown>;
      const state = pickPersisted(parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {});
      if (state.savedHosts !== undefined) state.savedHosts = splitLegacySecrets(state.savedHosts, "file");
      const at = parsed?.lastSavedAt;
      return {
        state,
        savedAt: typeof at === "number" && at > 0 ? at : null,
        origin: typeof parsed?.origin === "string" ? parsed.origin : undefined,
      };
    } catch (e) {
      console.warn("Could not read state file, using local storage:", e);
      return null;
    }
  }

  private async load(): Promise<PersistedState | null> {
    const disk = await this.readDiskCopy();
    const local: Copy = { state: this.getLocalSnapshot(), savedAt: this.localSavedAt() };
    const own = this.env.origin();
    const foreign = !!disk?.origin && disk.origin !== own;
    const merged = mergeCopies(disk && (foreign ? { ...disk, savedAt: 0 } : disk), local);
    if (foreign) merged.notes.unshift("The state file was written by " + disk!.origin + "; preferring this app's local copy");

    if (this.env.desktop() && this.env.automaticBackups) {
      const diskHolds = holdsData(disk?.state);
      const localHolds = holdsData(local.state);
      if (diskHolds && localHolds && copiesDiffer(disk!.state, local.state)) {
        // Both backups go out together: start-up waits for one round trip, not two.
        await Promise.all([this.snapshot(disk!.state, "disk"), this.snapshot(local.state, "local")]);
      } else if (diskHolds || localHolds) {
        await this.snapshot(diskHolds ? disk!.state : local.state, "startup");
      }
    }

    const early = { ...this.early };
    delete early.savedHosts; // hosts given before loading never replace loaded ones
    this.current = { ...(merged.state ?? {}), ...early };
    this.early = {};
    this.loaded = true;
    this.report = {
      primary: merged.primary,
      hostsFrom: merged.hostsFrom,
      notes: merged.notes,
      hostCount: hostCount(this.current),
      diskHosts: hostCount(disk?.state),
      localHosts: hostCount(local.state),
    };
    console.info("[storage] startup:", merged.notes.join("; "));

    if (!holdsData(this.current)) return null;
    this.writeLocal(this.current);
    this.scheduleDiskWrite(0);
    return { ...this.current };
  }
}

export const persistence = new StatePersistence();
