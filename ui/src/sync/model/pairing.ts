// Pairing a new principal into a space through a slot on the mailbox: the code authenticates both
// sides, the six-digit check guards against a server that knows the code, and the space state
// reaches the guest sealed under a key only the two devices share, after both users confirmed.
import { x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { MailboxClient, MailboxError, type MailboxAuth } from "./mailboxClient";
import { LABELS, canonicalJson, concatBytes, constantTimeEqual, framed, fromBase64url, fromUtf8, randomBytes, toBase64url, utf8 } from "./encoding";
import { isActive, openString, principalIdOf, sealString, type Role } from "./sealing";
import { codeKeyOf, newPairingCode, pairingLink, PairingVersionError, slotIdOf, type PairingKind } from "./pairingCode";
import type { PublicIdentity, SpaceSession, SpaceState } from "./spaceSession";

export const PAIRING_TTL_S = 600;
const OPEN_TRIES = 4;

export const PAIRING_TEXTS = {
  openFailed: "Could not start pairing on the mailbox. Try again.",
  otherVersion: "The other device runs another version of Quenvel. Update Quenvel on both devices, then start again.",
  intruder: "Someone without the code tried to join. Start again with a new code.",
  nobody: "Nobody has joined yet",
  noSlot: "No pairing is waiting for that code. Check it, or start again on the other device.",
  mismatch: "That code does not match. Check it and try again.",
  teamCode: "That is a team invite code. Use Join team in Teams.",
  deviceCode: "That code pairs a device. Use it under Devices in Cloud sync and backup.",
  used: "Another device already used this code. Start again with a new code.",
  garbled: "The pairing answer was not understood",
  interference: "The other device's answer does not match the code. Someone may be interfering with the pairing: start again with a new code.",
} as const;

export interface Offer {
  v: 2;
  kind: PairingKind;
  commit: string;
  mac: string;
}

export interface Join {
  v: 2;
  epk: string;
  who: PublicIdentity;
  mac: string;
}

interface Answer {
  v: 2;
  epk: string;
  nonce: string;
  preview: string;
  grant?: string;
}

export interface PairingPreview {
  kind: PairingKind;
  name?: string;
  by: string;
  members: { name: string; role: Role }[];
}

export interface PairingGrant {
  kind: PairingKind;
  space: SpaceState;
}

const mac = (key: Uint8Array, message: Uint8Array) => toBase64url(hmac(sha256, key, message));
const sameText = (a: string, b: string) => constantTimeEqual(utf8(a), utf8(b));

export function commitmentOf(kind: string, epk: string, nonce: string): string {
  return toBase64url(sha256(framed(LABELS.commit, kind, epk, nonce)));
}

export function offerMac(codeKey: Uint8Array, slot: string, kind: string, commit: string): string {
  return mac(codeKey, framed(LABELS.offer, slot, kind, commit));
}

export function joinMac(codeKey: Uint8Array, slot: string, commit: string, epk: string, who: unknown): string {
  return mac(codeKey, framed(LABELS.join, slot, commit, epk, canonicalJson(who)));
}

interface PairingKeys {
  sessionKey: Uint8Array;
  sas: string;
}

// Both sides reach the same keys from the code key, the transcript and their shared secret.
function pairingKeys(secret: Uint8Array, peerEpk: string, codeKey: Uint8Array, slot: string, offer: Offer, join: Join, epk: string, nonce: string): PairingKeys {
  const shared = x25519.getSharedSecret(secret, fromBase64url(peerEpk));
  const transcript = sha256(framed(LABELS.transcript, slot, canonicalJson(offer), canonicalJson(join), epk, nonce));
  const salt = concatBytes(codeKey, transcript);
  const sasKey = hkdf(sha256, shared, salt, utf8(LABELS.sas), 32);
  const n = (new DataView(sasKey.buffer, sasKey.byteOffset).getUint32(0) % 1_000_000).toString().padStart(6, "0");
  return { sessionKey: hkdf(sha256, shared, salt, utf8(LABELS.session), 32), sas: `${n.slice(0, 3)} ${n.slice(3)}` };
}

const sealJson = (key: Uint8Array, value: unknown, aad: Uint8Array) => sealString(key, utf8(canonicalJson(value)), aad);

export class PairingHost {
  readonly code: string;
  readonly slot: string;
  readonly kind: PairingKind;
  readonly expiresAt: number;
  readonly link: string;
  private readonly session: SpaceSession;
  private readonly secret: Uint8Array;
  private readonly opening: { epk: string; nonce: string };
  private readonly offer: Offer;
  private joined?: { who: PublicIdentity; sas: string; sessionKey: Uint8Array; answer: Answer };

  private constructor(session: SpaceSession, kind: PairingKind, code: string, secret: Uint8Array, opening: { epk: string; nonce: string }, offer: Offer, expiresAt: number) {
    this.session = session;
    this.kind = kind;
    this.code = code;
    this.slot = slotIdOf(code);
    this.secret = secret;
    this.opening = opening;
    this.offer = offer;
    this.expiresAt = expiresAt;
    this.link = pairingLink(session.state.mailboxUrl, code, kind);
  }

  static async open(session: SpaceSession, kind: PairingKind, ttl = PAIRING_TTL_S): Promise<PairingHost> {
    for (let attempt = 0; attempt < OPEN_TRIES; attempt++) {
      const code = newPairingCode();
      const slot = slotIdOf(code);
      const secret = randomBytes(32);
      const opening = { epk: toBase64url(x25519.getPublicKey(secret)), nonce: toBase64url(randomBytes(32)) };
      const commit = commitmentOf(kind, opening.epk, opening.nonce);
      const offer: Offer = { v: 2, kind, commit, mac: offerMac(codeKeyOf(code), slot, kind, commit) };
      try {
        const { expiresAt } = await session.client.openPairing(slot, offer, ttl);
        return new PairingHost(session, kind, code, secret, opening, offer, expiresAt * 1000);
      } catch (e) {
        if (!(e instanceof MailboxError && e.status === 409)) throw e;
      }
    }
    throw new Error(PAIRING_TEXTS.openFailed);
  }

  async poll(): Promise<{ joiner: PublicIdentity; sas: string } | undefined> {
    if (this.joined) return { joiner: this.joined.who, sas: this.joined.sas };
    const { join } = await this.session.client.readPairing(this.slot);
    if (join === undefined || join === null) return undefined;
    const j = join as Join;
    if (j.v !== 2) throw new PairingVersionError(PAIRING_TEXTS.otherVersion);
    const who = j.who;
    const wellFormed = typeof j.epk === "string" && typeof who?.signPub === "string" && typeof j.mac === "string";
    const genuine =
      wellFormed &&
      (() => {
        try {
          return principalIdOf(fromBase64url(who.signPub)) === who.id && sameText(joinMac(codeKeyOf(this.code), this.slot, this.offer.commit, j.epk, who), j.mac);
        } catch {
          return false;
        }
      })();
    if (!genuine) throw new Error(PAIRING_TEXTS.intruder);
    const keys = pairingKeys(this.secret, j.epk, codeKeyOf(this.code), this.slot, this.offer, j, this.opening.epk, this.opening.nonce);
    await this.session.refreshRoster().catch(() => undefined);
    const answer: Answer = { v: 2, ...this.opening, preview: sealJson(keys.sessionKey, this.preview(), framed(LABELS.preview, this.slot)) };
    await this.session.client.grantPairing(this.slot, canonicalJson(answer));
    this.joined = { who, ...keys, answer };
    return { joiner: who, sas: keys.sas };
  }

  private preview(): PairingPreview {
    const roster = this.session.state.roster;
    const me = roster.members[this.session.me.id];
    return {
      kind: this.kind,
      ...(this.kind === "team" && roster.name !== undefined ? { name: roster.name } : {}),
      by: me?.name ?? this.session.me.name,
      members: Object.values(roster.members)
        .filter((m) => isActive(m) && typeof m.account !== "number")
        .map((m) => ({ name: m.name, role: m.role })),
    };
  }

  // Only after this device's user saw the same digits as the guest's.
  async approve(role: Role): Promise<PublicIdentity> {
    const j = this.joined;
    if (!j) throw new Error(PAIRING_TEXTS.nobody);
    await this.session.addPrincipal(j.who, role);
    const grant = sealJson(j.sessionKey, { kind: this.kind, space: this.session.state }, framed(LABELS.grant, this.slot));
    await this.session.client.grantPairing(this.slot, canonicalJson({ ...j.answer, grant }));
    return j.who;
  }

  async cancel(): Promise<void> {
    await this.session.client.closePairing(this.slot).catch(() => undefined);
  }
}

export interface JoinArgs {
  mailboxUrl: string;
  code: string;
  who: PublicIdentity;
  expectKind?: PairingKind;
  fetch?: typeof fetch;
}

export class PairingJoin {
  sas?: string;
  preview?: PairingPreview;
  private readonly client: MailboxClient;
  private readonly slot: string;
  private readonly codeKey: Uint8Array;
  private readonly offer: Offer;
  private readonly join: Join;
  private readonly secret: Uint8Array;
  private accepted?: { epk: string; nonce: string; sessionKey: Uint8Array };

  private constructor(client: MailboxClient, slot: string, codeKey: Uint8Array, offer: Offer, join: Join, secret: Uint8Array) {
    this.client = client;
    this.slot = slot;
    this.codeKey = codeKey;
    this.offer = offer;
    this.join = join;
    this.secret = secret;
  }

  static async join(a: JoinArgs): Promise<PairingJoin> {
    const client = new MailboxClient(a.mailboxUrl, undefined, a.fetch);
    const slot = slotIdOf(a.code);
    const codeKey = codeKeyOf(a.code);
    const read = await client.readPairing(slot).catch((e) => {
      throw e instanceof MailboxError && e.status === 404 ? new Error(PAIRING_TEXTS.noSlot) : e;
    });
    const offer = read.offer as Offer;
    if (offer?.v !== 2) throw new PairingVersionError();
    const genuine =
      (offer.kind === "device" || offer.kind === "team") &&
      typeof offer.commit === "string" &&
      typeof offer.mac === "string" &&
      sameText(offerMac(codeKey, slot, offer.kind, offer.commit), offer.mac);
    if (!genuine) throw new Error(PAIRING_TEXTS.mismatch);
    if (a.expectKind && offer.kind !== a.expectKind) throw new Error(offer.kind === "team" ? PAIRING_TEXTS.teamCode : PAIRING_TEXTS.deviceCode);
    if (read.join !== undefined && read.join !== null) throw new Error(PAIRING_TEXTS.used);
    const secret = randomBytes(32);
    const epk = toBase64url(x25519.getPublicKey(secret));
    const join: Join = { v: 2, epk, who: a.who, mac: joinMac(codeKey, slot, offer.commit, epk, a.who) };
    await client.joinPairing(slot, join).catch((e) => {
      throw e instanceof MailboxError && e.status === 409 ? new Error(PAIRING_TEXTS.used) : e;
    });
    return new PairingJoin(client, slot, codeKey, offer, join, secret);
  }

  // Reads the host's answer and checks it against the offer's commitment; nothing until it exists.
  private accept(text: unknown): Answer | undefined {
    if (typeof text !== "string") return undefined;
    let answer: Answer;
    try {
      answer = JSON.parse(text) as Answer;
    } catch {
      throw new PairingVersionError();
    }
    if (answer?.v !== 2) throw new PairingVersionError();
    if (typeof answer.epk !== "string" || typeof answer.nonce !== "string" || typeof answer.preview !== "string") throw new Error(PAIRING_TEXTS.garbled);
    if (this.accepted) {
      if (!sameText(answer.epk, this.accepted.epk) || !sameText(answer.nonce, this.accepted.nonce)) throw new Error(PAIRING_TEXTS.interference);
      return answer;
    }
    if (!sameText(commitmentOf(this.offer.kind, answer.epk, answer.nonce), this.offer.commit)) throw new Error(PAIRING_TEXTS.interference);
    const keys = pairingKeys(this.secret, answer.epk, this.codeKey, this.slot, this.offer, this.join, answer.epk, answer.nonce);
    let preview: PairingPreview;
    try {
      preview = JSON.parse(fromUtf8(openString(keys.sessionKey, answer.preview, framed(LABELS.preview, this.slot)))) as PairingPreview;
    } catch {
      throw new Error(PAIRING_TEXTS.garbled);
    }
    if (!Array.isArray(preview?.members)) throw new Error(PAIRING_TEXTS.garbled);
    this.accepted = { epk: answer.epk, nonce: answer.nonce, sessionKey: keys.sessionKey };
    this.sas = keys.sas;
    this.preview = preview;
    return answer;
  }

  async check(): Promise<{ sas: string; preview: PairingPreview } | undefined> {
    if (!this.accepted) this.accept((await this.client.readPairing(this.slot)).grant);
    return this.sas && this.preview ? { sas: this.sas, preview: this.preview } : undefined;
  }

  async poll(): Promise<PairingGrant | undefined> {
    const answer = this.accept((await this.client.readPairing(this.slot)).grant);
    if (!answer || typeof answer.grant !== "string" || !this.accepted) return undefined;
    let grant: PairingGrant;
    try {
      grant = JSON.parse(fromUtf8(openString(this.accepted.sessionKey, answer.grant, framed(LABELS.grant, this.slot)))) as PairingGrant;
    } catch {
      throw new Error(PAIRING_TEXTS.garbled);
    }
    if (typeof grant?.space?.spaceId !== "string" || grant.kind !== this.offer.kind) throw new Error(PAIRING_TEXTS.garbled);
    return grant;
  }

  async close(auth: MailboxAuth): Promise<void> {
    await this.client.closePairing(this.slot, auth).catch(() => undefined);
  }
}
