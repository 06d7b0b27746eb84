// Texts compared or hashed across a host and the page are normalised first; a text rebuilt from an
// existing one keeps CR LF when that one had any.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";

export function normalise(text: string): string {
  return (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).replace(/\r\n?/g, "\n");
}

export function contentHash(text: string): string {
  return bytesToHex(sha256(utf8ToBytes(normalise(text))));
}

// A normalised result in the line endings of the text it was built from.
export function inEndingsOf(result: string, existing: string | null): string {
  return existing !== null && existing.includes("\r\n") ? result.replace(/\n/g, "\r\n") : result;
}

// "The same" for whole files: equal once CR LF pairs read as LF.
export const sameText = (a: string, b: string) => a.replace(/\r\n/g, "\n") === b.replace(/\r\n/g, "\n");
