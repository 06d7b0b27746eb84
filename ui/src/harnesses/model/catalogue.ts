// The signed online catalogue: its document, the check of its signature and of every harness it
// lists. Keys, addresses and the clock are the caller's.
import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { canonicalJson } from "./canonical";
import { type HarnessPackage, loadPackage } from "./manifest";
import { checkHarnessPath } from "./paths";
import { isKebabId, isSemver } from "./versions";

// Shared with the signing side: the signed message starts with it and a line feed.
export const CATALOGUE_LABEL = "quenvel-harness-catalogue-v1";

export interface TrustedCatalogueKey {
  id: string;
  publicKey: string;
  devOnly?: boolean;
}

export interface CatalogueEntry {
  id: string;
  version: string;
  files: Record<string, string>;
}

export interface CatalogueManifest {
  format: 1;
  issuedAt: string;
  harnesses: CatalogueEntry[];
}

export interface SignedCatalogue {
  manifest: CatalogueManifest;
  signatures: { keyId: string; sig: string }[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const fail = (message: string): never => {
  throw new Error(message);
};

export function decodeBase64Url(text: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error("not base64url");
  const b64 = text.replace(/-/g, "+").replace(/_/g, "/") + "=".repeat((4 - (text.length % 4)) % 4);
  return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
}

export function encodeBase64Url(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function signedMessage(manifest: unknown): Uint8Array {
  return utf8ToBytes(CATALOGUE_LABEL + "\n" + canonicalJson(manifest));
}

function checkManifest(m: unknown): CatalogueManifest {
  if (!isObject(m)) fail("The catalogue manifest is missing");
  const manifest = m as Record<string, unknown>;
  if (manifest.format !== 1) fail(`Unsupported catalogue format ${String(manifest.format)}`);
  if (typeof manifest.issuedAt !== "string" || Number.isNaN(Date.parse(manifest.issuedAt))) fail("The catalogue has no valid issuedAt");
  if (!Array.isArray(manifest.harnesses)) fail("The catalogue has no harness list");
  const seen = new Set<string>();
  for (const e of manifest.harnesses as unknown[]) {
    if (!isObject(e) || !isKebabId(e.id) || !isSemver(e.version)) fail("A catalogue entry has an invalid id or version");
    const entry = e as Record<string, unknown> & { id: string };
    if (seen.has(entry.id)) fail(`${entry.id} is listed twice`);
    seen.add(entry.id);
    if (!isObject(entry.files)) fail(`${entry.id} has no file list`);
    const files = entry.files as Record<string, unknown>;
    if (!Object.hasOwn(files, "harness.json")) fail(`${entry.id} has no harness.json`);
    for (const [name, digest] of Object.entries(files)) {
      if (name !== "harness.json" && name !== "README.md") {
        if (!name.startsWith("files/")) fail(`${entry.id}: ${name}: only harness.json, README.md and files/** are published`);
        const problem = checkHarnessPath(name.slice(6));
        if (problem) fail(`${entry.id}: ${name}: ${problem}`);
      }
      if (typeof digest !== "string" || !/^[0-9a-f]{64}$/.test(digest)) fail(`${entry.id}: ${name} has no valid SHA-256`);
    }
  }
  return manifest as unknown as CatalogueManifest;
}

export function verifyCatalogue(doc: unknown, keys: readonly TrustedCatalogueKey[]): CatalogueManifest {
  if (!isObject(doc) || !Array.isArray(doc.signatures) || doc.signatures.length === 0) fail("The catalogue is not signed");
  const signed = doc as Record<string, unknown> & { signatures: unknown[] };
  const manifest = checkManifest(signed.manifest);
  const message = signedMessage(signed.manifest);
  let namedTrusted = false;
  for (const s of signed.signatures) {
    if (!isObject(s)) continue;
    const key = keys.find((k) => k.id === s.keyId);
    if (!key) continue;
    namedTrusted = true;
    if (typeof s.sig !== "string") continue;
    try {
      if (ed25519.verify(decodeBase64Url(s.sig), message, decodeBase64Url(key.publicKey), { zip215: true })) return manifest;
    } catch {
      // A signature that does not decode only fails itself.
    }
  }
  return fail(namedTrusted ? "The catalogue signature is invalid" : "The catalogue is signed by an unknown key");
}

const utf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

export const sha256Hex = (bytes: Uint8Array) => bytesToHex(sha256(bytes));

export function verifyHarness(entry: CatalogueEntry, bytes: Record<string, Uint8Array>): HarnessPackage {
  const { id, version } = entry;
  const texts: Record<string, string> = {};
  for (const [name, digest] of Object.entries(entry.files)) {
    if (!Object.hasOwn(bytes, name)) fail(`${id}: ${name} is missing`);
    if (sha256Hex(bytes[name]) !== digest) fail(`${id}: ${name} does not match the signed catalogue`);
    let text: string;
    try {
      text = utf8.decode(bytes[name]);
    } catch {
      return fail(`${id}: ${name} is not UTF-8 text`);
    }
    Object.defineProperty(texts, name, { value: text, enumerable: true, writable: true, configurable: true });
  }
  const extra = Object.keys(bytes).filter((n) => !Object.hasOwn(entry.files, n));
  if (extra.length) fail(`${id}: unexpected files ${extra.join(", ")}`);
  const pkg = loadPackage(texts, "hosted");
  const m = pkg.manifest;
  if (m.id !== id || m.version !== version) fail(`${id}: harness.json says ${m.id} ${m.version}, the catalogue ${id} ${version}`);
  for (const f of m.files) {
    if (!Object.hasOwn(entry.files, "files/" + f.path)) fail(`${id}: files/${f.path} is not in the signed catalogue`);
  }
  return pkg;
}

export const catalogueAddressFor = (serviceUrl: string) => serviceUrl.replace(/\/+$/, "") + "/harnesses/index.json";

// Harness files lie beside the catalogue, under the harness's id and version.
export function harnessFileAddress(catalogueAddress: string, id: string, version: string, name: string): string {
  const base = catalogueAddress.slice(0, catalogueAddress.lastIndexOf("/") + 1);
  return base + [id, version, ...name.split("/")].map(encodeURIComponent).join("/");
}

// The build's trust: the development key only for a test build aimed at the default host, whose
// key's private half lies in the repository; release keys come from the build's settings.
export const DEV_CATALOGUE_KEY: TrustedCatalogueKey = { id: "quenvel-dev-1", publicKey: "Z2DtO9VSr0lG-SPosh0XYKaXAouspc21JSw1dBfYH-o", devOnly: true };
export const DEFAULT_SERVICE_URL = "https://service.quenvel.invalid";

export interface CatalogueBuild {
  keys: TrustedCatalogueKey[];
  address: string;
}

export function catalogueBuild(env: Record<string, string | undefined>): CatalogueBuild {
  const serviceUrl = env.VITE_QUENVEL_SERVICE_URL?.trim() || DEFAULT_SERVICE_URL;
  let release: TrustedCatalogueKey[] = [];
  try {
    const listed: unknown = JSON.parse(env.VITE_QUENVEL_HARNESS_KEYS || "[]");
    if (Array.isArray(listed)) {
      release = listed
        .filter((k): k is { id: string; publicKey: string } => isObject(k) && typeof k.id === "string" && typeof k.publicKey === "string")
        .map((k) => ({ id: k.id, publicKey: k.publicKey }));
    }
  } catch {
    release = [];
  }
  const devBuild = env.VITE_QUENVEL_DEV_CATALOGUE === "1" && serviceUrl === DEFAULT_SERVICE_URL;
  const keys = [DEV_CATALOGUE_KEY, ...release].filter((k) => !k.devOnly || devBuild);
  return { keys, address: catalogueAddressFor(serviceUrl) };
}
