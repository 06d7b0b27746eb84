// Viruz's fixed provider table, the settings record and the field names per request family.
// The API bases, key pages and the catalogue address are build settings.

export type ProviderId = "playbooks" | "ollama" | "anthropic" | "gemini" | "openai" | "grok" | "custom-endpoint";
export type ProviderFamily = "playbooks" | "ollama" | "anthropic" | "gemini" | "openai" | "xai" | "custom";
export type CloudFamily = "anthropic" | "gemini" | "openai" | "xai";

export interface ZuzizProvider {
  id: ProviderId;
  name: string;
  provider: ProviderFamily;
  isLLM: boolean;
  isLocal: boolean;
  requiresKey: boolean;
  description: string;
}

export const PROVIDERS: readonly ZuzizProvider[] = [
  {
    id: "playbooks",
    name: "Built-in Playbooks (no AI)",
    provider: "playbooks",
    isLLM: false,
    isLocal: true,
    requiresKey: false,
    description:
      "Not an AI model. Recognises a few keywords (health, disk, ports, docker, logs) and proposes fixed diagnostic commands for the active session. It shows the real output but does not interpret it.",
  },
  {
    id: "ollama",
    name: "Ollama (local LLM)",
    provider: "ollama",
    isLLM: true,
    isLocal: true,
    requiresKey: false,
    description: "A language model running on your own Ollama server. Set the URL and model name below.",
  },
  {
    id: "anthropic",
    name: "Anthropic Claude",
    provider: "anthropic",
    isLLM: true,
    isLocal: false,
    requiresKey: true,
    description: "Anthropic Claude via the Anthropic API (your API key). Choose the model below.",
  },
  {
    id: "gemini",
    name: "Google Gemini",
    provider: "gemini",
    isLLM: true,
    isLocal: false,
    requiresKey: true,
    description: "Google Gemini via the Gemini API (your API key). Choose the model below.",
  },
  {
    id: "openai",
    name: "OpenAI",
    provider: "openai",
    isLLM: true,
    isLocal: false,
    requiresKey: true,
    description: "OpenAI chat models via the OpenAI API (your API key). Choose the model below.",
  },
  {
    id: "grok",
    name: "xAI Grok",
    provider: "xai",
    isLLM: true,
    isLocal: false,
    requiresKey: true,
    description: "xAI Grok via the xAI API (your API key). Choose the model below.",
  },
  {
    id: "custom-endpoint",
    name: "Custom OpenAI-compatible",
    provider: "custom",
    isLLM: true,
    isLocal: false,
    requiresKey: false,
    description: "Any OpenAI-compatible endpoint: vLLM, LM Studio, Groq, OpenRouter, DeepSeek…",
  },
];

export const SETTINGS_KEY = "brastonel_copilot_settings_v1";
export const DEFAULT_COMMAND_TIMEOUT_SEC = 120;
export const MIN_COMMAND_TIMEOUT_SEC = 5;
export const MAX_COMMAND_TIMEOUT_SEC = 3600;

export const MODEL_FIELDS = ["anthropicModel", "geminiModel", "openaiModel", "xaiModel", "ollamaModel", "customModel"] as const;
export const URL_FIELDS = ["ollamaBaseUrl", "customBaseUrl"] as const;
export const KEY_FIELDS = ["anthropicApiKey", "geminiApiKey", "openaiApiKey", "xaiApiKey", "customApiKey"] as const;
export type ModelField = (typeof MODEL_FIELDS)[number];
export type UrlField = (typeof URL_FIELDS)[number];
export type KeyField = (typeof KEY_FIELDS)[number];

export interface ZuzizSettings extends Partial<Record<ModelField | UrlField, string>> {
  selectedModel?: string;
  commandTimeoutSec?: number;
}
export type ProviderSettings = Omit<ZuzizSettings, "selectedModel">;
export type ProviderKeys = Partial<Record<ModelField | UrlField | KeyField, string>>;

export const KEY_VAULT_NAMES: Record<KeyField, string> = {
  anthropicApiKey: "anthropic",
  geminiApiKey: "gemini",
  openaiApiKey: "openai",
  xaiApiKey: "xai",
  customApiKey: "custom",
};

interface FamilyFields {
  model: ModelField;
  defaultModel: string;
  key?: KeyField;
  url?: UrlField;
  defaultUrl?: string;
}

export const FAMILY_FIELDS: Record<Exclude<ProviderFamily, "playbooks">, FamilyFields> = {
  anthropic: { model: "anthropicModel", defaultModel: "claude-opus-5", key: "anthropicApiKey" },
  gemini: { model: "geminiModel", defaultModel: "gemini-3.8-flash", key: "geminiApiKey" },
  openai: { model: "openaiModel", defaultModel: "gpt-6-sol", key: "openaiApiKey" },
  xai: { model: "xaiModel", defaultModel: "grok-4.7", key: "xaiApiKey" },
  ollama: { model: "ollamaModel", defaultModel: "qwen2.5-coder:7b", url: "ollamaBaseUrl", defaultUrl: "http://localhost:11434" },
  custom: { model: "customModel", defaultModel: "qwen2.5-coder", key: "customApiKey", url: "customBaseUrl", defaultUrl: "http://localhost:8000/v1" },
};

