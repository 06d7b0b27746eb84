// The catalogue client behind the panel's list: the built-in kits and what a verified online catalogue adds or
// updates. Verified content is cached in local storage and verified again at every load.
import { create } from "zustand";
import { type CatalogueManifest, harnessFileAddress, type TrustedCatalogueKey, verifyCatalogue, verifyHarness } from "../model/catalogue";
import type { BuiltinKit } from "../model/kits";
import type { HarnessManifest, HarnessPackage, HarnessSource } from "../model/manifest";
import type { HostedStatus } from "../model/status";
import { compareVersions } from "../model/versions";

export const CATALOGUE_CACHE_KEY = "quenvel_harness_catalogue_v1";
export const CATALOGUE_REUSE_MS = 43_200_000;
const REQUEST_LIMIT_MS = 10_000;
const encoder = new TextEncoder();
const utf8ToBytes = (text: string) => encoder.encode(text);

export interface CatalogueItem {
  manifest: HarnessManifest;
  readme: string;
  source: HarnessSource;
  bundledVersion?: string;
}

export interface CatalogueState {
  items: CatalogueItem[];
  hostedStatus: HostedStatus;
  hostedMessage?: string;
  checkedAt?: number;
}

type FailureClass = "unavailable" | "rejected";
class CatalogueFailure extends Error {
  constructor(
    message: string,
    readonly kind: FailureClass,
  ) {
    super(message);
  }
}

interface CacheDoc {
  fetchedAt: number;
  index: unknown;
  files: Record<string, Record<string, string>>;
}

interface Verified {
  fetchedAt: number;
  index: unknown;
  manifest: CatalogueManifest;
  files: Record<string, Record<string, string>>;
  packages: Map<string, HarnessPackage>;
}

