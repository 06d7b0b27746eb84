// The key type named inside an OpenSSH private key text, without decrypting it: enough to tell
// a security key, which only the system `ssh` can use.

const BEGIN = "-----BEGIN OPENSSH PRIVATE KEY-----";
const END = "-----END OPENSSH PRIVATE KEY-----";
const MAGIC_LENGTH = 15; // "openssh-key-v1\0"

function base64Bytes(text: string): Uint8Array | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  try {
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

class Cursor {
  constructor(
    private bytes: Uint8Array,
    private at = 0,
  ) {}
  skip(n: number): void {
    if (this.at + n > this.bytes.length) throw new Error("short");
    this.at += n;
  }
  u32(): number {
    if (this.at + 4 > this.bytes.length) throw new Error("short");
    const b = this.bytes;
    const v = ((b[this.at] << 24) >>> 0) + (b[this.at + 1] << 16) + (b[this.at + 2] << 8) + b[this.at + 3];
    this.at += 4;
    return v;
  }
  str(): Uint8Array {
    const n = this.u32();
    if (this.at + n > this.bytes.length) throw new Error("short");
    const s = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return s;
  }
}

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
    return new TextDecoder("utf-8", { fatal: true }).decode(c.str());
  } catch {
    return null;
  }
}

export function isSecurityKey(text: string | null | undefined): boolean {
  return typeof text === "string" && (keyTypeOf(text)?.startsWith("sk-") ?? false);
}
