// The keys of a cloud backup: the Secret Key text, the 24-word recovery phrase, and the key file
// whose boxes hold the backup's data key under the master password (with the Secret Key) and
// under the phrase. The server keeps the key file; none of its boxes opens without a secret the
// user holds.
import { ed25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { entropyToMnemonic, mnemonicToEntropy } from "@scure/bip39";
import { wordlist } from "@scure/bip39/wordlists/english.js";
import { argon2id } from "../../vault/model/argon2";
import { LABELS, canonicalJson, constantTimeEqual, framed, fromBase64url, fromUtf8, randomBytes, toBase64url, utf8 } from "./encoding";
import { openString, sealString } from "./sealing";

// Opens every Secret Key of this format; a later format gets a new prefix.
export const SECRET_KEY_PREFIX = "Q1";
export const SECRET_KEY_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const SECRET_KEY_CHARS = 35;

export const DEFAULT_BACKUP_KDF = { m: 65_536, t: 3, p: 1 } as const;
const KDF_RANGE = { m: [19_456, 262_144], t: [1, 8], p: [1, 4] } as const;
const MIN_SALT = 16;

export const TEXTS = {
  unsupportedKdf: "The backup uses unsupported key settings.",
  damagedKeys: "The backup is damaged or was made by a newer version of Quenvel.",
  needsSecretKey: "This backup also needs the Secret Key from your Emergency Kit.",
  wrongPasswordOrKey: "The master password or Secret Key is wrong.",
  wrongPassword: "That master password does not open this backup.",
  wrongPhrase: "That recovery phrase does not open this backup.",
  emptySecretKey: "Enter the Secret Key from your Emergency Kit.",
  newerSecretKey: "This Secret Key is for a newer version of Quenvel. Update Quenvel and try again.",
  secretKeyTypo: "This Secret Key has a typo. Check it against your Emergency Kit.",
  phraseOrder: "The words are right, but not in this order or one is mistyped. Check them again.",
} as const;

export class WrongSecretError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "WrongSecretError";
  }
}

export class OtherSecretKeyError extends Error {
  constructor(readonly expectedId: string) {
    super(`This Secret Key is for another backup or an older Emergency Kit. The Secret Key of this backup starts with ${expectedId}.`);
    this.name = "OtherSecretKeyError";
  }
}

export class BackupDamagedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BackupDamagedError";
  }
}

// ---- base 32, five bits a character, most significant first ----

function toBase32(bytes: Uint8Array, bits: number): string {
  let out = "";
  for (let at = 0; at < bits; at += 5) {
    let v = 0;
    for (let b = at; b < at + 5; b++) v = (v << 1) | (b < bits && b < bytes.length * 8 ? (bytes[b >> 3] >> (7 - (b & 7))) & 1 : 0);
    out += SECRET_KEY_ALPHABET[v];
  }
  return out;
}

function fromBase32(text: string, bytes: number): Uint8Array {
  const out = new Uint8Array(bytes);
  let bit = 0;
  for (const c of text) {
    const v = SECRET_KEY_ALPHABET.indexOf(c);
    for (let i = 4; i >= 0; i--, bit++) if ((v >> i) & 1 && bit < bytes * 8) out[bit >> 3] |= 0x80 >> (bit & 7);
  }
  return out;
}

// ---- the Secret Key ----

export interface SecretKey {
  id: string;
  key: Uint8Array;
  text: string;
}

const checkBytes = (id: string, key: Uint8Array) => sha256(framed(LABELS.secretKeyCheck, SECRET_KEY_PREFIX, id, key)).subarray(0, 3);

export const secretKeyRef = (id: string) => `${SECRET_KEY_PREFIX}-${id}`;

export function secretKeyFrom(id: string, key: Uint8Array): SecretKey {
  const body = toBase32(new Uint8Array([...key, ...checkBytes(id, key)]), 150);
  const groups = body.match(/.{5}/g) ?? [];
  return { id, key, text: [SECRET_KEY_PREFIX, id, ...groups].join("-") };
}

