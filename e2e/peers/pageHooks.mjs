// The page as the core serves it, built from the same sources with a handle on some of its own
// modules (window.QuenvelPage), for browser tests of page functions that no control reaches
// yet. The test's browser gets this build in place of the core's assets; everything else (the
// bridge, the events, the core's headers) is the core's.
import { createHash } from "node:crypto";
import { mkdir, readdir, readFile, rename, rm, stat, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchBrowser, openApp, seedSettings } from "./core.mjs";

const uiRoot = new URL("../../ui/", import.meta.url);
const require = createRequire(new URL("package.json", uiRoot));

// Plain script appended to the page's entry; imports are hoisted, so the modules are the page's own.
const HOOKS = `
import * as __shellIntegration from "./terminal/store/shellIntegration";
import * as __commandRunner from "./terminal/store/commandRunner";
import { useTerminalStore as __store } from "./terminal/store";
import { getTerminal as __getTerminal } from "./terminal/widget/registry";
import { recentOutput as __recentOutput } from "./terminal/output/channel";
import * as __guard from "./copilot/store/guard";
import * as __zuziz from "./copilot/store/zuzizStore";
import * as __conversation from "./copilot/store/conversation";
import * as __families from "./copilot/store/families";
import * as __vaultDoor from "./vault/store/vault";
import { useAgentStore as __agents, controllerFor as __controllerFor } from "./agents/store/records";
import { agentEngine as __agentEngine } from "./agents/store/hub";
import { useAcpStore as __acp } from "./agents/acp/store/acpStore";
import { AiGuardrailsSection as __AiGuardrailsSection } from "./copilot/view/AiGuardrailsSection";
import * as __harnessDetection from "./harnesses/store/detection";
import { ProjectFiles as __ProjectFiles } from "./harnesses/store/projectFiles";
import * as __harnessPanel from "./harnesses/store/panel";
import { validateManifest as __validateManifest } from "./harnesses/model/manifest";
import { runWorkflow as __runWorkflow } from "./agents/store/workflows";
import { invokeCommand as __invokeCommand } from "./bridge/bridge";
import { createElement as __h } from "react";
import { createRoot as __createRoot } from "react-dom/client";
import * as __workflows from "./agents/workflows/store/workflows";
import * as __workflowScripts from "./agents/workflows/model/scripts";
import * as __workflowReviews from "./agents/workflows/store/reviews";
import * as __workflowGit from "./agents/workflows/model/git";
// Renders a page section that no dialog shows yet into the element, in the page's own React.
const __mount = (el, name) => __createRoot(el).render(__h({ AiGuardrailsSection: __AiGuardrailsSection }[name]));
window.QuenvelPage = { ...__shellIntegration, ...__commandRunner, store: __store, getTerminal: __getTerminal, recentOutput: __recentOutput, guard: __guard, copilot: { ...__zuziz, ...__conversation, ...__families }, vault: __vaultDoor, agents: __agents, agentEngine: __agentEngine, controllerFor: __controllerFor, mount: __mount, harnesses: { ...__harnessDetection, panel: __harnessPanel, ProjectFiles: __ProjectFiles, validateManifest: __validateManifest, runWorkflow: __runWorkflow, invokeCommand: __invokeCommand }, workflows: __workflows, runWorkflow: __runWorkflow, workflowScripts: __workflowScripts, workflowReviews: __workflowReviews, workflowGit: __workflowGit };
window.QuenvelPage.acp = __acp;
`;

// A document the test serves counts as a public one to Chromium, which would then refuse its
// sockets to the core on loopback; browsers of these tests let it through.
export const HOOKED_BROWSER_ARGS = ["--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests"];

let built = null;

async function build() {
  const vite = await import(pathToFileURL(require.resolve("vite")).href);
  const out = await vite.build({
    configFile: new URL("vite.config.ts", uiRoot).pathname,
    root: uiRoot.pathname,
    logLevel: "silent",
    build: { write: false },
    plugins: [
      {
        name: "quenvel-page-hooks",
        enforce: "pre",
        transform(code, id) {
          return id.split("?")[0].endsWith("/src/main.tsx") ? code + HOOKS : null;
        },
      },
    ],
  });
  const files = new Map();
  for (const o of (Array.isArray(out) ? out : [out]).flatMap((x) => x.output))
    files.set("/" + o.fileName, Buffer.from(o.type === "chunk" ? o.code : o.source));
  return files;
}

// Every browser test file runs in a process of its own, and a page build costs a core for half
// a minute: the first file to need it builds into a folder named by the page's sources, and the
// others read that folder.
const uiDir = fileURLToPath(uiRoot);
const BUILD_INPUTS = ["src", "public", "index.html", "vite.config.ts", "package-lock.json", "tsconfig.json", ".env", ".env.production", ".env.local", ".env.production.local"];
const LOCK_STALE_MS = 10 * 60_000;

