// The page's client of the mailbox server: address rules, signed requests, one error record for
// every failure, and a wrapper per endpoint of API version 1. Every operation is one exchange.
import { ed25519 } from "@noble/curves/ed25519.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { LABELS, randomId, toBase64url, toHex, utf8 } from "./encoding";

export * from "./encoding";
export * from "./sealing";
export * from "./pairingCode";

export interface MailboxAuth {
  spaceId: string;
  principalId: string;
  signSecret: Uint8Array;
  prefix?: string;
}

export class MailboxError extends Error {
  readonly status: number;
  readonly code: string;
  readonly body: unknown;
  constructor(status: number, code: string, message: string, body: unknown = null) {
    super(message);
    this.name = "MailboxError";
    this.status = status;
    this.code = code;
    this.body = body;
  }
}

export function normalizeMailboxUrl(text: string | null | undefined): string | undefined {
  const trimmed = (text ?? "").trim();
  if (!trimmed) return undefined;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  url.hash = "";
  url.search = "";
  if (!url.pathname.endsWith("/")) url.pathname += "/";
  return url.toString();
}

const LOOPBACK = new Set(["localhost", "127.0.0.1", "[::1]"]);

export function isInsecureMailboxUrl(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return true;
  }
  return url.protocol === "http:" && !LOOPBACK.has(url.hostname);
}

export type MailboxService = "deviceSync" | "teams" | "cloudBackup";

// The address a service uses: the one given, else the configured ones in order, else the
// build's default; refused when it does not normalize or is plain http beyond this computer.
export const MAILBOX_INVALID = "Enter a valid mailbox address.";
export const MAILBOX_REQUIRED = "Enter the address of your mailbox.";
// Shown where the build names no mailbox, so the user's own is needed.
export const MAILBOX_NEEDED_HINT = "Quenvel needs the address of a mailbox you run, such as https://mailbox.example.org. It only ever stores encrypted data";

// What is wrong with a typed mailbox address, given the address a blank one falls back to.
export function mailboxProblem(typed: string, fallback: string): string | null {
  if (!typed.trim()) return fallback ? null : MAILBOX_REQUIRED;
  return normalizeMailboxUrl(typed) ? null : MAILBOX_INVALID;
}

export function resolveMailboxUrl(service: MailboxService, candidates: (string | null | undefined)[]): string {
  const text = candidates.find((c) => typeof c === "string" && c.trim() !== "");
  const url = normalizeMailboxUrl(text);
  if (!url) throw new Error(service === "cloudBackup" ? (text ? MAILBOX_INVALID : MAILBOX_REQUIRED) : "Set the mailbox address first.");
  if (isInsecureMailboxUrl(url)) throw new Error("The mailbox address must start with https://");
  return url;
}

export interface RequestOptions {
  auth?: boolean | MailboxAuth;
  headers?: Record<string, string>;
}

export interface PrincipalInfo {
  id: string;
  revokedAt?: number;
  lastSeenAt?: number;
}

export interface StoredRecord {
  id: string;
  data: string;
  version: number;
  deleted: boolean;
}

export interface PullPage {
  epoch: number;
  records: StoredRecord[];
  seq: number;
  more: boolean;
}

export interface RecordPut {
  id: string;
  baseVersion: number;
  deleted: boolean;
  data: string;
}

export interface PushResult {
  id: string;
  ok: boolean;
  version?: number;
  current?: StoredRecord;
}

export interface RotateBody {
  fromEpoch: number;
  epoch: number;
  expectSeq: number;
  keyring: { principal: string; data: string }[];
  roster: string;
  records: { id: string; deleted: boolean; data: string }[];
}

type FetchFn = typeof fetch;

export const PULL_PAGE = 500;

// Every page from `since` on, handing each record over; returns the highest sequence seen. A page
// of another epoch ends it with the caller's error; a page that says `more` without moving past
// the sequence asked for ends it as the last page would, so a faulty server cannot keep it asking.
export async function pullPages(
  client: MailboxClient,
  since: number,
  epoch: number,
  epochError: () => Error,
  onRecord: (record: StoredRecord) => void,
): Promise<number> {
  for (;;) {
    const page = await client.pull(since, PULL_PAGE);
    if (page.epoch !== epoch) throw epochError();
    for (const record of page.records ?? []) onRecord(record);
    const moved = typeof page.seq === "number" && page.seq > since;
    if (moved) since = page.seq;
    if (!page.more || !moved) return since;
  }
}

// The signed string: nine lines, no final line feed.
export function signedString(auth: MailboxAuth, method: string, path: string, time: string, nonce: string, bodyText: string): string {
  const q = path.indexOf("?");
  const signedPath = q < 0 ? path : path.slice(0, q);
  const signedQuery = q < 0 ? "" : path.slice(q + 1);
  const bodyHash = toHex(sha256(utf8(bodyText)));
  return [auth.prefix ?? LABELS.sync, method.toUpperCase(), signedPath, signedQuery, time, nonce, auth.spaceId, auth.principalId, bodyHash].join("\n");
}

export class MailboxClient {
  readonly baseUrl: string;
  readonly auth?: MailboxAuth;
  private readonly fetchFn?: FetchFn;
  private readonly now: () => number;

  constructor(baseUrl: string, auth?: MailboxAuth, fetchFn?: FetchFn, now?: () => number) {
    const url = normalizeMailboxUrl(baseUrl);
    if (!url) throw new Error("Mailbox address must start with https://");
    this.baseUrl = url;
    this.auth = auth;
    this.fetchFn = fetchFn;
    this.now = now ?? Date.now;
  }