export function newSecretKey(): SecretKey {
  return secretKeyFrom(toBase32(randomBytes(4), 25), randomBytes(16));
}

export function normalizeSecretKeyText(text: string): string {
  return text
    .toUpperCase()
    .replace(/[\s\-\u2010-\u2015]/g, "")
    .replace(/O/g, "0")
    .replace(/[IL]/g, "1");
}

// The key a typed text names, or the sentence that says what is wrong with it.
export function checkSecretKey(typed: string): { ok: true; secretKey: SecretKey } | { ok: false; error: string } {
  const text = normalizeSecretKeyText(typed);
  if (!text) return { ok: false, error: TEXTS.emptySecretKey };
  const bad = [...text].find((c) => !SECRET_KEY_ALPHABET.includes(c));
  if (bad !== undefined) return { ok: false, error: `"${bad}" is not part of a Secret Key. Check it against your Emergency Kit.` };
  const withPrefix = text.startsWith(SECRET_KEY_PREFIX);
  const full = SECRET_KEY_CHARS + SECRET_KEY_PREFIX.length;
  if (text.length === full && text[0] === SECRET_KEY_PREFIX[0] && !withPrefix) return { ok: false, error: TEXTS.newerSecretKey };
  const rest = text.length === full && withPrefix ? text.slice(SECRET_KEY_PREFIX.length) : text;
  if (rest.length !== SECRET_KEY_CHARS) {
    const count = withPrefix ? text.length - SECRET_KEY_PREFIX.length : text.length;
    return { ok: false, error: `A Secret Key has 35 letters and digits after "${SECRET_KEY_PREFIX}-" (this has ${count}).` };
  }
  const id = rest.slice(0, 5);
  const body = fromBase32(rest.slice(5), 19);
  const key = body.slice(0, 16);
  const want = checkBytes(id, key);
  // 150 bits carry the key and the first 22 bits of the check.
  const typedCheck = new Uint8Array([body[16], body[17], body[18] & 0xfc]);
  if (!constantTimeEqual(typedCheck, new Uint8Array([want[0], want[1], want[2] & 0xfc]))) return { ok: false, error: TEXTS.secretKeyTypo };
  return { ok: true, secretKey: secretKeyFrom(id, key) };
}

export function parseSecretKey(typed: string): SecretKey {
  const r = checkSecretKey(typed);
  if (!r.ok) throw new Error(r.error);
  return r.secretKey;
}

// ---- the recovery phrase ----

export function phraseFromEntropy(entropy: Uint8Array): string {
  return entropyToMnemonic(entropy, wordlist);
}

export function newPhrase(): { phrase: string; entropy: Uint8Array } {
  const entropy = randomBytes(32);
  return { phrase: phraseFromEntropy(entropy), entropy };
}

