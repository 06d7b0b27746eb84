// For the phone bridge's browser test: the page as the core serves it with a handle on the
// bridge's status store, the agent records and the terminal store, and the phone: a principal in the test process made of the
// page's own pairing and record modules, loaded through Vite's module loader.
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { launchBrowser, openApp, seedSettings } from "./peers/core.mjs";
import { HOOKED_BROWSER_ARGS } from "./peers/pageHooks.mjs";

const uiRoot = new URL("../ui/", import.meta.url);
const require = createRequire(new URL("package.json", uiRoot));
const vite = () => import(pathToFileURL(require.resolve("vite")).href);

const HOOKS = `
import { useAgentStore as __agents } from "./agents/store/records";
import { useTerminalStore as __store } from "./terminal/store";
import { useAgentBridge as __bridge } from "./sync/store/bridgeService";
window.QuenvelPhoneBridge = {
  store: __store,
  agents: __agents,
  bridge: __bridge,
};
`;

let built = null;

async function build() {
  const { build } = await vite();
  const out = await build({
    configFile: new URL("vite.config.ts", uiRoot).pathname,
    root: uiRoot.pathname,
    logLevel: "silent",
    build: { write: false },
    plugins: [{ name: "phone-bridge-hooks", enforce: "pre", transform: (code, id) => (id.split("?")[0].endsWith("/src/main.tsx") ? code + HOOKS : null) }],
  });
  const files = new Map();
  for (const o of (Array.isArray(out) ? out : [out]).flatMap((x) => x.output)) files.set("/" + o.fileName, o.type === "chunk" ? o.code : o.source);
  return files;
}

const TYPES = { js: "text/javascript", css: "text/css", html: "text/html", svg: "image/svg+xml", woff2: "font/woff2", json: "application/json" };

export async function openBridgeApp(core, settings) {
  built ??= build();
  const files = await built;
  const browser = await launchBrowser({ args: [...HOOKED_BROWSER_ARGS, "--disable-webgl", "--disable-3d-apis"] });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.route(core.origin + "/**", async (route) => {
    const path = new URL(route.request().url()).pathname;
    const name = path === "/" ? "/index.html" : path;
    if (!files.has(name)) return route.fallback();
    const type = TYPES[name.split(".").pop()] ?? "application/octet-stream";
    if (name === "/index.html") {
      const response = await route.fetch();
      return route.fulfill({ response, body: files.get(name), headers: { ...response.headers(), "content-type": type } });
    }
    return route.fulfill({ status: 200, body: Buffer.from(files.get(name)), headers: { "content-type": type } });
  });
  await seedSettings(page, settings);
  if (process.env.QV_DEBUG) page.on("console", (m) => console.log("page:", m.type(), m.text()));
  await openApp(page, core.url);
  return { browser, page };
}

// The phone app as far as it binds: it pairs with a code and its six digits, then reads the
// "agents:" record and writes "agent-reply:" records of the space.
export async function startPhone(mailboxUrl) {
  const { createServer } = await vite();
  const server = await createServer({ configFile: new URL("vite.config.ts", uiRoot).pathname, root: uiRoot.pathname, logLevel: "silent", server: { middlewareMode: true, hmr: false }, appType: "custom" });
  const sync = await server.ssrLoadModule("/src/sync/model/recordSync.ts");
  const encoding = await server.ssrLoadModule("/src/sync/model/encoding.ts");
  const me = sync.newIdentity("Phone");
  let join = null;
  let session = null;
  let state = null;
  const values = new MemoryValues(sync);
  const phone = {
    id: me.id,
    canonicalJson: encoding.canonicalJson,
    // Joins with the code the computer shows; resolves to the six digits once it has answered.
    async join(code) {
      join = await sync.PairingJoin.join({ mailboxUrl, code, who: sync.publicIdentity(me), expectKind: "device" });
      for (;;) {
        const checked = await join.check();
        if (checked) return checked.sas;
        await new Promise((r) => setTimeout(r, 200));
      }
    },
    async granted() {
      for (;;) {
        const grant = await join.poll();
        if (grant) {
          session = new sync.SpaceSession(grant.space, me);
          state = sync.newSyncState(grant.space.epoch);
          await join.close({ spaceId: grant.space.spaceId, principalId: me.id, signSecret: me.signSecret });
          return;
        }
        await new Promise((r) => setTimeout(r, 200));
      }
    },
    async sync() {
      const { epochChanged } = await session.refresh();
      if (epochChanged || state.epoch !== session.state.epoch) sync.resetForEpoch(state, session.state.epoch);
      await sync.syncRecords({ client: session.client, keys: session.keys(), me: me.id, adapter: values.adapter, state, hash: (v) => encoding.canonicalJson(v) });
      return Object.fromEntries(values.map);
    },
    async write(key, value) {
      await phone.sync();
      values.map.set(key, value);
      await phone.sync();
    },
    async close() {
      await server.close();
    },
  };
  return phone;
}

class MemoryValues {
  constructor(sync) {
    this.adapter = new sync.MemoryAdapter();
    this.map = this.adapter.values;
  }
}
