// Signs catalogues the way the vendor's signing side does, for tests that serve their own.
import { ed25519 } from "@noble/curves/ed25519.js";
import { utf8ToBytes } from "@noble/hashes/utils.js";
import { decodeBase64Url, encodeBase64Url, sha256Hex, signedMessage } from "./catalogue";

export const seedFrom = (fixtureText: string) => decodeBase64Url(fixtureText.trim());

export function signCatalogue<M extends object>(manifest: M, seed: Uint8Array, keyId = "quenvel-dev-1") {
  return { manifest, signatures: [{ keyId, sig: encodeBase64Url(ed25519.sign(signedMessage(manifest), seed)) }] };
}

export function harnessFiles(texts: Record<string, string | Uint8Array>) {
  const bytes: Record<string, Uint8Array> = {};
  const digests: Record<string, string> = {};
  for (const [name, t] of Object.entries(texts)) {
    bytes[name] = typeof t === "string" ? utf8ToBytes(t) : t;
    digests[name] = sha256Hex(bytes[name]);
  }
  return { bytes, digests };
}
