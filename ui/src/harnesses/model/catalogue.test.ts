// @vitest-environment node
import { readFileSync } from "node:fs";
import { ed25519 } from "@noble/curves/ed25519.js";
import { utf8ToBytes } from "@noble/hashes/utils.js";
import { describe, expect, it } from "vitest";
import { canonicalJson } from "./canonical";
import {
  CATALOGUE_LABEL,
  catalogueBuild,
  decodeBase64Url,
  DEFAULT_SERVICE_URL,
  DEV_CATALOGUE_KEY,
  encodeBase64Url,
  harnessFileAddress,
  sha256Hex,
  signedMessage,
  verifyCatalogue,
  verifyHarness,
} from "./catalogue";
import { catalogueStatusLine, hostedBadge } from "./status";
import { harnessFiles, seedFrom, signCatalogue as sign } from "./signingForTests";

// The development key's private half, kept with the test fixtures.
const devSeed = () => seedFrom(readFileSync(new URL("../../../../tests/fixtures/harnesses/catalogue-dev-key.txt", import.meta.url), "utf8"));
const signCatalogue = <M extends object>(m: M) => sign(m, devSeed());

describe("canonical JSON", () => {
  it("sorts by UTF-16 code units and writes numbers as JSON does", () => {
    expect(canonicalJson(JSON.parse('{"ｚ": 1.0, "😀": 1e2, "a": [true, null, "x\\u0001\\"", {"b": 2, "A": -0.5}]}'))).toBe('{"a":[true,null,"x\\u0001\\"",{"A":-0.5,"b":2}],"😀":100,"ｚ":1}');
  });
});

describe("base64url", () => {
  it.each([["", 0], ["AA", 1], ["AAA", 2], ["AAAA", 3], ["-_8", 2]])("decodes %j", (text, n) => {
    expect(decodeBase64Url(text).length).toBe(n);
  });
  it.each(["AA==", "A", "a+b", "a/b", "a b"])("refuses %j", (text) => {
    expect(() => decodeBase64Url(text)).toThrow();
  });
});

describe("the build's trust", () => {
  it("holds the development key's public half", () => {
    expect(encodeBase64Url(ed25519.getPublicKey(devSeed()))).toBe(DEV_CATALOGUE_KEY.publicKey);
    expect(CATALOGUE_LABEL.length).toBe(28);
  });
  it.each([
    [{}, []],
    [{ VITE_QUENVEL_DEV_CATALOGUE: "1" }, ["quenvel-dev-1"]],
    [{ VITE_QUENVEL_DEV_CATALOGUE: "1", VITE_QUENVEL_SERVICE_URL: "http://127.0.0.1:1" }, []],
    [{ VITE_QUENVEL_HARNESS_KEYS: '[{"id": "rel-1", "publicKey": "k"}, {"id": 2}]' }, ["rel-1"]],
    [{ VITE_QUENVEL_HARNESS_KEYS: "not json" }, []],
  ])("%j trusts %j", (env, ids) => {
    expect(catalogueBuild(env).keys.map((k) => k.id)).toEqual(ids);
  });
  it("names the catalogue and its files on the service host", () => {
    expect(catalogueBuild({}).address).toBe(DEFAULT_SERVICE_URL + "/harnesses/index.json");
    expect(catalogueBuild({ VITE_QUENVEL_SERVICE_URL: "https://h.example/" }).address).toBe("https://h.example/harnesses/index.json");
    expect(harnessFileAddress("https://h/harnesses/index.json", "kit", "1.0.0", "files/.claude/my file#.md")).toBe("https://h/harnesses/kit/1.0.0/files/.claude/my%20file%23.md");
  });
});

const keys = [DEV_CATALOGUE_KEY];
const entry = (files: Record<string, string>) => ({ id: "kit", version: "1.0.0", files });

