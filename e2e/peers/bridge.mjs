// The page's own bridge module (ui/src/bridge/bridge.ts), bundled on the fly so a browser test
// can call invokeCommand, invokeRaw and listenEvent in a page served by the core.
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const uiRoot = new URL("../../ui/", import.meta.url);
const require = createRequire(new URL("package.json", uiRoot));

let cached;

export async function bridgeBundle() {
  if (cached) return cached;
  const vite = await import(pathToFileURL(require.resolve("vite")).href);
  const out = await vite.build({
    configFile: false,
    logLevel: "silent",
    root: uiRoot.pathname,
    build: {
      write: false,
      minify: false,
      lib: { entry: new URL("src/bridge/bridge.ts", uiRoot).pathname, formats: ["iife"], name: "QuenvelBridge" },
    },
  });
  cached = (Array.isArray(out) ? out[0] : out).output[0].code;
  return cached;
}

// Loads the bundle into the page as window.QuenvelBridge (evaluated by the test driver, so
// the page's own script policy is not involved).
export async function loadBridge(page) {
  const code = await bridgeBundle();
  await page.evaluate(`${code}\nwindow.QuenvelBridge = QuenvelBridge; true`);
}
