// What a key text is, read in the page without the core: its format, kind, whether it is
// encrypted, its comment, public key line and fingerprint where the format shows them.
import { base64Bytes, bytesBase64, Cursor, sha256, utf8 } from "./sshWire";

export type KeyFormat = "openssh" | "putty" | "pem" | "pkcs8" | "unknown";

export interface KeyInspection {
  format: KeyFormat;
  type?: string;
  encrypted?: boolean;
  comment?: string;
  publicKey?: string;
  fingerprint?: string;
}

const OPENSSH_BEGIN = "-----BEGIN OPENSSH PRIVATE KEY-----";
const OPENSSH_END = "-----END OPENSSH PRIVATE KEY-----";
const MAGIC = "openssh-key-v1\0";
const PUTTY_START = /^PuTTY-User-Key-File-\d+:/;

// How many private strings follow the type inside an unencrypted OpenSSH key.
const PRIVATE_PARTS: Record<string, number> = {
  "ssh-ed25519": 2,
  "ssh-rsa": 6,
  "ssh-dss": 5,
  "ecdsa-sha2-nistp256": 3,
  "ecdsa-sha2-nistp384": 3,
  "ecdsa-sha2-nistp521": 3,
};

const LABELS: Record<string, string> = {
  "ssh-ed25519": "Ed25519",
  "ssh-rsa": "RSA",
  "ssh-dss": "DSA",
  "ecdsa-sha2-nistp256": "ECDSA P-256",
  "ecdsa-sha2-nistp384": "ECDSA P-384",
  "ecdsa-sha2-nistp521": "ECDSA P-521",
  "sk-ssh-ed25519@openssh.com": "Ed25519-SK",
  "sk-ecdsa-sha2-nistp256@openssh.com": "ECDSA-SK",
  ecdsa: "ECDSA",
};

export function keyTypeLabel(type: string): string {
  return LABELS[type] ?? type;
}

export function blobFingerprint(blob: Uint8Array): string {
  return "SHA256:" + bytesBase64(sha256(blob)).replace(/=+$/, "");
}

function publicLine(type: string, blob: Uint8Array, comment?: string): string {
  return `${type} ${bytesBase64(blob)}${comment ? ` ${comment}` : ""}`;
}

function withBlob(out: KeyInspection, blob: Uint8Array, comment?: string): KeyInspection {
  const type = utf8(new Cursor(blob).str());
  return { ...out, type, publicKey: publicLine(type, blob, comment), fingerprint: blobFingerprint(blob) };
}

function inspectOpenssh(text: string): KeyInspection {
  let body = text.slice(text.indexOf(OPENSSH_BEGIN) + OPENSSH_BEGIN.length);
  const end = body.indexOf(OPENSSH_END);
  if (end >= 0) body = body.slice(0, end);
  const bytes = base64Bytes(body.replace(/\s+/g, ""));
  if (!bytes) return { format: "openssh" };
  try {
    if (String.fromCharCode(...bytes.subarray(0, MAGIC.length)) !== MAGIC) return { format: "openssh" };
    const c = new Cursor(bytes, MAGIC.length);
    const cipher = utf8(c.str());
    c.str(); // KDF
    c.str(); // KDF options
    const encrypted = cipher !== "none";
    if (c.u32() < 1) return { format: "openssh", encrypted };
    const blob = c.str();
    const type = utf8(new Cursor(blob).str());
    let comment: string | undefined;
    const parts = PRIVATE_PARTS[type];
    if (!encrypted && parts !== undefined) {
      try {
        const p = new Cursor(c.str());
        p.u32();
        p.u32();
        p.str(); // type
        for (let i = 0; i < parts; i++) p.str();
        comment = utf8(p.str()).trim() || undefined;
      } catch {
        comment = undefined;
      }
    }
    return withBlob({ format: "openssh", encrypted, ...(comment ? { comment } : {}) }, blob, comment);
  } catch {
    return { format: "openssh" };
  }
}

function inspectPutty(text: string): KeyInspection {
  const lines = text.split(/\r?\n/);
  const out: KeyInspection = { format: "putty", type: lines[0].slice(lines[0].indexOf(":") + 1).trim() };
  const header = (name: string) => {
    const line = lines.find((l) => l.toLowerCase().startsWith(name.toLowerCase() + ":"));
    return line === undefined ? undefined : line.slice(name.length + 1).trim();
  };
  const encryption = header("Encryption");
  if (encryption !== undefined) out.encrypted = encryption !== "none";
  const comment = header("Comment") || undefined;
  if (comment) out.comment = comment;
  const at = lines.findIndex((l) => l.startsWith("Public-Lines:"));
  if (at < 0) return out;
  const n = parseInt(lines[at].slice("Public-Lines:".length).trim(), 10);
  if (!Number.isFinite(n) || n < 0) return out;
  const blob = base64Bytes(lines.slice(at + 1, at + 1 + n).map((l) => l.trim()).join(""));
  if (!blob) return out;
  try {
    return withBlob(out, blob, comment);
  } catch {
    return out;
  }
}

const PROC_ENCRYPTED = /Proc-Type:\s*4,ENCRYPTED/i;
const PEM_KINDS: [string, string][] = [
  ["RSA PRIVATE KEY", "ssh-rsa"],
  ["EC PRIVATE KEY", "ecdsa"],
  ["DSA PRIVATE KEY", "ssh-dss"],
];

export function inspectKey(input: string): KeyInspection {
  const text = input.trim();
  if (!text) return { format: "unknown" };
  if (text.includes(OPENSSH_BEGIN)) return inspectOpenssh(text);
  if (PUTTY_START.test(text)) return inspectPutty(text);
  for (const [label, type] of PEM_KINDS)
    if (text.includes(`-----BEGIN ${label}-----`)) return { format: "pem", type, encrypted: PROC_ENCRYPTED.test(text) };
  if (text.includes("-----BEGIN ENCRYPTED PRIVATE KEY-----")) return { format: "pkcs8", encrypted: true };
  if (text.includes("-----BEGIN PRIVATE KEY-----")) return { format: "pkcs8", encrypted: false };
  return { format: "unknown" };
}

// The fingerprint of a one-line OpenSSH public key, or null when the line is not one.
export function publicKeyFingerprint(line: string): string | null {
  const fields = line.trim().split(/\s+/);
  if (fields.length < 2) return null;
  const blob = base64Bytes(fields[1]);
  if (!blob) return null;
  try {
    return utf8(new Cursor(blob).str()) === fields[0] ? blobFingerprint(blob) : null;
  } catch {
    return null;
  }
}

export function looksLikePrivateKey(text: string): boolean {
  return /^-----BEGIN [A-Z ]*PRIVATE KEY-----$/m.test(text.trim()) || PUTTY_START.test(text.trim());
}