describe("verifyCatalogue", () => {
  const good = () => ({ format: 1, issuedAt: "2026-01-01T00:00:00Z", harnesses: [entry({ "harness.json": "0".repeat(64) })] });
  it("accepts a manifest signed by a trusted key, whatever other signatures say", () => {
    const signed = signCatalogue(good());
    signed.signatures.unshift({ keyId: "other", sig: "AAAA" }, { keyId: "quenvel-dev-1", sig: 5 as unknown as string });
    expect(verifyCatalogue(signed, keys)).toEqual(good());
  });
  it("signs the label, a line feed and the canonical manifest", () => {
    const m = good();
    const sig = ed25519.sign(utf8ToBytes(CATALOGUE_LABEL + "\n" + canonicalJson(m)), devSeed());
    expect(signedMessage(m)).toEqual(utf8ToBytes(CATALOGUE_LABEL + "\n" + canonicalJson(m)));
    expect(verifyCatalogue({ manifest: m, signatures: [{ keyId: "quenvel-dev-1", sig: encodeBase64Url(sig) }] }, keys)).toEqual(m);
  });
  const tampered = () => {
    const s = signCatalogue(good());
    s.manifest.issuedAt = "2026-01-02T00:00:00Z";
    return s;
  };
  const withManifest = (m: unknown) => ({ manifest: m, signatures: [{ keyId: "quenvel-dev-1", sig: "x" }] });
  it.each([
    ["not an object", [], "The catalogue is not signed"],
    ["no signatures", { manifest: good(), signatures: [] }, "The catalogue is not signed"],
    ["an unknown key", { manifest: good(), signatures: [{ keyId: "k", sig: "AAAA" }] }, "The catalogue is signed by an unknown key"],
    ["an unknown and a bad signature", { ...tampered(), signatures: [{ keyId: "k", sig: "AAAA" }, ...tampered().signatures] }, "The catalogue signature is invalid"],
    ["a signature that does not decode", { manifest: good(), signatures: [{ keyId: "quenvel-dev-1", sig: "@@@" }] }, "The catalogue signature is invalid"],
    ["no manifest", withManifest(null), "The catalogue manifest is missing"],
    ["format 2", withManifest({ ...good(), format: 2 }), "Unsupported catalogue format 2"],
    ["a bad date", withManifest({ ...good(), issuedAt: "soon" }), "The catalogue has no valid issuedAt"],
    ["no list", withManifest({ ...good(), harnesses: {} }), "The catalogue has no harness list"],
    ["a bad version", withManifest({ ...good(), harnesses: [{ id: "kit", version: "1", files: {} }] }), "A catalogue entry has an invalid id or version"],
    ["an id twice", withManifest({ ...good(), harnesses: [entry({ "harness.json": "0".repeat(64) }), entry({})] }), "kit is listed twice"],
    ["no file list", withManifest({ ...good(), harnesses: [{ id: "kit", version: "1.0.0", files: [] }] }), "kit has no file list"],
    ["no harness.json", withManifest({ ...good(), harnesses: [entry({ "README.md": "0".repeat(64) })] }), "kit has no harness.json"],
    ["a file outside files/", withManifest({ ...good(), harnesses: [entry({ "harness.json": "0".repeat(64), "scripts/run.sh": "0".repeat(64) })] }), "kit: scripts/run.sh: only harness.json, README.md and files/** are published"],
    ["a bad path", withManifest({ ...good(), harnesses: [entry({ "harness.json": "0".repeat(64), "files/.git/x": "0".repeat(64) })] }), "kit: files/.git/x: can't write inside .git/"],
    ["a bad digest", withManifest({ ...good(), harnesses: [entry({ "harness.json": "A".repeat(64) })] }), "kit: harness.json has no valid SHA-256"],
  ])("%s", (_, doc, message) => {
    expect(() => verifyCatalogue(doc, keys)).toThrow(message);
  });
});

