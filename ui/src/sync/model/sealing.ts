// The sealed formats of a sync space: principal ids, epoch sub-keys, sealed texts, padding,
// record ids, records and their signatures, key envelopes and the sealed roster. The server
// stores these texts and can open none of them.
import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { LABELS, canonicalJson, concatBytes, framed, fromBase64url, fromUtf8, randomBytes, toBase64url, utf8 } from "./encoding";

export const RECORD_BLOCK = 256;

export function principalIdOf(signPub: Uint8Array): string {
  return toBase64url(sha256(concatBytes(utf8(LABELS.principal), signPub)).subarray(0, 16));
}

export interface EpochKeys {
  spaceId: string;
  epoch: number;
  key: Uint8Array;
  recordKey: Uint8Array;
  recordIdKey: Uint8Array;
  rosterKey: Uint8Array;
}

export function deriveEpochKeys(spaceId: string, epoch: number, key: Uint8Array): EpochKeys {
  const salt = utf8(`${LABELS.sync}|${spaceId}|${epoch}`);
  const sub = (info: string) => hkdf(sha256, key, salt, utf8(info), 32);
  return { spaceId, epoch, key, recordKey: sub(LABELS.recordKeyInfo), recordIdKey: sub(LABELS.recordIdInfo), rosterKey: sub(LABELS.rosterKeyInfo) };
}

export function sealString(key: Uint8Array, plaintext: Uint8Array, aad: Uint8Array): string {
  const nonce = randomBytes(24);
  const sealed = xchacha20poly1305(key, nonce, aad).encrypt(plaintext);
  return `1.${toBase64url(nonce)}.${toBase64url(sealed)}`;
}

export function openString(key: Uint8Array, text: string, aad: Uint8Array): Uint8Array {
  const parts = text.split(".");
  if (parts.length !== 3 || parts[0] !== "1") throw new Error("Unknown ciphertext format");
  return xchacha20poly1305(key, fromBase64url(parts[1]), aad).decrypt(fromBase64url(parts[2]));
}

// To the next multiple of the block strictly above the length: the bytes, 0x80, then zeros.
export function pad(bytes: Uint8Array, block = RECORD_BLOCK): Uint8Array {
  const out = new Uint8Array((Math.floor(bytes.length / block) + 1) * block);
  out.set(bytes);
  out[bytes.length] = 0x80;
  return out;
}

export function unpad(bytes: Uint8Array): Uint8Array {
  let end = bytes.length - 1;
  while (end >= 0 && bytes[end] === 0) end--;
  if (end < 0 || bytes[end] !== 0x80) throw new Error("Bad padding");
  return bytes.subarray(0, end);
}

export function recordId(keys: EpochKeys, k: string): string {
  return toBase64url(hmac(sha256, keys.recordIdKey, utf8(k)).subarray(0, 24));
}

export interface SyncRecord {
  k: string;
  v?: unknown;
  m: number;
  d: string;
  s?: string;
}

function recordAad(keys: EpochKeys, id: string): Uint8Array {
  return framed(LABELS.record, keys.spaceId, String(keys.epoch), id);
}

export function sealRecord(keys: EpochKeys, id: string, record: SyncRecord): string {
  return sealString(keys.recordKey, pad(utf8(canonicalJson(record))), recordAad(keys, id));
}

export function openRecord(keys: EpochKeys, id: string, text: string): SyncRecord {
  const record = JSON.parse(fromUtf8(unpad(openString(keys.recordKey, text, recordAad(keys, id))))) as SyncRecord;
  if (!record || typeof record.k !== "string" || typeof record.m !== "number") throw new Error("Malformed record");
  if (recordId(keys, record.k) !== id) throw new Error("Record id does not match its contents");
  return record;
}

function recordMessage(spaceId: string, r: SyncRecord): Uint8Array {
  return framed(LABELS.recordSignature, spaceId, r.k, canonicalJson(r.v ?? null), String(r.m), r.d);
}

export function signRecord(spaceId: string, record: SyncRecord, signSecret: Uint8Array): SyncRecord {
  return { ...record, s: toBase64url(ed25519.sign(recordMessage(spaceId, record), signSecret)) };
}

export function verifyRecord(spaceId: string, record: SyncRecord, signPub: Uint8Array): boolean {
  if (typeof record.s !== "string" || typeof record.d !== "string") return false;
  try {
    return ed25519.verify(fromBase64url(record.s), recordMessage(spaceId, record), signPub);
  } catch {
    return false;
  }
}

export interface KeyEnvelope {
  v: 1;
  space: string;
  epoch: number;
  to: string;
  from: string;
  epk: string;
  box: string;
  sig: string;
}