export interface CatalogueOptions {
  keys: readonly TrustedCatalogueKey[];
  address: string;
  now: () => number;
  storage: () => Storage | null;
  fetch: typeof fetch;
  builtins: () => BuiltinKit[];
  loadBuiltin: (folder: string) => Promise<HarnessPackage>;
  serviceOn: () => boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function catalogueItems(builtins: readonly BuiltinKit[], hosted: Iterable<HarnessPackage>): CatalogueItem[] {
  const items: CatalogueItem[] = builtins.map((k) => ({ manifest: k.manifest, readme: k.readme, source: "bundled" }));
  for (const pkg of hosted) {
    const i = items.findIndex((it) => it.manifest.id === pkg.manifest.id);
    if (i < 0) items.push({ manifest: pkg.manifest, readme: pkg.readme, source: "hosted" });
    else if (compareVersions(pkg.manifest.version, items[i].manifest.version) > 0) {
      items[i] = { manifest: pkg.manifest, readme: pkg.readme, source: "hosted", bundledVersion: items[i].manifest.version };
    }
  }
  return items.sort((a, b) => a.manifest.name.localeCompare(b.manifest.name));
}

export function createCatalogue(options: CatalogueOptions) {
  const o = options;
  const store = create<CatalogueState>(() => ({ items: catalogueItems(o.builtins(), []), hostedStatus: "idle" }));
  let packages = new Map<string, HarnessPackage>();
  let running: Promise<void> | null = null;

  async function fetchBytes(url: string): Promise<Uint8Array> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(new Error(`No answer from ${url} within 10 seconds`)), REQUEST_LIMIT_MS);
    try {
      let res: Response;
      try {
        res = await o.fetch(url, { cache: "no-cache", signal: abort.signal });
      } catch (e) {
        throw new CatalogueFailure(abort.signal.aborted ? message(abort.signal.reason) : message(e), "unavailable");
      }
      if (!res.ok) throw new CatalogueFailure(`${res.status} for ${url}`, "unavailable");
      try {
        return new Uint8Array(await res.arrayBuffer());
      } catch (e) {
        throw new CatalogueFailure(abort.signal.aborted ? message(abort.signal.reason) : message(e), "unavailable");
      }
    } finally {
      clearTimeout(timer);
    }
  }

  function verifyStored(index: unknown, files: Record<string, Record<string, string>>, fetchedAt: number): Verified {
    const manifest = verifyCatalogue(index, o.keys);
    const verified = new Map<string, HarnessPackage>();
    for (const [id, texts] of Object.entries(files)) {
      const entry = manifest.harnesses.find((h) => h.id === id);
      if (!entry || !isObject(texts)) throw new Error(`${id} is not in the cached catalogue`);
      const bytes: Record<string, Uint8Array> = {};
      for (const [name, text] of Object.entries(texts)) {
        if (typeof text !== "string") throw new Error(`${id}: ${name} is not text`);
        Object.defineProperty(bytes, name, { value: utf8ToBytes(text), enumerable: true, configurable: true, writable: true });
      }
      verified.set(id, verifyHarness(entry, bytes));
    }
    return { fetchedAt, index, manifest, files, packages: verified };
  }

  // Any failure discards the whole cache for this run.
  function loadCache(): Verified | null {
    if (!o.keys.length) return null;
    try {
      const text = o.storage()?.getItem(CATALOGUE_CACHE_KEY);
      if (!text) return null;
      const doc = JSON.parse(text) as CacheDoc;
      if (!isObject(doc) || typeof doc.fetchedAt !== "number" || !isObject(doc.files)) return null;
      return verifyStored(doc.index, doc.files, doc.fetchedAt);
    } catch {
      return null;
    }
  }

  async function fetchCatalogue(cache: Verified | null): Promise<Verified> {
    if (!o.keys.length) throw new CatalogueFailure("No trusted catalogue key in this build", "unavailable");
    const bytes = await fetchBytes(o.address);
    let index: unknown;
    let manifest: CatalogueManifest;
    try {
      index = JSON.parse(new TextDecoder().decode(bytes));
      manifest = verifyCatalogue(index, o.keys);
    } catch (e) {
      throw new CatalogueFailure(message(e), "rejected");
    }
    if (cache && Date.parse(manifest.issuedAt) < Date.parse(cache.manifest.issuedAt)) {
      throw new CatalogueFailure("The hosted catalogue is older than the one already verified", "rejected");
    }
    const builtins = o.builtins();
    const files: Record<string, Record<string, string>> = {};
    const verified = new Map<string, HarnessPackage>();
    for (const entry of manifest.harnesses) {
      const builtin = builtins.find((k) => k.manifest.id === entry.id);
      if (builtin && compareVersions(entry.version, builtin.manifest.version) <= 0) continue;
      const cachedEntry = cache?.manifest.harnesses.find((h) => h.id === entry.id);
      const cachedTexts = cache?.files[entry.id];
      const got: Record<string, Uint8Array> = {};
      for (const [name, digest] of Object.entries(entry.files)) {
        const cached = cachedTexts && Object.hasOwn(cachedTexts, name) && cachedEntry?.files[name] === digest ? cachedTexts[name] : undefined;
        const value = cached !== undefined ? utf8ToBytes(cached) : await fetchBytes(harnessFileAddress(o.address, entry.id, entry.version, name));
        Object.defineProperty(got, name, { value, enumerable: true, configurable: true, writable: true });
      }
      try {
        const pkg = verifyHarness(entry, got);
        verified.set(entry.id, pkg);
        const texts: Record<string, string> = {};
        const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
        for (const [name, b] of Object.entries(got)) Object.defineProperty(texts, name, { value: decoder.decode(b), enumerable: true, configurable: true, writable: true });
        files[entry.id] = texts;
      } catch {
        // One harness that fails its digests or its manifest is dropped alone.
      }
    }
    const fetchedAt = o.now();
    try {
      o.storage()?.setItem(CATALOGUE_CACHE_KEY, JSON.stringify({ fetchedAt, index, files }));
    } catch {
      // A full or refused storage only costs the next start a download.
    }
    return { fetchedAt, index, manifest, files, packages: verified };
  }

  async function refresh(force: boolean): Promise<void> {
    const cache = loadCache();
    if (cache) {
      packages = cache.packages;
      store.setState({ items: catalogueItems(o.builtins(), packages.values()), hostedStatus: "ok", checkedAt: cache.fetchedAt });
      if (!force && o.now() - cache.fetchedAt < CATALOGUE_REUSE_MS) return;
    }
    store.setState({ hostedStatus: "checking" });
    try {
      const fresh = await fetchCatalogue(cache);
      packages = fresh.packages;
      store.setState({ items: catalogueItems(o.builtins(), packages.values()), hostedStatus: "ok", hostedMessage: undefined, checkedAt: fresh.fetchedAt });
    } catch (e) {
      const kind: FailureClass = e instanceof CatalogueFailure ? e.kind : "rejected";
      store.setState({
        hostedStatus: cache ? "ok" : kind,
        hostedMessage: kind === "rejected" ? `Hosted catalogue refused: ${message(e)}` : undefined,
      });
    }
  }

  return {
    store,
    refreshCatalogue(force = false): Promise<void> {
      if (!o.serviceOn()) return Promise.resolve();
      return (running ??= refresh(force).finally(() => (running = null)));
    },
    catalogueManifests: (): HarnessManifest[] => store.getState().items.map((i) => i.manifest),
    async loadHarness(id: string): Promise<HarnessPackage> {
      const item = store.getState().items.find((i) => i.manifest.id === id);
      if (!item) throw new Error(`The harness ${id} is not in the catalogue`);
      if (item.source === "hosted") {
        const pkg = packages.get(id);
        if (!pkg) throw new Error(`The hosted harness ${id} is not available; try again`);
        return pkg;
      }
      const kit = o.builtins().find((k) => k.manifest.id === id);
      if (!kit) throw new Error(`The harness ${id} is not bundled`);
      return o.loadBuiltin(kit.folder);
    },
  };
}

export type Catalogue = ReturnType<typeof createCatalogue>;

