// The models a key or server offers, for the model picker. Every request has ten seconds.
import { filterModelIds, naturalCompare } from "../model/catalogue";
import { API_BASES, trimSlashes, type ProviderFamily, type ProviderKeys } from "../model/providers";
import { ANTHROPIC_VERSION } from "./families";
import { invokeCommand, isDesktop } from "../../bridge/bridge";

export const LIST_TIMEOUT_MS = 10_000;
export const NEED_KEY = "Add an API key first";
export const KEY_REJECTED = "The API key was rejected";

const hostOf = (url: string) => {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
};

class ListError extends Error {}

async function getJson(url: string, headers: Record<string, string>): Promise<Record<string, unknown>> {
  let res: Response;
  try {
    res = await fetch(url, { headers, signal: AbortSignal.timeout(LIST_TIMEOUT_MS) });
  } catch {
    throw new ListError("Could not reach " + hostOf(url));
  }
  if (res.status === 401 || res.status === 403) throw new ListError(KEY_REJECTED);
  if (!res.ok) throw new ListError("The provider returned " + res.status);
  const v = await res.json().catch(() => null);
  return typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
}

const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null) : []);
const ids = (v: unknown, field = "id") => list(v).flatMap((x) => (typeof x[field] === "string" ? [x[field] as string] : []));

async function anthropicModels(key: string): Promise<string[]> {
  const headers = { "x-api-key": key, "anthropic-version": ANTHROPIC_VERSION, "anthropic-dangerous-direct-browser-access": "true" };
  const out: string[] = [];
  let after: string | undefined;
  try {
    for (;;) {
      const page = await getJson(API_BASES.anthropic + "/v1/models?limit=100" + (after ? "&after_id=" + encodeURIComponent(after) : ""), headers);
      out.push(...ids(page.data));
      if (page.has_more !== true || typeof page.last_id !== "string" || page.last_id === after) break;
      after = page.last_id;
    }
  } catch (e) {
    const m = e instanceof ListError ? e.message : "";
    if (m === KEY_REJECTED || m.startsWith("Could not reach ")) throw e;
    throw new Error("Could not list models");
  }
  return out;
}

export async function listProviderModels(provider: Exclude<ProviderFamily, "playbooks">, keys: ProviderKeys): Promise<string[]> {
  const bearer = (k: string) => ({ Authorization: "Bearer " + k });
  switch (provider) {
    case "anthropic": {
      if (!keys.anthropicApiKey) throw new Error(NEED_KEY);
      return filterModelIds(await anthropicModels(keys.anthropicApiKey));
    }
    case "openai": {
      if (!keys.openaiApiKey) throw new Error(NEED_KEY);
      const page = await getJson(API_BASES.openai + "/v1/models", bearer(keys.openaiApiKey));
      const chat = ids(page.data).filter((id) => (id.startsWith("gpt-") || /^o\d/.test(id) || id.startsWith("chatgpt-")) && !id.includes("instruct"));
      return filterModelIds(chat);
    }
    case "xai": {
      if (!keys.xaiApiKey) throw new Error(NEED_KEY);
      return filterModelIds(ids((await getJson(API_BASES.xai + "/v1/models", bearer(keys.xaiApiKey))).data));
    }
    case "gemini": {
      if (!keys.geminiApiKey) throw new Error(NEED_KEY);
      const page = await getJson(API_BASES.gemini + "/v1beta/models?pageSize=1000", { "x-goog-api-key": keys.geminiApiKey });
      const names = list(page.models)
        .filter((m) => Array.isArray(m.supportedGenerationMethods) && m.supportedGenerationMethods.includes("generateContent") && typeof m.name === "string")
        .map((m) => (m.name as string).replace(/^models\//, ""));
      return filterModelIds(names);
    }
    case "ollama": {
      const base = trimSlashes(keys.ollamaBaseUrl ?? "");
      if (!base) throw new Error("Set the server URL first");
      return ids((await getJson(base + "/api/tags", {})).models, "name").sort(naturalCompare);
    }
    case "custom": {
      const base = trimSlashes(keys.customBaseUrl ?? "");
      if (!base) throw new Error("Set the base URL first");
      return ids((await getJson(base + "/models", keys.customApiKey ? bearer(keys.customApiKey) : {})).data).sort(naturalCompare);
    }
  }
}

// The settings dialog's "Test connection": a success status is reachable.
export async function ollamaReachable(url: string): Promise<boolean> {
  try {
    const res = await fetch(trimSlashes(url) + "/api/tags", { signal: AbortSignal.timeout(LIST_TIMEOUT_MS) });
    return res.ok;
  } catch {
    return false;
  }
}

// ---- the model picker's live lists, kept for the page's lifetime ----

export type ListedFamily = Exclude<ProviderFamily, "playbooks">;

export const liveListKey = (provider: ListedFamily, keys: ProviderKeys) => [provider, keys.ollamaBaseUrl ?? "", keys.customBaseUrl ?? ""].join("|");

const liveLists = new Map<string, string[]>();
const listing = new Map<string, Promise<string[]>>();

export function cachedModelList(key: string): string[] | undefined {
  return liveLists.get(key);
}

// One listing at a time per key; a success replaces what the key had.
export function listModelsInto(provider: ListedFamily, keys: ProviderKeys): Promise<string[]> {
  const key = liveListKey(provider, keys);
  let p = listing.get(key);
  if (!p) {
    p = listProviderModels(provider, keys)
      .then((ids) => {
        liveLists.set(key, ids);
        return ids;
      })
      .finally(() => listing.delete(key));
    listing.set(key, p);
  }
  return p;
}

export function forgetModelListsForTests(): void {
  liveLists.clear();
  listing.clear();
}

// "Get a key": the desktop opens the provider's key page in the user's browser.
export async function openKeyPage(url: string): Promise<void> {
  if (isDesktop()) await invokeCommand("open_external_url", { url });
  else window.open(url, "_blank", "noopener,noreferrer");
}