describe("verifyHarness", () => {
  const manifest = { id: "kit", name: "Kit", version: "1.0.0", description: "d", files: [{ path: "AGENTS.md", mode: "managed-block" }] };
  const files = harnessFiles({ "harness.json": JSON.stringify(manifest), "README.md": "\uFEFFread me", "files/AGENTS.md": "rules" });
  it("loads a harness whose files match, keeping a byte-order mark", () => {
    const pkg = verifyHarness(entry(files.digests), files.bytes);
    expect(pkg.source).toBe("hosted");
    expect(pkg.readme).toBe("\uFEFFread me");
    expect(pkg.files).toEqual({ "AGENTS.md": "rules" });
  });
  const bad = (change: (b: Record<string, Uint8Array>, d: Record<string, string>) => void) => {
    const b = { ...files.bytes };
    const d = { ...files.digests };
    change(b, d);
    return () => verifyHarness(entry(d), b);
  };
  it.each([
    ["a missing file", bad((b) => delete b["README.md"]), "kit: README.md is missing"],
    ["a changed file", bad((b) => (b["files/AGENTS.md"] = utf8ToBytes("other"))), "kit: files/AGENTS.md does not match the signed catalogue"],
    ["not UTF-8", bad((b, d) => ((b["README.md"] = Uint8Array.of(0xff, 0xfe, 0x41)), (d["README.md"] = sha256Hex(b["README.md"])))), "kit: README.md is not UTF-8 text"],
    ["an extra file", bad((b) => ((b["files/x"] = utf8ToBytes("x")), (b["files/y"] = utf8ToBytes("y")))), "kit: unexpected files files/x, files/y"],
    ["another version inside", bad((b, d) => ((b["harness.json"] = utf8ToBytes(JSON.stringify({ ...manifest, version: "1.0.1" }))), (d["harness.json"] = sha256Hex(b["harness.json"])))), "kit: harness.json says kit 1.0.1, the catalogue kit 1.0.0"],
    ["an invalid manifest", bad((b, d) => ((b["harness.json"] = utf8ToBytes("{}")), (d["harness.json"] = sha256Hex(b["harness.json"])))), "Invalid harness.json: id must be kebab-case"],
  ])("%s", (_, run, message) => {
    expect(run).toThrow(message);
  });
  it("needs every manifest file in the signed list", () => {
    const two = { ...manifest, files: [...manifest.files, { path: "x.md", mode: "create" }] };
    const f = harnessFiles({ "harness.json": JSON.stringify(two), "files/AGENTS.md": "rules", "files/x.md": "x" });
    const d = { ...f.digests };
    const b = { ...f.bytes };
    delete d["files/x.md"];
    delete b["files/x.md"];
    expect(() => verifyHarness(entry(d), b)).toThrow("kit: missing files/x.md");
  });
});

describe("status texts", () => {
  const now = 10_000_000;
  it.each([
    ["checking", undefined, undefined, { text: "Checking for updates…" }],
    ["rejected", "Hosted catalogue refused: x", undefined, { text: "Online updates refused (not signed correctly); using the bundled harnesses", tooltip: "Hosted catalogue refused: x" }],
    ["unavailable", undefined, undefined, { text: "Online catalogue unavailable; using the bundled harnesses" }],
    ["idle", undefined, undefined, null],
    ["ok", undefined, now - 29_000, { text: "Checked for updates just now" }],
    ["ok", "Hosted catalogue refused: old", now - 31_000, { text: "Checked for updates 1 min ago", tooltip: "Hosted catalogue refused: old" }],
    ["ok", undefined, now - 59 * 60_000, { text: "Checked for updates 59 min ago" }],
    ["ok", undefined, now - 90 * 60_000, { text: "Checked for updates 2h ago" }],
  ] as const)("%s %s %s", (status, message, checkedAt, line) => {
    expect(catalogueStatusLine(status, message, checkedAt, now)).toEqual(line);
  });
  it("badges hosted items", () => {
    expect(hostedBadge({ source: "bundled" })).toBeNull();
    expect(hostedBadge({ source: "hosted", bundledVersion: "1.0.0" })).toEqual({ text: "Online update", tooltip: "This app includes 1.0.0" });
    expect(hostedBadge({ source: "hosted" })).toEqual({ text: "Online update", tooltip: "From the signed online catalogue" });
  });
});
