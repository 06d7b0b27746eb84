// @vitest-environment node
// The catalogue client against a small catalogue server on loopback that counts requests and
// serves catalogues signed with the development key of the test fixtures.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { type CatalogueEntry, DEV_CATALOGUE_KEY, type TrustedCatalogueKey } from "../model/catalogue";
import type { BuiltinKit } from "../model/kits";
import { validateManifest } from "../model/manifest";
import { harnessFiles, seedFrom, signCatalogue } from "../model/signingForTests";
import { catalogueStatusLine } from "../model/status";
import { CATALOGUE_CACHE_KEY, createCatalogue } from "./catalogueClient";

const seed = seedFrom(readFileSync(new URL("../../../../tests/fixtures/harnesses/catalogue-dev-key.txt", import.meta.url), "utf8"));

const routes = new Map<string, { status: number; body: Uint8Array | string }>();
const requests: string[] = [];
let base = "";
const server = createServer((req, res) => {
  requests.push(req.url ?? "");
  const r = routes.get(req.url ?? "");
  res.writeHead(r?.status ?? 404, { "content-type": "application/octet-stream" });
  res.end(r ? r.body : "not here");
});
beforeAll(async () => {
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", () => ok()));
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(() => new Promise<void>((ok) => server.close(() => ok())));

class MemoryStorage {
  items = new Map<string, string>();
  full = false;
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => {
    if (this.full) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    this.items.set(k, v);
  };
}

const manifestOf = (id: string, version: string, extra: object = {}) => ({ id, name: id.toUpperCase(), version, description: "d", files: [{ path: "AGENTS.md", mode: "managed-block" }, { path: ".claude/settings.json", mode: "merge-json" }], ...extra });

// Publishes harnesses beside a signed catalogue and returns the signed index.
function publish(harnesses: { id: string; version: string; texts?: Record<string, string | Uint8Array> }[], issuedAt = "2026-03-01T10:00:00.000Z", sign = (m: object) => signCatalogue(m, seed)) {
  const entries: CatalogueEntry[] = [];
  for (const h of harnesses) {
    const texts = h.texts ?? { "harness.json": JSON.stringify(manifestOf(h.id, h.version)), "README.md": `# ${h.id}`, "files/AGENTS.md": "rules", "files/.claude/settings.json": "{}" };
    const { bytes, digests } = harnessFiles(texts);
    for (const [name, b] of Object.entries(bytes)) routes.set(`/harnesses/${h.id}/${h.version}/${name}`, { status: 200, body: b });
    entries.push({ id: h.id, version: h.version, files: digests });
  }
  const signed = sign({ format: 1, issuedAt, harnesses: entries });
  routes.set("/harnesses/index.json", { status: 200, body: JSON.stringify(signed) });
  return signed;
}

const builtin: BuiltinKit[] = [{ folder: "alpha", manifest: validateManifest(manifestOf("alpha", "1.0.0")), readme: "bundled alpha" }];
let storage: MemoryStorage;
let clock = 1_000_000_000;
const make = (keys: readonly TrustedCatalogueKey[] = [DEV_CATALOGUE_KEY], on = () => true) =>
  createCatalogue({
    keys,
    address: `${base}/harnesses/index.json`,
    now: () => clock,
    storage: () => storage as unknown as Storage,
    fetch: (i, init) => globalThis.fetch(i, init),
    builtins: () => builtin,
    loadBuiltin: async () => {
      throw new Error("not used here");
    },
    serviceOn: on,
  });
const index = () => requests.filter((r) => r === "/harnesses/index.json").length;
const status = (c: ReturnType<typeof make>) => {
  const s = c.store.getState();
  return { status: s.hostedStatus, line: catalogueStatusLine(s.hostedStatus, s.hostedMessage, s.checkedAt, clock) };
};

beforeEach(() => {
  routes.clear();
  requests.length = 0;
  storage = new MemoryStorage();
});

describe("the online catalogue", () => {
  it("takes newer and new harnesses, never fetches an equal version, and caches what verified", async () => {
    publish([{ id: "alpha", version: "1.0.0" }, { id: "beta", version: "2.0.0" }]);
    const c = make();
    await c.refreshCatalogue(true);
    expect(status(c)).toEqual({ status: "ok", line: { text: "Checked for updates just now" } });
    expect(requests.filter((r) => r.startsWith("/harnesses/alpha/"))).toEqual([]);
    expect(c.store.getState().items.map((i) => [i.manifest.id, i.source])).toEqual([["alpha", "bundled"], ["beta", "hosted"]]);
    expect((await c.loadHarness("beta")).files).toEqual({ "AGENTS.md": "rules", ".claude/settings.json": "{}" });
    await expect(c.loadHarness("gamma")).rejects.toThrow("The harness gamma is not in the catalogue");
    const cached = JSON.parse(storage.items.get(CATALOGUE_CACHE_KEY)!);
    expect(cached.fetchedAt).toBe(clock);
    expect(Object.keys(cached.files)).toEqual(["beta"]);

    publish([{ id: "alpha", version: "1.1.0" }, { id: "beta", version: "2.0.0" }], "2026-03-02T10:00:00.000Z");
    await c.refreshCatalogue(true);
    const alpha = c.store.getState().items[0];
    expect([alpha.source, alpha.bundledVersion, alpha.manifest.version]).toEqual(["hosted", "1.0.0", "1.1.0"]);
  });

  it("in a build without a trusted key ends at once, without a request and ignoring the cache", async () => {
    publish([{ id: "beta", version: "2.0.0" }]);
    await make().refreshCatalogue(true);
    requests.length = 0;
    const c = make([]);
    await c.refreshCatalogue(true);
    expect(requests).toEqual([]);
    expect(status(c)).toEqual({ status: "unavailable", line: { text: "Online catalogue unavailable; using the bundled harnesses" } });
    expect(c.store.getState().items.map((i) => i.source)).toEqual(["bundled"]);
  });

  it("does nothing while the service is off", async () => {
    publish([]);
    const c = make([DEV_CATALOGUE_KEY], () => false);
    await c.refreshCatalogue(true);
    expect([requests.length, c.store.getState().hostedStatus]).toEqual([0, "idle"]);
  });

  it.each([
    ["a signature by an unknown key beside a bad one", () => {
      const s = publish([{ id: "beta", version: "2.0.0" }]);
      const tampered = { ...s, manifest: { ...s.manifest, issuedAt: "2027-01-01T00:00:00Z" }, signatures: [{ keyId: "elsewhere", sig: s.signatures[0].sig }, ...s.signatures] };
      routes.set("/harnesses/index.json", { status: 200, body: JSON.stringify(tampered) });
    }, "rejected", "Hosted catalogue refused: The catalogue signature is invalid"],
    ["bad JSON", () => routes.set("/harnesses/index.json", { status: 200, body: "{nope" }), "rejected", /^Hosted catalogue refused: .+JSON/],
    ["a missing catalogue", () => undefined, "unavailable", undefined],
  ])("%s", async (_, serve, kind, message) => {
    serve();
    const c = make();
    await c.refreshCatalogue(true);
    const s = c.store.getState();
    expect(s.hostedStatus).toBe(kind);
    if (message === undefined) expect(s.hostedMessage).toBeUndefined();
    else expect(s.hostedMessage).toMatch(message);
    expect(s.items.map((i) => i.source)).toEqual(["bundled"]);
  });

  it("refuses a catalogue a second older than the cached one and keeps the cached items", async () => {
    publish([{ id: "beta", version: "2.0.0" }], "2026-03-01T10:00:00.000Z");
    await make().refreshCatalogue(true);
    publish([{ id: "beta", version: "3.0.0" }], "2026-03-01T09:59:59.000Z");
    clock += 5 * 60_000;
    const c = make();
    await c.refreshCatalogue(true);
    expect(status(c)).toEqual({ status: "ok", line: { text: "Checked for updates 5 min ago", tooltip: "Hosted catalogue refused: The hosted catalogue is older than the one already verified" } });
    expect(c.store.getState().items.find((i) => i.manifest.id === "beta")?.manifest.version).toBe("2.0.0");
    expect((await c.loadHarness("beta")).manifest.version).toBe("2.0.0");
  });

  it("downloads only the file that changed", async () => {
    publish([{ id: "beta", version: "2.0.0" }]);
    await make().refreshCatalogue(true);
    const texts = { "harness.json": JSON.stringify(manifestOf("beta", "2.0.0")), "README.md": "# beta", "files/AGENTS.md": "better rules", "files/.claude/settings.json": "{}" };
    publish([{ id: "beta", version: "2.0.0", texts }], "2026-03-02T00:00:00.000Z");
    requests.length = 0;
    const c = make();
    await c.refreshCatalogue(true);
    expect(requests).toEqual(["/harnesses/index.json", "/harnesses/beta/2.0.0/files/AGENTS.md"]);
    expect((await c.loadHarness("beta")).files["AGENTS.md"]).toBe("better rules");
  });

  it("drops only the harness whose README is not UTF-8", async () => {
    const bad = { "harness.json": JSON.stringify(manifestOf("beta", "2.0.0")), "README.md": Uint8Array.of(0x23, 0x20, 0xc3, 0x28), "files/AGENTS.md": "r", "files/.claude/settings.json": "{}" };
    publish([{ id: "beta", version: "2.0.0", texts: bad }, { id: "gamma", version: "1.0.0" }]);
    const c = make();
    await c.refreshCatalogue(true);
    expect(c.store.getState().items.map((i) => i.manifest.id)).toEqual(["alpha", "gamma"]);
    expect(c.store.getState().hostedStatus).toBe("ok");
  });

  it("reuses a cache younger than 12 hours, verified again at load, and a full storage costs nothing", async () => {
    publish([{ id: "beta", version: "2.0.0" }]);
    await make().refreshCatalogue(true);
    requests.length = 0;
    clock += 11 * 3_600_000;
    const c = make();
    await c.refreshCatalogue();
    expect(requests).toEqual([]);
    expect(status(c).line).toEqual({ text: "Checked for updates 11h ago" });
    clock += 2 * 3_600_000;
    storage.full = true;
    await c.refreshCatalogue();
    expect(index()).toBe(1);
    expect(status(c)).toEqual({ status: "ok", line: { text: "Checked for updates just now" } });

    // A cache that no longer verifies is discarded whole.
    storage.full = false;
    const doc = JSON.parse(storage.items.get(CATALOGUE_CACHE_KEY)!);
    doc.files.beta["files/AGENTS.md"] = "changed in storage";
    storage.items.set(CATALOGUE_CACHE_KEY, JSON.stringify(doc));
    routes.clear();
    const fresh = make();
    await fresh.refreshCatalogue();
    expect(fresh.store.getState().hostedStatus).toBe("unavailable");
    expect(fresh.store.getState().items.map((i) => i.source)).toEqual(["bundled"]);
  });

  it("shares one refresh between callers", async () => {
    publish([{ id: "beta", version: "2.0.0" }]);
    const c = make();
    const a = c.refreshCatalogue(true);
    const b = c.refreshCatalogue(true);
    expect(b).toBe(a);
    await Promise.all([a, b]);
    expect(index()).toBe(1);
  });
});
