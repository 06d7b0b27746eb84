// The built-in kits from the page's assets: `harnesses/{folder}/` with harness.json, README.md and
// every kit file under files/.
import { type HarnessManifest, type HarnessPackage, loadPackage } from "./manifest";

export interface BuiltinKit {
  folder: string;
  manifest: HarnessManifest;
  readme: string;
}

// The kit folder and the name inside it of an asset key such as "../kits/laravel/files/AGENTS.md".
export function splitKitAsset(key: string): { folder: string; name: string } | null {
  const m = /(?:^|\/)kits\/([^/]+)\/(.+)$/.exec(key);
  return m ? { folder: m[1], name: m[2] } : null;
}

const ignored = (folder: string) => folder.startsWith("_") || folder.startsWith(".");

// Every kit whose manifest loads against the files present in the build, each file an empty
// placeholder; the others are left out without a word.
export function builtinKitsFrom(manifests: Record<string, string>, readmes: Record<string, string>, fileKeys: readonly string[]): BuiltinKit[] {
  const byFolder = new Map<string, Record<string, string>>();
  const texts = (folder: string) => {
    let t = byFolder.get(folder);
    if (!t) byFolder.set(folder, (t = {}));
    return t;
  };
  for (const [key, text] of Object.entries(manifests)) {
    const at = splitKitAsset(key);
    if (at && at.name === "harness.json" && !ignored(at.folder)) texts(at.folder)["harness.json"] = text;
  }
  for (const [key, text] of Object.entries(readmes)) {
    const at = splitKitAsset(key);
    if (at && at.name === "README.md" && byFolder.has(at.folder)) texts(at.folder)["README.md"] = text;
  }
  for (const key of fileKeys) {
    const at = splitKitAsset(key);
    if (at && at.name.startsWith("files/") && byFolder.has(at.folder)) texts(at.folder)[at.name] = "";
  }
  const kits: BuiltinKit[] = [];
  for (const [folder, t] of byFolder) {
    try {
      const pkg: HarnessPackage = loadPackage(t, "bundled");
      kits.push({ folder, manifest: pkg.manifest, readme: pkg.readme });
    } catch {
      // A kit that does not load is never offered.
    }
  }
  return kits.sort((a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0));
}
