// For the phone bridge's browser test, the phone: a principal in the test process made of the
// page's own pairing and record modules, loaded through Vite's module loader.
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const uiRoot = new URL("../ui/", import.meta.url);
const require = createRequire(new URL("package.json", uiRoot));
const vite = () => import(pathToFileURL(require.resolve("vite")).href);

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
