// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installVault } from "../../vault/store/vault";
import { MemoryVault } from "../../vault/store/vaultForTests";
import { SETTINGS_KEY } from "../model/providers";
import {
  LEGACY_BACKUP_KEY,
  MIGRATE_FAILED_LOG,
  PLAIN_KEYS_KEY,
  moveKeysIntoVault,
  resetZuzizSettingsForTests,
  saveProviderConfig,
  setSelectedModel,
  startZuzizSettings,
  zuzizPanel,
} from "./zuzizStore";

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "{}");
let vault: MemoryVault;

beforeEach(() => {
  localStorage.clear();
  vault = new MemoryVault();
  installVault(vault);
});
afterEach(() => {
  resetZuzizSettingsForTests();
  installVault(null);
  vi.restoreAllMocks();
});

describe("start-up", () => {
  it("rewrites an old Claude selection once and reads keys only while unlocked", async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ selectedModel: "claude-sonnet-5", commandTimeoutSec: 60 }));
    vault.apiKeys.set("openai", "sk-live");
    vault.setLocked(true);
    startZuzizSettings();
    expect(stored()).toEqual({ selectedModel: "anthropic", anthropicModel: "claude-sonnet-5", commandTimeoutSec: 60 });
    const s = zuzizPanel.getState();
    expect([s.selectedModel, s.isVaultLocked, s.providerKeys]).toEqual(["anthropic", true, { anthropicModel: "claude-sonnet-5" }]);
    expect(s.providerSettings).toEqual({ anthropicModel: "claude-sonnet-5", commandTimeoutSec: 60 });
    vault.setLocked(false);
    await vi.waitFor(() => expect(zuzizPanel.getState().providerKeys.openaiApiKey).toBe("sk-live"));
    expect(zuzizPanel.getState().isVaultLocked).toBe(false);
  });
});

describe("the key move", () => {
  const plain = { openaiApiKey: "sk-plain", geminiApiKey: "AIza-plain", ollamaBaseUrl: "http://10.0.0.5:11434" };
  const backup = (extra: Record<string, unknown> = {}) => JSON.stringify({ copilotKeys: { openaiApiKey: "sk-backup", xaiApiKey: "xai-backup", customModel: "m1" }, ...extra });

  it.each([
    ["neither item", null, null, {}, {}],
    ["the plain item", JSON.stringify(plain), null, { openai: "sk-plain", gemini: "AIza-plain" }, { ollamaBaseUrl: "http://10.0.0.5:11434" }],
    ["the backup's member", null, backup(), { openai: "sk-backup", xai: "xai-backup" }, { customModel: "m1" }],
    ["both, the plain item winning", JSON.stringify(plain), backup(), { openai: "sk-plain", gemini: "AIza-plain", xai: "xai-backup" }, { ollamaBaseUrl: "http://10.0.0.5:11434", customModel: "m1" }],
  ])("%s", async (_name, plainItem, backupItem, keys, settings) => {
    if (plainItem) localStorage.setItem(PLAIN_KEYS_KEY, plainItem);
    if (backupItem) localStorage.setItem(LEGACY_BACKUP_KEY, backupItem);
    await moveKeysIntoVault();
    expect(Object.fromEntries(vault.apiKeys)).toEqual(keys);
    expect(stored()).toEqual(settings);
    expect(localStorage.getItem(PLAIN_KEYS_KEY)).toBeNull();
    expect(localStorage.getItem(LEGACY_BACKUP_KEY)).toBeNull();
  });

  it("keeps a vault key, the record's own fields and the backup's other members", async () => {
    vault.apiKeys.set("openai", "sk-vault");
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ customModel: "mine" }));
    localStorage.setItem(LEGACY_BACKUP_KEY, backup({ savedHosts: [] }));
    await moveKeysIntoVault();
    expect(vault.apiKeys.get("openai")).toBe("sk-vault");
    expect(stored()).toEqual({ customModel: "mine" });
    expect(JSON.parse(localStorage.getItem(LEGACY_BACKUP_KEY)!)).toEqual({ savedHosts: [] });
  });

  it("a refusing vault logs, and the plain keys stay where they were", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vault.failSaves = true;
    localStorage.setItem(PLAIN_KEYS_KEY, JSON.stringify(plain));
    await moveKeysIntoVault();
    expect(warn).toHaveBeenCalledWith(MIGRATE_FAILED_LOG, expect.any(Error));
    expect(JSON.parse(localStorage.getItem(PLAIN_KEYS_KEY)!)).toEqual(plain);
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
  });

  it("does nothing while locked", async () => {
    vault.setLocked(true);
    localStorage.setItem(PLAIN_KEYS_KEY, JSON.stringify(plain));
    await moveKeysIntoVault();
    expect(localStorage.getItem(PLAIN_KEYS_KEY)).not.toBeNull();
  });
});

describe("saving", () => {
  beforeEach(() => startZuzizSettings());

  it("stores only changed keys, deletes cleared ones and merges the settings", async () => {
    vault.apiKeys.set("openai", "sk-old");
    vault.apiKeys.set("gemini", "AIza-old");
    await saveProviderConfig({}, {});
    const set = vi.spyOn(vault, "setApiKey");
    await saveProviderConfig(
      { openaiModel: "gpt-6-luna", ollamaBaseUrl: undefined, commandTimeoutSec: 30 },
      { openaiApiKey: "sk-old", geminiApiKey: "", xaiApiKey: "xai-new", anthropicApiKey: "", customApiKey: "" },
    );
    expect(set.mock.calls).toEqual([
      ["gemini", ""],
      ["xai", "xai-new"],
    ]);
    expect(Object.fromEntries(vault.apiKeys)).toEqual({ openai: "sk-old", xai: "xai-new" });
    expect(stored()).toEqual({ openaiModel: "gpt-6-luna", commandTimeoutSec: 30 });
    expect(zuzizPanel.getState().providerKeys).toEqual({ openaiModel: "gpt-6-luna", openaiApiKey: "sk-old", xaiApiKey: "xai-new" });
  });

  it("a locked vault refuses a key and the settings stay as they were", async () => {
    vault.setLocked(true);
    await expect(saveProviderConfig({ openaiModel: "x" }, { openaiApiKey: "sk-1" })).rejects.toMatchObject({ name: "VaultLockedError" });
    await saveProviderConfig({ openaiModel: "x", commandTimeoutSec: 300 });
    expect(stored()).toEqual({ openaiModel: "x", commandTimeoutSec: 300 });
    expect(zuzizPanel.getState().providerKeys).toEqual({ openaiModel: "x" });
  });

  it("setSelectedModel normalises and keeps the other fields", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ xaiModel: "grok-4.5" }));
    setSelectedModel("gpt-4o");
    expect(stored()).toEqual({ xaiModel: "grok-4.5", selectedModel: "openai" });
    expect(zuzizPanel.getState().selectedModel).toBe("openai");
  });
});
