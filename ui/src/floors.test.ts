// @vitest-environment node
// The page's floors run one way: a file imports only from its own floor and the floors below it
// (the table below; ui/src/README.md says what each floor holds). Tests may reach any floor.
import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

type Floor = "bridge" | "kit" | "model" | "device" | "store" | "view";

const MAY_IMPORT: Record<Floor, readonly Floor[]> = {
  bridge: ["bridge"],
  kit: ["kit"],
  model: ["model"],
  device: ["bridge", "kit", "model", "device"],
  store: ["bridge", "model", "device", "store"],
  view: ["bridge", "kit", "model", "device", "store", "view"],
};

// The packages each floor may use: the bridge none, the models only the noble primitives
// (hashes, curves, ciphers), the recovery-phrase word list and the QR encoder, React and the icons the kit
// and the views, xterm the devices, zustand the stores and the views, the transfer engines the
// stores.
const PACKAGES: Record<Floor, RegExp | null> = {
  bridge: null,
  kit: /^(react|react-dom|lucide-react|tailwind-merge)(\/|$)/,
  model: /^(@noble\/(hashes|curves|ciphers)\/|@scure\/bip39(\/|$)|uqr$)/,
  device: /^@xterm\//,
  store: /^(zustand|zmodem\.js|trzsz)(\/|$)/,
  view: /^(react|react-dom|lucide-react|zustand)(\/|$)/,
};

// A path below ui/src names its floor: bridge/ and kit/ are floors of their own, the terminal's
// output/ and widget/ are its devices, and inside every other folder (or one of its parts)
// model/, store/ or view/.
function floorOf(path: string): Floor | null {
  if (path === "main.tsx") return "view";
  const parts = path.split("/");
  const [top, second, third] = parts;
  const floor = (name: string | undefined) => name === "model" || name === "store" || name === "view";
  if (top === "bridge" || top === "kit") return top;
  if (top === "terminal" && (second === "output" || second === "widget")) return "device";
  // A part of a subsystem with floors of its own: hosts/import/model/, files/view/model/.
  if (parts.length > 3 && floor(third)) return third as Floor;
  if (floor(second)) return second as Floor;
  return null;
}

// A side-effect import starts its line, so a text that ends in the word "import" is none.
const SPECIFIER = /\b(?:import|export)\s[^"'`;]*?\bfrom\s*["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']|^\s*import\s*["']([^"']+)["']/gm;

// What is wrong with the imports of one file: each import that runs upward, or a file outside
// every floor.
function wrongImports(file: string, text: string): string[] {
  const from = floorOf(file);
  if (!from) return [`${file} lies on no floor`];
  const wrong: string[] = [];
  for (const m of text.matchAll(SPECIFIER)) {
    const spec = m[1] ?? m[2] ?? m[3];
    if (!spec.startsWith(".")) {
      if (!PACKAGES[from]?.test(spec)) wrong.push(`${file} (${from}) imports ${spec}`);
      continue;
    }
    const target = posix.normalize(posix.join(posix.dirname(file), spec));
    const to = floorOf(target);
    if (!to || !MAY_IMPORT[from].includes(to)) wrong.push(`${file} (${from}) imports ${target} (${to ?? "no floor"})`);
  }
  return wrong;
}

function pageFiles(dir: string, root = dir): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return pageFiles(path, root);
    if (!/\.tsx?$/.test(e.name) || /\.test\.tsx?$/.test(e.name)) return [];
    return [relative(root, path).split("\\").join("/")];
  });
}

describe("page floors", () => {
  it.each([
    ["bridge/bridge.ts", 'import { useTerminalStore } from "../terminal/store";', 1],
    ["shell/model/settings.ts", 'import type { Tone } from "../../kit/ui";', 1],
    ["hosts/model/address.ts", 'export { parse } from "../store/launchArgs";', 1],
    ["terminal/widget/registry.ts", 'import { useTerminalStore } from "../store";', 1],
    ["terminal/store/connect.ts", 'const v = await import("../view/TerminalPane");', 1],
    ["prompts/store/prompts.ts", 'import { useState } from "react";', 1],
    ["shell/model/workspaces.ts", 'import { create } from "zustand";', 1],
    ["terminal/widget/registry.ts", 'import { Terminal } from "@xterm/xterm";\nimport "@xterm/xterm/css/xterm.css";', 0],
    ["terminal/store/connect.ts", 'import { sendInput } from "../output/channel";\nimport { writeNotice } from "../widget/registry";', 0],
    ["shell/view/AppRoot.tsx", 'import { Button } from "../../kit/ui";\nimport { invokeCommand } from "../../bridge/bridge";', 0],
    ["hosts/import/model/csv.ts", 'import { x } from "../../store/hostsSlice";', 1],
    ["hosts/import/model/csv.ts", 'import { x } from "../../model/address";', 0],
    ["files/view/model/entries.ts", 'import { FileList } from "../view/FileList";', 1],
    ["shell/helpers.ts", "", 1],
    ["cloud/view/Dialog.tsx", '<p title="left to import">{"Nothing to import"}</p>', 0],
  ])("%s: %s", (file, text, count) => {
    expect(wrongImports(file, text)).toHaveLength(count);
  });

  it("every import of the page runs downward", () => {
    const root = fileURLToPath(new URL(".", import.meta.url));
    const files = pageFiles(root);
    expect(files.length).toBeGreaterThan(100);
    const wrong = files.flatMap((f) => wrongImports(f, readFileSync(join(root, f), "utf8")));
    expect(wrong).toEqual([]);
  });
});
