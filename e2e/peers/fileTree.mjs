// Every file under a folder with its text (a link read through to its target), keyed by its path
// from the folder: what a test compares before and after a change to the folder.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

export function fileTree(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const p = join(dir, name);
      const st = statSync(p, { throwIfNoEntry: false });
      if (st?.isDirectory()) walk(p);
      else out[relative(root, p)] = readFileSync(p, "utf8");
    }
  };
  walk(root);
  return out;
}
