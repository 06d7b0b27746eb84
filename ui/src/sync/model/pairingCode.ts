// Pairing codes and links: 15 characters of Crockford's base 32 in three groups, the first five
// naming the slot on the mailbox and the other ten the secret the code key is derived from.
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { LABELS, randomBytes, toBase64url, utf8 } from "./encoding";

export const PAIRING_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const CODE_LENGTH = 15;
const OLD_CODE_LENGTH = 10;
const LINK_SCHEME = "quenvel-pair:";

export type PairingKind = "device" | "team";

export class PairingVersionError extends Error {
  constructor(message = "This pairing code comes from another version of Quenvel. Update Quenvel on both devices, then start again.") {
    super(message);
    this.name = "PairingVersionError";
  }
}

function grouped(chars: string): string {
  return `${chars.slice(0, 5)}-${chars.slice(5, 10)}-${chars.slice(10, 15)}`;
}

function normalized(text: string): string {
  return text.toUpperCase().replace(/[\s-]/g, "").replace(/O/g, "0").replace(/[IL]/g, "1");
}

const allValid = (chars: string) => [...chars].every((c) => PAIRING_ALPHABET.includes(c));

export function newPairingCode(): string {
  return grouped([...randomBytes(CODE_LENGTH)].map((b) => PAIRING_ALPHABET[b & 31]).join(""));
}

// The grouped code, or nothing; an older 10-character code is refused with its version error.
export function normalizePairingCode(text: string): string | undefined {
  const chars = normalized(text);
  if (!allValid(chars)) return undefined;
  if (chars.length === OLD_CODE_LENGTH) throw new PairingVersionError();
  return chars.length === CODE_LENGTH ? grouped(chars) : undefined;
}

export interface PairingInput {
  code: string;
  mailboxUrl?: string;
  kind?: PairingKind;
}

export function parsePairingInput(text: string): PairingInput | undefined {
  const trimmed = text.trim();
  if (!trimmed.startsWith(LINK_SCHEME)) {
    const code = normalizePairingCode(trimmed);
    return code ? { code } : undefined;
  }
  const rest = trimmed.slice(LINK_SCHEME.length);
  const q = rest.indexOf("?");
  if ((q < 0 ? rest : rest.slice(0, q)) !== "v2") throw new PairingVersionError();
  const query = new URLSearchParams(q < 0 ? "" : rest.slice(q + 1));
  const code = normalizePairingCode(query.get("c") ?? "");
  if (!code) return undefined;
  const k = query.get("k");
  const m = query.get("m");
  return { code, ...(m ? { mailboxUrl: m } : {}), ...(k === "team" || k === "device" ? { kind: k } : {}) };
}

export function pairingLink(mailboxUrl: string, code: string, kind: PairingKind): string {
  return `${LINK_SCHEME}v2?k=${kind}&c=${encodeURIComponent(code)}&m=${encodeURIComponent(mailboxUrl)}`;
}

export function slotIdOf(code: string): string {
  return toBase64url(sha256(utf8(LABELS.slot + normalized(code).slice(0, 5))).subarray(0, 16));
}

export function codeKeyOf(code: string): Uint8Array {
  return hkdf(sha256, utf8(normalized(code).slice(5)), utf8(LABELS.codeKeySalt + slotIdOf(code)), utf8(LABELS.codeKeyInfo), 32);
}
