// The Viruz store: the selection, the settings record and the keys read from the vault, and the
// conversation (its operations live in conversation.ts). Keys never enter the stored record.
import { create } from "zustand";
import { getApiKey, hasVault, isLocked, setApiKey, subscribeVault } from "../../vault/store/vault";
import {
  KEY_FIELDS,
  KEY_VAULT_NAMES,
  MODEL_FIELDS,
  SETTINGS_KEY,
  URL_FIELDS,
  migrateSelection,
  normalizeSelection,
  parseSettings,
  providerSettingsOf,
  type KeyField,
  type ProviderId,
  type ProviderKeys,
  type ProviderSettings,
  type ZuzizSettings,
} from "../model/providers";
import { PANEL_WIDTH, clampPanelWidth } from "../model/panel";
import { GREETING, newTaskId, type ZuzizMessage, type ZuzizTask } from "../model/conversation";

export const SAVE_FAILED_LOG = "Failed to save copilot settings";
export const MIGRATE_FAILED_LOG = "Failed to migrate copilot API keys into the vault";
export const PLAIN_KEYS_KEY = "brastonel_copilot_keys";
export const LEGACY_BACKUP_KEY = "brastonel_app_state_backup_v1";

export interface ZuzizState {
  selectedModel: ProviderId;
  providerSettings: ProviderSettings;
  providerKeys: ProviderKeys;
  isVaultLocked: boolean;
  executionMode: "confirm" | "auto";
  isSettingsModalOpen: boolean;
  messages: ZuzizMessage[];
  isGenerating: boolean;
  activeAbortController: AbortController | null;
  taskHistory: ZuzizTask[];
  currentTaskId: string;
  setSettingsModalOpen: (open: boolean) => void;
  isOpen: boolean;
  width: number;
  isExpanded: boolean;
  setOpen: (open: boolean) => void;
  toggleOpen: () => void;
  setWidth: (width: number) => void;
  toggleExpanded: () => void;
}

export const zuzizPanel = create<ZuzizState>()((set) => ({
  selectedModel: "playbooks",
  providerSettings: {},
  providerKeys: {},
  isVaultLocked: false,
  executionMode: "confirm",
  isSettingsModalOpen: false,
  messages: [GREETING],
  isGenerating: false,
  activeAbortController: null,
  taskHistory: [],
  currentTaskId: newTaskId(),
  setSettingsModalOpen: (isSettingsModalOpen) => set({ isSettingsModalOpen }),
  isOpen: false,
  width: PANEL_WIDTH,
  isExpanded: false,
  setOpen: (isOpen) => set({ isOpen }),
  toggleOpen: () => set((s) => ({ isOpen: !s.isOpen })),
  setWidth: (w) => set({ width: clampPanelWidth(w) }),
  toggleExpanded: () => set((s) => ({ isExpanded: !s.isExpanded })),
}));
export const useZuzizStore = zuzizPanel;

let started = false;

