// The model catalogue as the page loads it: once per page load, from a day-old cache or the
// vendor's service, never failing (the old cache or the built-in table stands in).
import {
  BUILTIN_CATALOGUE,
  CATALOGUE_CACHE_KEY,
  CATALOGUE_PATH,
  CATALOGUE_TIMEOUT_MS,
  isFresh,
  isValidCatalogue,
  parseCachedCatalogue,
  priceFrom,
  type ModelCatalogue,
  type ModelPrice,
} from "../model/catalogue";
import { CATALOGUE_BASE } from "../model/providers";

export interface CatalogueDeps {
  base: string;
  storage: Storage | null;
  now: () => number;
  fetch: typeof fetch;
}

const defaults = (): CatalogueDeps => ({
  base: CATALOGUE_BASE,
  storage: typeof localStorage === "undefined" ? null : localStorage,
  now: Date.now,
  fetch: (...a) => fetch(...a),
});

export function builtinModelCatalogue(): ModelCatalogue {
  return BUILTIN_CATALOGUE;
}

export async function fetchBestCatalogue(deps: CatalogueDeps): Promise<ModelCatalogue> {
  const cached = parseCachedCatalogue(deps.storage?.getItem(CATALOGUE_CACHE_KEY) ?? null);
  if (cached && isFresh(cached, deps.now())) return cached.data;
  if (deps.base) {
    try {
      const res = await deps.fetch(deps.base + CATALOGUE_PATH, { cache: "no-cache", signal: AbortSignal.timeout(CATALOGUE_TIMEOUT_MS) });
      if (res.ok) {
        const data: unknown = await res.json();
        if (!isValidCatalogue(data)) throw new Error("Unexpected format");
        try {
          deps.storage?.setItem(CATALOGUE_CACHE_KEY, JSON.stringify({ fetchedAt: deps.now(), data }));
        } catch {
          // A full storage only costs the next page load a request.
        }
        return data;
      }
    } catch {
      // Falls back below.
    }
  }
  return cached?.data ?? BUILTIN_CATALOGUE;
}

let shared: Promise<ModelCatalogue> | null = null;

export function loadModelCatalogue(): Promise<ModelCatalogue> {
  shared ??= fetchBestCatalogue(defaults());
  return shared;
}

export function resetCatalogueForTests(): void {
  shared = null;
}

export function modelPrice(provider: string, model: string): ModelPrice | null {
  let storage: Storage | null = null;
  try {
    storage = typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    storage = null;
  }
  const cached = parseCachedCatalogue(storage?.getItem(CATALOGUE_CACHE_KEY) ?? null);
  return priceFrom(cached?.data ?? null, provider, model);
}
