// The page's catalogue: the build's keys and address, the page's storage and clock, the built-in
// kits, and the service switch.
import { isServiceOn } from "../../shell/store/services";
import { type CatalogueBuild, catalogueBuild } from "../model/catalogue";
import { listBuiltinKits, loadBuiltinPackage } from "./builtinKits";
import { type Catalogue, createCatalogue } from "./catalogueClient";

export { CATALOGUE_CACHE_KEY, type CatalogueItem, catalogueItems, type CatalogueState } from "./catalogueClient";

const build: CatalogueBuild = catalogueBuild(import.meta.env as Record<string, string | undefined>);

export const catalogue: Catalogue = createCatalogue({
  keys: build.keys,
  address: build.address,
  now: () => Date.now(),
  storage: () => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  },
  fetch: (input, init) => globalThis.fetch(input, init),
  builtins: listBuiltinKits,
  loadBuiltin: loadBuiltinPackage,
  serviceOn: () => isServiceOn("stack-harnesses"),
});

export const refreshCatalogue = (force = false) => catalogue.refreshCatalogue(force);
export const loadHarness = (id: string) => catalogue.loadHarness(id);
export const catalogueManifests = () => catalogue.catalogueManifests();
export const useCatalogue = catalogue.store;