// The label the errors and limits use.
export const FAMILY_LABELS: Record<Exclude<ProviderFamily, "playbooks">, string> = {
  anthropic: "Anthropic",
  gemini: "Gemini",
  openai: "OpenAI",
  xai: "xAI",
  ollama: "Ollama",
  custom: "Custom endpoint",
};

const env = import.meta.env as Record<string, string | undefined>;
const setting = (name: string, fallback: string) => (env[name] ?? fallback).replace(/\/+$/, "");

// Build settings: each API's base (without its version path) and the vendor's catalogue service.
export const API_BASES: Record<CloudFamily, string> = {
  anthropic: setting("VITE_QUENVEL_ANTHROPIC_API", "https://api.anthropic.com"),
  gemini: setting("VITE_QUENVEL_GEMINI_API", "https://generativelanguage.googleapis.com"),
  openai: setting("VITE_QUENVEL_OPENAI_API", "https://api.openai.com"),
  xai: setting("VITE_QUENVEL_XAI_API", "https://api.x.ai"),
};
export const KEY_PAGES: Record<CloudFamily, string> = {
  anthropic: env.VITE_QUENVEL_ANTHROPIC_KEYS ?? "https://console.anthropic.com/settings/keys",
  gemini: env.VITE_QUENVEL_GEMINI_KEYS ?? "https://aistudio.google.com/app/apikey",
  openai: env.VITE_QUENVEL_OPENAI_KEYS ?? "https://platform.openai.com/api-keys",
  xai: env.VITE_QUENVEL_XAI_KEYS ?? "https://console.x.ai",
};
// No default: without one the built-in catalogue is all there is.
export const CATALOGUE_BASE: string = setting("VITE_QUENVEL_MODEL_CATALOG_URL", "");

const byId = new Map(PROVIDERS.map((p) => [p.id, p]));

export function normalizeSelection(value: unknown): ProviderId {
  const v = typeof value === "string" ? value : "";
  if (byId.has(v as ProviderId)) return v as ProviderId;
  if (v.startsWith("ollama/")) return "ollama";
  if (v.startsWith("gemini")) return "gemini";
  if (v.startsWith("claude")) return "anthropic";
  if (v.startsWith("gpt")) return "openai";
  if (v.startsWith("grok")) return "grok";
  return "playbooks";
}

export function providerRow(selection: unknown): ZuzizProvider {
  return byId.get(normalizeSelection(selection))!;
}

export function effectiveModel(row: ZuzizProvider, keys: ProviderKeys): string | undefined {
  if (row.provider === "playbooks") return undefined;
  const f = FAMILY_FIELDS[row.provider];
  return keys[f.model] || f.defaultModel;
}

// Unreadable JSON, or anything not an object, is an empty record.
export function parseSettings(raw: string | null): ZuzizSettings {
  if (raw === null) return {};
  try {
    const v = JSON.parse(raw);
    if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
    const out: ZuzizSettings = {};
    for (const k of ["selectedModel", ...MODEL_FIELDS, ...URL_FIELDS] as const) if (typeof v[k] === "string" && v[k]) out[k] = v[k];
    if (typeof v.commandTimeoutSec === "number" && Number.isFinite(v.commandTimeoutSec)) out.commandTimeoutSec = v.commandTimeoutSec;
    return out;
  } catch {
    return {};
  }
}

// Start-up step 1: an old selection naming a Claude model becomes the Anthropic row with that model.
export function migrateSelection(s: ZuzizSettings): { settings: ZuzizSettings; changed: boolean } {
  if (!s.selectedModel?.startsWith("claude")) return { settings: s, changed: false };
  return { settings: { ...s, anthropicModel: s.anthropicModel || s.selectedModel, selectedModel: "anthropic" }, changed: true };
}

export function providerSettingsOf(s: ZuzizSettings): ProviderSettings {
  const { selectedModel: _ignored, ...rest } = s;
  return rest;
}

// The timeout field as saved: rounded, at most 3600, absent below 5 or when not a number.
export function timeoutToSave(field: string | number): number | undefined {
  const n = typeof field === "number" ? field : field.trim() === "" ? NaN : Number(field);
  if (!Number.isFinite(n)) return undefined;
  const r = Math.round(n);
  if (r < MIN_COMMAND_TIMEOUT_SEC) return undefined;
  return Math.min(r, MAX_COMMAND_TIMEOUT_SEC);
}

export function commandTimeoutSec(s: ProviderSettings): number {
  const t = s.commandTimeoutSec;
  return typeof t === "number" && t > 0 ? t : DEFAULT_COMMAND_TIMEOUT_SEC;
}

export const trimSlashes = (url: string) => url.trim().replace(/\/+$/, "");
