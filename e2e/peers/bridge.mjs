// The page's own bridge module (ui/src/bridge/bridge.ts), bundled on the fly so a browser test
// can call invokeCommand, invokeRaw and listenEvent in a page served by the core.
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const uiRoot = new URL("../../ui/", import.meta.url);
const require = createRequire(new URL("package.json", uiRoot));

const cached = new Map();

// One of the page's modules (a path under ui/src) as a script that sets the global `name`; `root`
// another checkout's ui folder.
export async function pageModuleBundle(entry, name, minify = false, root = uiRoot) {
  const key = entry + "|" + name + "|" + minify + "|" + root;
  if (cached.has(key)) return cached.get(key);
  const vite = await import(pathToFileURL(require.resolve("vite")).href);
  const out = await vite.build({
    configFile: false,
    logLevel: "silent",
    root: new URL(root).pathname,
    build: {
      write: false,
      minify,
      lib: { entry: new URL(entry, root).pathname, formats: ["iife"], name },
    },
  });
  const code = (Array.isArray(out) ? out[0] : out).output[0].code;
  cached.set(key, code);
  return code;
}

export function bridgeBundle() {
  return pageModuleBundle("src/bridge/bridge.ts", "QuenvelBridge");
}

// Loads the bundle into the page as window.QuenvelBridge (evaluated by the test driver, so
// the page's own script policy is not involved).
export async function loadBridge(page) {
  const code = await bridgeBundle();
  await page.evaluate(`${code}\nwindow.QuenvelBridge = QuenvelBridge; true`);
}

// Source text that imports the page's modules (paths under ui/src, from "/src/..."), bundled as
// a script that sets the global `name`.
export async function pageScriptBundle(source, name) {
  const key = "script|" + source + "|" + name;
  if (cached.has(key)) return cached.get(key);
  const vite = await import(pathToFileURL(require.resolve("vite")).href);
  const id = "\0quenvel-script.tsx";
  const out = await vite.build({
    configFile: false,
    logLevel: "silent",
    root: uiRoot.pathname,
    define: { "process.env.NODE_ENV": '"production"' },
    plugins: [{ name: "quenvel-script", resolveId: (s) => (s.endsWith("quenvel-script") ? id : null), load: (s) => (s === id ? source : null) }],
    build: { write: false, minify: false, lib: { entry: "quenvel-script", formats: ["iife"], name } },
  });
  const code = (Array.isArray(out) ? out[0] : out).output[0].code;
  cached.set(key, code);
  return code;
}
