// The key type named inside an OpenSSH private key text, without decrypting it: enough to tell
// a security key, which only the system `ssh` can use.

import { base64Bytes, Cursor, utf8 } from "./sshWire";

const BEGIN = "-----BEGIN OPENSSH PRIVATE KEY-----";
const END = "-----END OPENSSH PRIVATE KEY-----";
const MAGIC_LENGTH = 15; // "openssh-key-v1\0"

export function keyTypeOf(text: string): string | null {
  const t = text.trim();
  const begin = t.indexOf(BEGIN);
  if (begin < 0) return null;
  let body = t.slice(begin + BEGIN.length);
  const end = body.indexOf(END);
  if (end >= 0) body = body.slice(0, end);
  const bytes = base64Bytes(body.replace(/\s+/g, ""));
  if (!bytes) return null;
  try {
    const c = new Cursor(bytes);
    c.skip(MAGIC_LENGTH);
    c.str(); // cipher
    c.str(); // KDF
    c.str(); // KDF options
    if (c.u32() < 1) return null;
    c.u32(); // length of the first public-key blob
    return utf8(c.str());
  } catch {
    return null;
  }
}

export function isSecurityKey(text: string | null | undefined): boolean {
  return typeof text === "string" && (keyTypeOf(text)?.startsWith("sk-") ?? false);
}