async function hashTree(hash, dir, rel) {
  let entries;
  try {
    entries = await readdir(path.join(dir, rel), { withFileTypes: true });
  } catch (e) {
    if (e.code === "ENOTDIR") {
      hash.update(rel + "\0").update(await readFile(path.join(dir, rel))).update("\0");
      return;
    }
    if (e.code === "ENOENT") return;
    throw e;
  }
  entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const e of entries) await hashTree(hash, dir, path.join(rel, e.name));
}

async function sourceKey() {
  const hash = createHash("sha256").update(HOOKS).update(build.toString());
  // Build settings come from the environment too (a test may name its own catalogue).
  const settings = Object.entries(process.env).filter(([k]) => k.startsWith("VITE_")).sort(([a], [b]) => (a < b ? -1 : 1));
  hash.update(JSON.stringify(settings));
  for (const name of BUILD_INPUTS) await hashTree(hash, uiDir, name);
  return hash.digest("hex").slice(0, 24);
}

async function readBuild(dir) {
  const names = JSON.parse(await readFile(path.join(dir, "files.json"), "utf8"));
  const files = new Map();
  for (const name of names) files.set(name, await readFile(path.join(dir, "files", name)));
  return files;
}

async function writeBuild(dir, files) {
  const tmp = `${dir}.tmp-${process.pid}`;
  await rm(tmp, { recursive: true, force: true });
  for (const [name, body] of files) {
    const target = path.join(tmp, "files", name);
    await mkdir(path.dirname(target), { recursive: true });
    await writeFile(target, body);
  }
  await writeFile(path.join(tmp, "files.json"), JSON.stringify([...files.keys()]));
  try {
    await rename(tmp, dir);
  } catch (e) {
    // Another process finished the same build first: its folder is as good as ours.
    await rm(tmp, { recursive: true, force: true });
    if (e.code !== "ENOTEMPTY" && e.code !== "EEXIST") throw e;
  }
}

// Builds of earlier sources go once nobody has made them for an hour.
async function dropOldBuilds(keep) {
  const prefix = "quenvel-hooked-page-";
  for (const name of await readdir(os.tmpdir())) {
    const full = path.join(os.tmpdir(), name);
    if (!name.startsWith(prefix) || full === keep || name.includes(".")) continue;
    const age = await stat(full).then((s) => Date.now() - s.mtimeMs, () => 0);
    if (age > 3_600_000) await rm(full, { recursive: true, force: true });
  }
}

async function sharedBuild() {
  const dir = path.join(os.tmpdir(), `quenvel-hooked-page-${await sourceKey()}`);
  const lock = `${dir}.lock`;
  for (;;) {
    try {
      return await readBuild(dir);
    } catch (e) {
      if (e.code !== "ENOENT") throw e;
    }
    try {
      await mkdir(lock);
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
      const since = await stat(lock).then((s) => Date.now() - s.mtimeMs, () => 0);
      // A builder that died leaves its lock; anyone may take it over once it is old.
      if (since > LOCK_STALE_MS) await rm(lock, { recursive: true, force: true });
      else await new Promise((r) => setTimeout(r, 250));
      continue;
    }
    try {
      const files = await build();
      await writeBuild(dir, files);
      await dropOldBuilds(dir);
      return files;
    } finally {
      await rm(lock, { recursive: true, force: true });
    }
  }
}

const TYPES = { js: "text/javascript", css: "text/css", html: "text/html", svg: "image/svg+xml", woff2: "font/woff2", json: "application/json" };

// Serves the hooked build to `page` for the core at `origin`; call before opening the app.
export async function usePageHooks(page, origin) {
  built ??= sharedBuild();
  const files = await built;
  await page.route(origin + "/**", async (route) => {
    const path = new URL(route.request().url()).pathname;
    const name = path === "/" ? "/index.html" : path;
    if (!files.has(name)) return route.fallback();
    const type = TYPES[name.split(".").pop()] ?? "application/octet-stream";
    if (name === "/index.html") {
      // The document keeps the core's own headers (its content policy among them).
      const response = await route.fetch();
      return route.fulfill({ response, body: files.get(name), headers: { ...response.headers(), "content-type": type } });
    }
    return route.fulfill({ status: 200, body: files.get(name), headers: { "content-type": type } });
  });
}

// Headless Chromium on the core's page with these hooks, the given settings seeded, opened.
// `args`: the browser's further flags (a test's host mapping and certificate pins).
export async function openHookedApp(core, settings = { sessionRestore: "empty" }, { args = [] } = {}) {
  const browser = await launchBrowser({ args: [...HOOKED_BROWSER_ARGS, "--disable-webgl", "--disable-3d-apis", ...args] });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await usePageHooks(page, core.origin);
  await seedSettings(page, settings);
  if (process.env.QV_DEBUG) page.on("console", (m) => console.log("page:", m.type(), m.text()));
  try {
    await openApp(page, core.url);
  } catch (e) {
    // A page that never came up leaves no browser behind to keep the test process alive.
    await browser.close().catch(() => {});
    throw e;
  }
  return { browser, page };
}