function wrapKeyOf(shared: Uint8Array, epk: Uint8Array, recipientBoxPub: Uint8Array): Uint8Array {
  return hkdf(sha256, shared, concatBytes(epk, recipientBoxPub), utf8(LABELS.wrap), 32);
}

function envelopeMessage(e: Omit<KeyEnvelope, "sig">): Uint8Array {
  return framed(LABELS.envelope, e.space, String(e.epoch), e.to, e.from, e.epk, e.box);
}

export interface WrapArgs {
  space: string;
  epoch: number;
  key: Uint8Array;
  to: { id: string; boxPub: Uint8Array };
  from: { id: string; signSecret: Uint8Array };
}

// The epoch key boxed for one member under a fresh X25519 pair, signed by the sender. JSON text.
export function wrapKey(a: WrapArgs): string {
  const ephemeral = x25519.utils.randomSecretKey();
  const epk = x25519.getPublicKey(ephemeral);
  const wrap = wrapKeyOf(x25519.getSharedSecret(ephemeral, a.to.boxPub), epk, a.to.boxPub);
  const box = sealString(wrap, a.key, framed(LABELS.wrap, a.space, String(a.epoch), a.to.id));
  const body = { v: 1 as const, space: a.space, epoch: a.epoch, to: a.to.id, from: a.from.id, epk: toBase64url(epk), box };
  return JSON.stringify({ ...body, sig: toBase64url(ed25519.sign(envelopeMessage(body), a.from.signSecret)) });
}

export interface UnwrapArgs {
  me: { id: string; boxSecret: Uint8Array };
  // The signing key of a sender this device trusts, or nothing.
  signPubOf: (id: string) => Uint8Array | undefined;
}

export function parseEnvelope(text: string): KeyEnvelope {
  return JSON.parse(text) as KeyEnvelope;
}

export function unwrapKey(envelope: KeyEnvelope, a: UnwrapArgs): Uint8Array {
  if (envelope.v !== 1 || envelope.to !== a.me.id) throw new Error("Key envelope is not addressed to this device");
  const signPub = a.signPubOf(envelope.from);
  let signed = false;
  try {
    signed = !!signPub && ed25519.verify(fromBase64url(envelope.sig), envelopeMessage(envelope), signPub);
  } catch {
    signed = false;
  }
  if (!signed) throw new Error("Key envelope is not signed by a trusted device");
  const epk = fromBase64url(envelope.epk);
  const myBoxPub = x25519.getPublicKey(a.me.boxSecret);
  const wrap = wrapKeyOf(x25519.getSharedSecret(a.me.boxSecret, epk), epk, myBoxPub);
  const key = openString(wrap, envelope.box, framed(LABELS.wrap, envelope.space, String(envelope.epoch), envelope.to));
  if (key.length !== 32) throw new Error("Bad key length");
  return key;
}

export type Role = "owner" | "member";

export interface Member {
  id: string;
  name: string;
  role: Role;
  signPub: string;
  boxPub: string;
  addedAt: number;
  addedBy?: string;
  revokedAt?: number;
  signedIn?: boolean;
  account?: number;
  covers?: number;
}

export interface Roster {
  name?: string;
  serial: number;
  members: Record<string, Member>;
}

export function isActive(m: Member | undefined): m is Member {
  return !!m && m.revokedAt === undefined;
}

export function isActiveOwner(roster: Roster, id: string): boolean {
  const m = roster.members[id];
  return isActive(m) && m.role === "owner";
}

function rosterMessage(spaceId: string, by: string, roster: Roster): Uint8Array {
  return framed(LABELS.roster, spaceId, by, canonicalJson(roster));
}

function rosterAad(keys: EpochKeys): Uint8Array {
  return framed(LABELS.roster, keys.spaceId, String(keys.epoch));
}

export function sealRoster(keys: EpochKeys, roster: Roster, signer: { id: string; signSecret: Uint8Array }): string {
  const sig = toBase64url(ed25519.sign(rosterMessage(keys.spaceId, signer.id, roster), signer.signSecret));
  return sealString(keys.rosterKey, pad(utf8(canonicalJson({ roster, by: signer.id, sig }))), rosterAad(keys));
}

// Opens a roster only when an active owner of the roster already held signed it.
export function openRoster(keys: EpochKeys, text: string, held: Roster): Roster {
  const body = JSON.parse(fromUtf8(unpad(openString(keys.rosterKey, text, rosterAad(keys))))) as { roster: Roster; by: string; sig: string };
  if (!isActiveOwner(held, body.by)) throw new Error("Roster signed by someone who is not an owner");
  let ok = false;
  try {
    ok = ed25519.verify(fromBase64url(body.sig), rosterMessage(keys.spaceId, body.by, body.roster), fromBase64url(held.members[body.by].signPub));
  } catch {
    ok = false;
  }
  if (!ok) throw new Error("Roster signature is invalid");
  return body.roster;
}
