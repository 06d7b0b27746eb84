// The kits built into the page. Manifests and read-mes are part of the main page; each kit file is
// its own text asset, fetched only when a package is loaded. The file glob is exhaustive because a
// plain glob skips dot-names, and every kit holds files under .claude/.
import { type BuiltinKit, builtinKitsFrom, splitKitAsset } from "../model/kits";
import { type HarnessPackage, loadPackage } from "../model/manifest";

const manifests = import.meta.glob<string>("../kits/*/harness.json", { query: "?raw", import: "default", eager: true });
const readmes = import.meta.glob<string>("../kits/*/README.md", { query: "?raw", import: "default", eager: true });
const kitFiles = import.meta.glob<string>("../kits/*/files/**", { query: "?raw", import: "default", exhaustive: true });

let kits: BuiltinKit[] | null = null;

export function listBuiltinKits(): BuiltinKit[] {
  return (kits ??= builtinKitsFrom(manifests, readmes, Object.keys(kitFiles)));
}

export async function loadBuiltinPackage(folder: string): Promise<HarnessPackage> {
  const texts: Record<string, string> = {};
  for (const [key, text] of Object.entries(manifests)) if (splitKitAsset(key)?.folder === folder) texts["harness.json"] = text;
  for (const [key, text] of Object.entries(readmes)) if (splitKitAsset(key)?.folder === folder) texts["README.md"] = text;
  for (const [key, load] of Object.entries(kitFiles)) {
    const at = splitKitAsset(key);
    if (at?.folder === folder && at.name.startsWith("files/")) texts[at.name] = await load();
  }
  return loadPackage(texts, "bundled");
}