export function normalizePhrase(text: string): string {
  return text
    .toLowerCase()
    .replace(/(^|\s)\d+\s*[.)]/g, " ")
    .replace(/[^a-z\s]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function checkPhrase(typed: string): { ok: true; entropy: Uint8Array; phrase: string } | { ok: false; error: string } {
  const phrase = normalizePhrase(typed);
  const words = phrase ? phrase.split(" ") : [];
  if (words.length !== 24) return { ok: false, error: `The recovery phrase has 24 words (this has ${words.length}).` };
  const unknown = words.findIndex((w) => !wordlist.includes(w));
  if (unknown >= 0) return { ok: false, error: `Word ${unknown + 1} ("${words[unknown]}") is not a recovery phrase word.` };
  try {
    return { ok: true, entropy: mnemonicToEntropy(phrase, wordlist), phrase };
  } catch {
    return { ok: false, error: TEXTS.phraseOrder };
  }
}

// Two different word positions (1 to 24), ascending, for the check that the phrase was written
// down: each random byte modulo 24, the first two distinct values, filled from the start if needed.
export function phraseCheckPositions(random: Uint8Array = randomBytes(16)): [number, number] {
  const picked: number[] = [];
  for (const b of random) if (picked.length < 2 && !picked.includes(b % 24)) picked.push(b % 24);
  for (let i = 0; picked.length < 2; i++) if (!picked.includes(i)) picked.push(i);
  const [a, b] = picked.sort((x, y) => x - y);
  return [a + 1, b + 1];
}

export function phraseWordMatches(phrase: string, position: number, typed: string): boolean {
  return normalizePhrase(phrase).split(" ")[position - 1] === normalizePhrase(typed);
}

// ---- the slot key that signs the backup's requests ----

export const newSlotKey = (): Uint8Array => ed25519.utils.randomSecretKey();
export const slotPublicKey = (signSecret: Uint8Array): Uint8Array => ed25519.getPublicKey(signSecret);

// ---- the key file ----

export interface BackupKdf {
  alg: "argon2id";
  m: number;
  t: number;
  p: number;
  salt: string;
}

export interface PasswordBox {
  kdf: BackupKdf;
  box: string;
}

export interface SecretKeyBox {
  kdf: BackupKdf;
  secretKey: string;
  box: string;
}

export interface PhraseBox {
  salt: string;
  box: string;
}

export type KeyFile = { v: 1; password: PasswordBox; phrase: PhraseBox } | { v: 2; password: SecretKeyBox; phrase: PhraseBox };

export type Progress = (done: number) => void;

const isText = (v: unknown): v is string => typeof v === "string" && v !== "";
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function acceptedKdf(k: unknown): k is BackupKdf {
  if (!isObject(k) || k.alg !== "argon2id" || !isText(k.salt)) return false;
  const within = (v: unknown, [lo, hi]: readonly [number, number]) => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi;
  let salt: Uint8Array;
  try {
    salt = fromBase64url(k.salt);
  } catch {
    return false;
  }
  return within(k.m, KDF_RANGE.m) && within(k.t, KDF_RANGE.t) && within(k.p, KDF_RANGE.p) && salt.length >= MIN_SALT;
}

const kdfText = (k: BackupKdf) => canonicalJson({ alg: k.alg, m: k.m, t: k.t, p: k.p, salt: k.salt });
const passwordAad = (k: BackupKdf) => framed(LABELS.backupWrap, LABELS.passwordTag, kdfText(k));
const phraseAad = (salt: string) => framed(LABELS.backupWrap, LABELS.phraseTag, salt);
const secretKeyAad = (ref: string, k: BackupKdf) => framed(LABELS.secretKeyWrap, LABELS.secretKeyTag, ref, kdfText(k));

export function secretKeyKek(sk: SecretKey): Uint8Array {
  return hkdf(sha256, sk.key, utf8(LABELS.secretKeyKek), utf8(secretKeyRef(sk.id)), 32);
}

function phraseKek(entropy: Uint8Array, salt: string): Uint8Array {
  return hkdf(sha256, entropy, fromBase64url(salt), utf8(LABELS.phraseKek), 32);
}

export async function passwordKey(password: string, kdf: BackupKdf, progress?: Progress): Promise<Uint8Array> {
  if (!acceptedKdf(kdf)) throw new Error(TEXTS.unsupportedKdf);
  return argon2id({
    password: utf8(password.normalize("NFKC")),
    salt: fromBase64url(kdf.salt),
    memoryKiB: kdf.m,
    passes: kdf.t,
    lanes: kdf.p,
    onProgress: progress,
  });
}

export async function makePasswordBox(dataKey: Uint8Array, password: string, progress?: Progress, settings: { m: number; t: number; p: number } = DEFAULT_BACKUP_KDF): Promise<PasswordBox> {
  const kdf: BackupKdf = { alg: "argon2id", ...settings, salt: toBase64url(randomBytes(16)) };
  const key = await passwordKey(password, kdf, progress);
  try {
    return { kdf, box: sealString(key, dataKey, passwordAad(kdf)) };
  } finally {
    key.fill(0);
  }
}

export function wrapWithSecretKey(inner: PasswordBox, sk: SecretKey): SecretKeyBox {
  const ref = secretKeyRef(sk.id);
  return { kdf: inner.kdf, secretKey: ref, box: sealString(secretKeyKek(sk), utf8(inner.box), secretKeyAad(ref, inner.kdf)) };
}

// The inner password box of a Secret Key box; a wrong Secret Key fails here.
export function unwrapSecretKeyBox(outer: SecretKeyBox, sk: SecretKey): PasswordBox {
  if (outer.secretKey !== secretKeyRef(sk.id)) throw new OtherSecretKeyError(outer.secretKey);
  try {
    return { kdf: outer.kdf, box: fromUtf8(openString(secretKeyKek(sk), outer.box, secretKeyAad(outer.secretKey, outer.kdf))) };
  } catch {
    throw new WrongSecretError(TEXTS.wrongPasswordOrKey);
  }
}

export function makePhraseBox(dataKey: Uint8Array, entropy: Uint8Array): PhraseBox {
  const salt = toBase64url(randomBytes(16));
  return { salt, box: sealString(phraseKek(entropy, salt), dataKey, phraseAad(salt)) };
}

export function parseKeyFile(text: string): KeyFile {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    throw new BackupDamagedError(TEXTS.damagedKeys);
  }
  const box = (b: unknown) => isObject(b) && isText(b.box);
  if (!isObject(v) || (v.v !== 1 && v.v !== 2) || !box(v.password) || !box(v.phrase) || !isText((v.phrase as PhraseBox).salt)) {
    throw new BackupDamagedError(TEXTS.damagedKeys);
  }
  const pw = v.password as Record<string, unknown>;
  if (!isObject(pw.kdf)) throw new BackupDamagedError(TEXTS.damagedKeys);
  if (v.v === 2 && !(isText(pw.secretKey) && new RegExp(`^${SECRET_KEY_PREFIX}-[${SECRET_KEY_ALPHABET}]{5}$`).test(pw.secretKey))) {
    throw new BackupDamagedError(TEXTS.damagedKeys);
  }
  return v as unknown as KeyFile;
}