export function isZuzizStarted(): boolean {
  return started;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStoredSettings(): ZuzizSettings {
  return parseSettings(storage()?.getItem(SETTINGS_KEY) ?? null);
}

function writeStoredSettings(s: ZuzizSettings): void {
  try {
    storage()?.setItem(SETTINGS_KEY, JSON.stringify(s));
  } catch (e) {
    console.warn(SAVE_FAILED_LOG, e);
  }
}

// The model and endpoint fields plus the keys, none while the vault is locked.
export function buildProviderKeys(settings: ProviderSettings, locked: boolean): ProviderKeys {
  const keys: ProviderKeys = {};
  for (const f of [...MODEL_FIELDS, ...URL_FIELDS]) if (settings[f]) keys[f] = settings[f];
  if (!locked)
    for (const f of KEY_FIELDS) {
      const v = getApiKey(KEY_VAULT_NAMES[f]);
      if (v) keys[f] = v;
    }
  return keys;
}

function refresh(): void {
  const locked = isLocked();
  const providerSettings = providerSettingsOf(readStoredSettings());
  zuzizPanel.setState({ isVaultLocked: locked, providerSettings, providerKeys: buildProviderKeys(providerSettings, locked) });
}

// ---- the one-time move of plain keys into the vault ----

function readObject(raw: string | null): Record<string, unknown> | null {
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw);
    return typeof v === "object" && v !== null && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

let moving: Promise<void> | null = null;

export function moveKeysIntoVault(): Promise<void> {
  if (isLocked()) return Promise.resolve();
  moving ??= runKeyMove().finally(() => (moving = null));
  return moving;
}

async function runKeyMove(): Promise<void> {
  const st = storage();
  if (!st) return;
  const plain = readObject(st.getItem(PLAIN_KEYS_KEY));
  const backup = readObject(st.getItem(LEGACY_BACKUP_KEY));
  const fromBackup = backup && typeof backup.copilotKeys === "object" && backup.copilotKeys !== null ? (backup.copilotKeys as Record<string, unknown>) : null;
  if (!plain && !fromBackup) return;
  const merged: Record<string, unknown> = { ...fromBackup, ...plain };
  try {
    for (const f of KEY_FIELDS) {
      const v = merged[f];
      const name = KEY_VAULT_NAMES[f];
      if (typeof v === "string" && v.trim() && !getApiKey(name)) await setApiKey(name, v);
    }
    const record = readStoredSettings();
    let changed = false;
    for (const f of ["ollamaBaseUrl", "ollamaModel", "customBaseUrl", "customModel"] as const) {
      const v = merged[f];
      if (!record[f] && typeof v === "string" && v) {
        record[f] = v;
        changed = true;
      }
    }
    if (changed) writeStoredSettings(record);
    st.removeItem(PLAIN_KEYS_KEY);
    if (backup && "copilotKeys" in backup) {
      const { copilotKeys: _gone, ...rest } = backup;
      if (Object.keys(rest).length === 0) st.removeItem(LEGACY_BACKUP_KEY);
      else st.setItem(LEGACY_BACKUP_KEY, JSON.stringify(rest));
    }
    zuzizPanel.setState({ providerSettings: providerSettingsOf(readStoredSettings()) });
  } catch (e) {
    console.warn(MIGRATE_FAILED_LOG, e);
  }
}

// ---- start-up and the operations of the settings ----

let unsubscribe: (() => void) | null = null;

// `vaultReady` resolves once the vault has read its header: a move before that could write
// into a vault that is not yet what it will be.
export function startZuzizSettings(vaultReady: () => Promise<void> = () => Promise.resolve()): void {
  if (started) return;
  started = true;
  const first = migrateSelection(readStoredSettings());
  if (first.changed) writeStoredSettings(first.settings);
  zuzizPanel.setState({ selectedModel: normalizeSelection(first.settings.selectedModel), executionMode: "confirm" });
  const onVault = () => {
    if (hasVault() && !isLocked())
      void vaultReady()
        .then(() => moveKeysIntoVault())
        .then(refresh, (e) => console.warn(MIGRATE_FAILED_LOG, e));
    refresh();
  };
  unsubscribe = subscribeVault(onVault);
  onVault();
}

// For tests: forget the start so the next one reads storage again.
export function resetZuzizSettingsForTests(): void {
  unsubscribe?.();
  unsubscribe = null;
  started = false;
  moving = null;
}

export function setSelectedModel(id: string): void {
  const selectedModel = normalizeSelection(id);
  writeStoredSettings({ ...readStoredSettings(), selectedModel });
  zuzizPanel.setState({ selectedModel });
}

// Stores the keys that changed (empty deletes), then merges the settings into the record.
export async function saveProviderConfig(settings: ProviderSettings, keys: Partial<Record<KeyField, string>> = {}): Promise<void> {
  const current = zuzizPanel.getState().providerKeys;
  for (const f of KEY_FIELDS) {
    const v = keys[f];
    if (v === undefined || v === (current[f] ?? "")) continue;
    await setApiKey(KEY_VAULT_NAMES[f], v);
  }
  const record: ZuzizSettings = { ...readStoredSettings() };
  for (const k of [...MODEL_FIELDS, ...URL_FIELDS, "commandTimeoutSec"] as const) {
    if (!(k in settings)) continue;
    const v = settings[k];
    if (v === undefined || v === "") delete record[k];
    else (record as Record<string, unknown>)[k] = v;
  }
  writeStoredSettings(record);
  const providerSettings = providerSettingsOf(record);
  const locked = isLocked();
  zuzizPanel.setState({ providerSettings, providerKeys: buildProviderKeys(providerSettings, locked), isVaultLocked: locked });
}