  withAuth(auth: MailboxAuth): MailboxClient {
    return new MailboxClient(this.baseUrl, auth, this.fetchFn, this.now);
  }

  async request<T = unknown>(method: string, path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    const authOpt = options.auth ?? true;
    const auth = authOpt === true ? this.auth : authOpt === false ? undefined : authOpt;
    if (authOpt === true && !auth) throw new Error("Not signed in to the mailbox");
    const bodyText = body === undefined ? "" : JSON.stringify(body);
    const headers: Record<string, string> = {};
    const set = (name: string, value: string) => {
      for (const k of Object.keys(headers)) if (k.toLowerCase() === name.toLowerCase()) delete headers[k];
      headers[name] = value;
    };
    set("Accept", "application/json");
    for (const [k, v] of Object.entries(options.headers ?? {})) if (!/^x-sync-/i.test(k)) set(k, v);
    if (body !== undefined) set("Content-Type", "application/json");
    if (auth) {
      const time = String(Math.floor(this.now() / 1000));
      const nonce = randomId(16);
      const sig = ed25519.sign(utf8(signedString(auth, method, path, time, nonce, bodyText)), auth.signSecret);
      set("X-Sync-Space", auth.spaceId);
      set("X-Sync-Principal", auth.principalId);
      set("X-Sync-Time", time);
      set("X-Sync-Nonce", nonce);
      set("X-Sync-Signature", toBase64url(sig));
    }
    const url = this.baseUrl + path.replace(/^\//, "");
    let response: Response;
    try {
      response = await (this.fetchFn ?? fetch)(url, { method: method.toUpperCase(), headers, body: body === undefined ? undefined : bodyText });
    } catch (e) {
      throw new MailboxError(0, "network", `Could not reach the mailbox (${e instanceof Error ? e.message : String(e)})`);
    }
    const text = await response.text();
    let parsed: unknown = null;
    let isJson = text === "";
    if (text !== "") {
      try {
        parsed = JSON.parse(text);
        isJson = true;
      } catch {
        parsed = null;
      }
    }
    if (response.status < 200 || response.status > 299) {
      const reply = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
      const code = typeof reply.error === "string" ? reply.error : isJson ? "error" : "not_mailbox";
      const message =
        typeof reply.message === "string"
          ? reply.message
          : isJson
            ? `HTTP ${response.status}`
            : `The address did not answer like a Quenvel mailbox (HTTP ${response.status})`;
      throw new MailboxError(response.status, code, message, parsed);
    }
    if (!isJson) throw new MailboxError(response.status, "not_mailbox", "The address did not answer like a Quenvel mailbox", null);
    return parsed as T;
  }

  health(): Promise<{ api: string; signatures: boolean; time: number }> {
    return this.request("GET", "/v1/health", undefined, { auth: false });
  }

  createSpace(kind: "personal" | "team", principal: { id: string; signPub: string }, auth: MailboxAuth): Promise<unknown> {
    return this.request("POST", "/v1/spaces", { space: auth.spaceId, kind, principal }, { auth });
  }

  getSpace(): Promise<{ principals: PrincipalInfo[] }> {
    return this.request("GET", "/v1/space");
  }

  deleteSpace(): Promise<unknown> {
    return this.request("DELETE", "/v1/space");
  }

  addPrincipal(principal: { id: string; signPub: string; role: string }): Promise<unknown> {
    return this.request("POST", "/v1/principals", principal);
  }

  revokePrincipal(id: string): Promise<unknown> {
    return this.request("DELETE", `/v1/principals/${encodeURIComponent(id)}`);
  }

  getKeyring(): Promise<{ epoch: number; envelope?: string }> {
    return this.request("GET", "/v1/keyring");
  }

  putKeyring(epoch: number, entries: { principal: string; data: string }[]): Promise<unknown> {
    return this.request("PUT", "/v1/keyring", { epoch, entries });
  }

  getRoster(): Promise<{ data: string | null; version: number; epoch: number }> {
    return this.request("GET", "/v1/roster");
  }

  putRoster(baseVersion: number, epoch: number, data: string): Promise<{ version: number }> {
    return this.request("PUT", "/v1/roster", { baseVersion, epoch, data });
  }

  pull(since: number, limit = PULL_PAGE): Promise<PullPage> {
    return this.request("GET", `/v1/records?since=${since}&limit=${limit}`);
  }

  push(epoch: number, puts: RecordPut[]): Promise<{ results: PushResult[] }> {
    return this.request("POST", "/v1/records", { epoch, puts });
  }

  rotate(body: RotateBody): Promise<unknown> {
    return this.request("POST", "/v1/rotate", body);
  }

  openPairing(slot: string, offer: unknown, ttl = 600): Promise<{ expiresAt: number }> {
    return this.request("POST", "/v1/pair", { slot, offer, ttl });
  }

  readPairing(slot: string): Promise<{ offer: unknown; join?: unknown; grant?: string }> {
    return this.request("GET", `/v1/pair/${encodeURIComponent(slot)}`, undefined, { auth: false });
  }

  joinPairing(slot: string, join: unknown): Promise<unknown> {
    return this.request("POST", `/v1/pair/${encodeURIComponent(slot)}/join`, { join }, { auth: false });
  }

  grantPairing(slot: string, grant: string): Promise<unknown> {
    return this.request("POST", `/v1/pair/${encodeURIComponent(slot)}/grant`, { grant });
  }

  closePairing(slot: string, auth?: MailboxAuth): Promise<unknown> {
    return this.request("DELETE", `/v1/pair/${encodeURIComponent(slot)}`, undefined, { auth: auth ?? true });
  }
}