// The Secret Key reference of a key file of form 2 ("Q1-" and the id), or nothing for form 1.
export function keyFileSecretKeyRef(keys: KeyFile): string | undefined {
  return keys.v === 2 ? keys.password.secretKey : undefined;
}

const dataKeyOf = (bytes: Uint8Array) => {
  if (bytes.length !== 32) throw new Error("Bad key length");
  return bytes;
};

export async function openWithPassword(keys: KeyFile, password: string, secretKey?: SecretKey, progress?: Progress): Promise<Uint8Array> {
  const wrong = keys.v === 2 ? TEXTS.wrongPasswordOrKey : TEXTS.wrongPassword;
  let inner: PasswordBox;
  if (keys.v === 2) {
    if (!secretKey) throw new WrongSecretError(TEXTS.needsSecretKey);
    inner = unwrapSecretKeyBox(keys.password, secretKey);
  } else inner = keys.password;
  if (!acceptedKdf(inner.kdf)) throw new Error(TEXTS.unsupportedKdf);
  const key = await passwordKey(password, inner.kdf, progress);
  try {
    return dataKeyOf(openString(key, inner.box, passwordAad(inner.kdf)));
  } catch {
    throw new WrongSecretError(wrong);
  } finally {
    key.fill(0);
  }
}

export function openWithPhrase(keys: KeyFile, typed: string): Uint8Array {
  const r = checkPhrase(typed);
  if (!r.ok) throw new WrongSecretError(r.error);
  try {
    return dataKeyOf(openString(phraseKek(r.entropy, keys.phrase.salt), keys.phrase.box, phraseAad(keys.phrase.salt)));
  } catch {
    throw new WrongSecretError(TEXTS.wrongPhrase);
  }
}
