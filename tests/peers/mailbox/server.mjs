// A mailbox server of our own for the tests: the /v1 API on a loopback port under a sub-folder
// address, in memory. Signatures are checked with Node's crypto (OpenSSL's Ed25519) over the
// signed string rebuilt here, with the page's own label file. Tamper switches let a test make it
// misbehave the ways a hostile server could.
import { createHash, createHmac, createPublicKey, randomBytes, randomInt, verify } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const LABELS = JSON.parse(readFileSync(join(here, "../../../ui/src/sync/model/labels.json"), "utf8"));

export const CLOCK_SKEW_S = 300;
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/;

const b64url = (buf) => Buffer.from(buf).toString("base64url");
const fromB64url = (text) => Buffer.from(text, "base64url");
const sha256 = (data) => createHash("sha256").update(data).digest();

export function principalIdOf(signPub) {
  return b64url(sha256(Buffer.concat([Buffer.from(LABELS.principal), signPub])).subarray(0, 16));
}

function ed25519Key(raw) {
  return createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: b64url(raw) }, format: "jwk" });
}

class Reply extends Error {
  constructor(status, error, message, extra = {}) {
    super(message);
    this.status = status;
    this.body = { error, message, ...extra };
  }
}

const fail = (status, error, message, extra) => {
  throw new Reply(status, error, message, extra);
};

// options: prefix (the sub-folder, default a random 32-hex segment), origins (extra allowed
// page origins besides loopback), now (clock in ms).
export async function startMailbox({ prefix, origins = [], now = Date.now } = {}) {
  const base = `/${prefix ?? `mbox/${randomBytes(16).toString("hex")}`}/`.replace(/\/+/g, "/");
  const spaces = new Map();
  const slots = new Map();
  const nonces = new Set();
  const tamper = new Map();
  let seqCounter = 0;
  let healthOverride = {};
  const nowS = () => Math.floor(now() / 1000);

  function spaceOf(id) {
    const s = spaces.get(id);
    if (!s) fail(404, "unknown_space", "This sync space does not exist");
    return s;
  }

  function authenticate(req, path, query, bodyText, createBody, backupKeyOf) {
    const h = (n) => req.headers[n.toLowerCase()];
    const space = h("X-Sync-Space");
    const principal = h("X-Sync-Principal");
    const time = h("X-Sync-Time");
    const nonce = h("X-Sync-Nonce");
    const sig = h("X-Sync-Signature");
    if (!space || !principal || !time || !nonce || !sig) fail(401, "bad_signature", "The request is not signed");
    if (!/^\d+$/.test(time) || Math.abs(Number(time) - nowS()) > CLOCK_SKEW_S) {
      fail(401, "clock", "This computer's clock is more than 5 minutes away from the mailbox's");
    }
    let signPub;
    let record = null;
    if (createBody) {
      signPub = fromB64url(String(createBody.principal?.signPub ?? ""));
    } else if (backupKeyOf) {
      signPub = backupKeyOf(space, principal);
    } else {
      const s = spaceOf(space);
      record = s.principals.get(principal);
      if (!record) fail(403, "unknown_principal", "This device is not a member of the sync space");
      if (record.revokedAt !== undefined) fail(403, "revoked", "This device was removed from the sync space");
      signPub = record.signPub;
    }
    const signed = [backupKeyOf ? LABELS.backup : LABELS.sync, req.method, path, query, time, nonce, space, principal, sha256(bodyText).toString("hex")].join("\n");
    let ok = false;
    try {
      ok = signPub.length === 32 && verify(null, Buffer.from(signed), ed25519Key(signPub), fromB64url(sig));
    } catch {
      ok = false;
    }
    if (!ok) fail(401, "bad_signature", "The signature did not verify");
    if (nonces.has(nonce)) fail(401, "replay", "This request was seen before");
    nonces.add(nonce);
    if (record) record.lastSeenAt = nowS();
    return { space, principal, record };
  }

  const ownerOnly = (who) => {
    if (who.record?.role !== "owner") fail(403, "forbidden", "Only an owner may do this");
  };

  const liveRecords = (s) => [...s.records.values()].filter((r) => r.epoch === s.epoch);

  const publicRecord = (r) => ({ id: r.id, data: r.data, version: r.version, deleted: r.deleted });

  const routes = [
    ["GET", /^\/v1\/health$/, false, () => ({ api: "quenvel-sync", signatures: true, time: nowS(), ...healthOverride })],
    [
      "POST",
      /^\/v1\/spaces$/,
      "create",
      (who, body) => {
        if (body.space !== who.space || body.principal?.id !== who.principal) fail(400, "bad_request", "The space and creator must be the signer");
        if (principalIdOf(fromB64url(body.principal.signPub)) !== body.principal.id) fail(400, "bad_request", "Principal id does not match its key");
        if (spaces.has(body.space)) fail(409, "exists", "This sync space exists");
        spaces.set(body.space, {
          kind: body.kind,
          epoch: 1,
          principals: new Map([[body.principal.id, { id: body.principal.id, signPub: fromB64url(body.principal.signPub), role: "owner" }]]),
          keyring: new Map(),
          rosters: [],
          records: new Map(),
        });
        return {};
      },
    ],
    [
      "GET",
      /^\/v1\/space$/,
      true,
      (who) => ({
        principals: [...spaceOf(who.space).principals.values()].map((p) => ({ id: p.id, revokedAt: p.revokedAt, lastSeenAt: p.lastSeenAt })),
      }),
    ],
    [
      "DELETE",
      /^\/v1\/space$/,
      true,
      (who) => {
        ownerOnly(who);
        spaces.delete(who.space);
        return {};
      },
    ],
    [
      "POST",
      /^\/v1\/principals$/,
      true,
      (who, body) => {
        ownerOnly(who);
        const signPub = fromB64url(String(body.signPub ?? ""));
        if (principalIdOf(signPub) !== body.id) fail(400, "bad_request", "Principal id does not match its key");
        if (body.role !== "owner" && body.role !== "member") fail(400, "bad_request", "Unknown role");
        const s = spaceOf(who.space);
        const known = s.principals.get(body.id);
        if (known) known.role = body.role;
        else s.principals.set(body.id, { id: body.id, signPub, role: body.role });
        return {};
      },
    ],
    [
      "DELETE",
      /^\/v1\/principals\/([^/]+)$/,
      true,
      (who, _body, [id]) => {
        // Anyone may remove themselves: a team member leaving tells the server so.
        if (decodeURIComponent(id) !== who.principal) ownerOnly(who);
        const p = spaceOf(who.space).principals.get(decodeURIComponent(id));
        if (!p) fail(404, "not_found", "No such principal");
        p.revokedAt ??= nowS();
        return {};
      },
    ],
    [
      "GET",
      /^\/v1\/keyring$/,
      true,
      (who) => {
        const s = spaceOf(who.space);
        const t = tamper.get(who.space)?.keyring;
        if (t) return t(who.principal);
        return { epoch: s.epoch, envelope: s.keyring.get(s.epoch)?.get(who.principal) };
      },
    ],
    [
      "PUT",
      /^\/v1\/keyring$/,
      true,
      (who, body) => {
        ownerOnly(who);
        const s = spaceOf(who.space);
        if (body.epoch !== s.epoch) fail(409, "epoch", "The space is at another epoch");
        const ring = s.keyring.get(s.epoch) ?? new Map();
        for (const e of body.entries ?? []) ring.set(e.principal, e.data);
        s.keyring.set(s.epoch, ring);
        return {};
      },
    ],
    [
      "GET",
      /^\/v1\/roster$/,
      true,
      (who) => {
        const s = spaceOf(who.space);
        const t = tamper.get(who.space)?.roster;
        if (t) return t(s);
        const r = s.rosters.at(-1);
        return { data: r?.data ?? null, version: r?.version ?? 0, epoch: r?.epoch ?? s.epoch };
      },
    ],
    [
      "PUT",
      /^\/v1\/roster$/,
      true,
      (who, body) => {
        ownerOnly(who);
        const s = spaceOf(who.space);
        const version = s.rosters.at(-1)?.version ?? 0;
        if (body.baseVersion !== version || body.epoch !== s.epoch) fail(409, "conflict", "The roster changed", { version });
        s.rosters.push({ data: body.data, version: version + 1, epoch: s.epoch });
        return { version: version + 1 };
      },
    ],
    [
      "GET",
      /^\/v1\/records$/,
      true,
      (who, _body, _m, query) => {
        const s = spaceOf(who.space);
        const since = Number(query.get("since") ?? 0);
        const limit = Math.max(1, Math.min(500, Number(query.get("limit") ?? 500)));
        const t = tamper.get(who.space);
        if (t?.stall) return { epoch: s.epoch, records: [], seq: since, more: true };
        const pool = t?.foreignFrom ? liveRecords(spaceOf(t.foreignFrom)) : liveRecords(s);
        const newer = pool.filter((r) => r.seq > since).sort((a, b) => a.seq - b.seq);
        const page = newer.slice(0, limit);
        const records = page.map((r) => {
          const out = publicRecord(r);
          if (t?.move && r.id === t.move.from) out.id = t.move.to;
          return out;
        });
        return { epoch: s.epoch, records, seq: page.at(-1)?.seq ?? since, more: newer.length > page.length };
      },
    ],
    [
      "POST",
      /^\/v1\/records$/,
      true,
      (who, body) => {
        const s = spaceOf(who.space);
        if (body.epoch !== s.epoch) fail(409, "epoch", "The space is at another epoch");
        const results = (body.puts ?? []).map((put) => {
          const stored = s.records.get(put.id);
          const current = stored?.epoch === s.epoch ? stored : undefined;
          if ((current?.version ?? 0) !== put.baseVersion) {
            return current ? { id: put.id, ok: false, current: publicRecord(current) } : { id: put.id, ok: false };
          }
          const version = (current?.version ?? 0) + 1;
          s.records.set(put.id, { id: put.id, data: put.data, deleted: !!put.deleted, version, seq: ++seqCounter, epoch: s.epoch });
          return { id: put.id, ok: true, version };
        });
        return { results };
      },
    ],
    [
      "POST",
      /^\/v1\/rotate$/,
      true,
      (who, body) => {
        ownerOnly(who);
        const s = spaceOf(who.space);
        const highest = Math.max(0, ...liveRecords(s).map((r) => r.seq));
        if (body.fromEpoch !== s.epoch || body.epoch !== s.epoch + 1 || body.expectSeq !== highest) {
          fail(409, "conflict", "The space moved on");
        }
        s.epoch = body.epoch;
        s.keyring.set(s.epoch, new Map((body.keyring ?? []).map((e) => [e.principal, e.data])));
        s.rosters.push({ data: body.roster, version: (s.rosters.at(-1)?.version ?? 0) + 1, epoch: s.epoch });
        s.records = new Map(
          (body.records ?? []).map((r) => [r.id, { id: r.id, data: r.data, deleted: !!r.deleted, version: 1, seq: ++seqCounter, epoch: s.epoch }]),
        );
        return {};
      },
    ],
    [
      "POST",
      /^\/v1\/pair$/,
      true,
      (who, body) => {
        const slot = liveSlot(body.slot);
        if (slot) fail(409, "taken", "This pairing slot is taken");
        const ttl = Math.max(1, Math.min(600, Number(body.ttl ?? 600)));
        const expiresAt = nowS() + ttl;
        slots.set(body.slot, { offer: body.offer, expiresAt, space: who.space, principal: who.principal });
        return { expiresAt };
      },
    ],
    [
      "GET",
      /^\/v1\/pair\/([^/]+)$/,
      false,
      (_who, _body, [id]) => {
        const slot = liveSlot(decodeURIComponent(id)) ?? fail(404, "not_found", "No such pairing slot");
        return { offer: slot.offer, join: slot.join, grant: slot.grant };
      },
    ],
    [
      "POST",
      /^\/v1\/pair\/([^/]+)\/join$/,
      false,
      (_who, body, [id]) => {
        const slot = liveSlot(decodeURIComponent(id)) ?? fail(404, "not_found", "No such pairing slot");
        if (slot.join !== undefined) fail(409, "taken", "This pairing slot was already joined");
        slot.join = body.join;
        return {};
      },
    ],
    [
      "POST",
      /^\/v1\/pair\/([^/]+)\/grant$/,
      true,
      (who, body, [id]) => {
        const slot = ownSlot(who, decodeURIComponent(id));
        if (typeof body.grant !== "string") fail(400, "bad_request", "The grant must be a text");
        slot.grant = body.grant;
        return {};
      },
    ],
    [
      "DELETE",
      /^\/v1\/pair\/([^/]+)$/,
      true,
      (who, _body, [id]) => {
        // The guest, once a principal of the space, closes it too.
        ownSlot(who, decodeURIComponent(id), true);
        slots.delete(decodeURIComponent(id));
        return {};
      },
    ],
  ];

  // ---- backup slots: one per e-mail address, found by a keyed hash of it ----
  const BACKUP_KEEP = 4;
  const CODE_TTL_S = 600;
  const CODE_TRIES = 5;
  const CODES_PER_WINDOW = 5;
  const TOKEN_TTL_S = 1800;
  const addressKey = randomBytes(32);
  const backupSlots = new Map(); // slot id -> { emailHash, signPub, principal, replaced: Map(principal -> signPub), versions }
  const slotByEmail = new Map();
  const codes = new Map(); // purpose|emailHash -> { code, expiresAt, attemptsLeft }
  const codeRequests = new Map(); // emailHash -> request times
  const tokens = new Map();
  const codeSink = [];
  const racedPuts = new Map(); // slot id -> uploads of another computer that land just before the next puts
  const emailHashOf = (email) => createHmac("sha256", addressKey).update(String(email ?? "").trim().toLowerCase()).digest("hex");
  const versionList = (slot) => [...slot.versions].reverse().map((v) => ({ version: v.version, size: v.data.length, createdAt: v.createdAt }));
  const latestOf = (slot) => slot.versions.at(-1)?.version ?? slot.base;
  // The newest version and the three before it.
  const keepNewest = (slot, version) => {
    slot.versions.push(version);
    if (slot.versions.length > BACKUP_KEEP) slot.versions.splice(0, slot.versions.length - BACKUP_KEEP);
  };

  function backupKeyOf(slotId, principal) {
    const slot = backupSlots.get(slotId);
    if (!slot) fail(404, "unknown_backup", "This backup was deleted or never existed");
    if (slot.principal === principal) return slot.signPub;
    if (slot.replaced.has(principal)) return slot.replaced.get(principal);
    fail(403, "unknown_principal", "This key does not belong to the backup");
  }

  // The slot of a signed request, or of the e-mail check a token proves.
  function backupSlotOf(req, path, query, bodyText, tokenAllowed) {
    const token = req.headers["x-backup-token"];
    if (token && tokenAllowed) {
      const t = tokens.get(token);
      if (!t || t.expiresAt <= nowS()) fail(401, "bad_token", "The email check expired");
      const id = slotByEmail.get(t.emailHash);
      if (!id) fail(404, "not_found", "There is no backup for this email address");
      return backupSlots.get(id);
    }
    const who = authenticate(req, path, query, bodyText, null, backupKeyOf);
    const slot = backupSlots.get(who.space);
    if (slot.principal !== who.principal) fail(403, "key_replaced", "The keys of this backup were replaced on another computer");
    return slot;
  }

  function tokenOf(req, purpose) {
    const t = tokens.get(req.headers["x-backup-token"]);
    if (!t || t.expiresAt <= nowS() || t.purpose !== purpose) fail(401, "bad_token", "The email check expired");
    return t;
  }

  const backupRoutes = [
    [
      "POST",
      /^\/v1\/backup\/code$/,
      false,
      (_who, body) => {
        if (!["setup", "restore", "delete"].includes(body.purpose)) fail(400, "bad_request", "Unknown purpose");
        const email = String(body.email ?? "").trim().toLowerCase();
        if (!/^[^@\s]+@[^@\s]+$/.test(email)) fail(400, "bad_request", "Enter an email address");
        const hash = emailHashOf(email);
        const recent = (codeRequests.get(hash) ?? []).filter((t) => t > nowS() - CODE_TTL_S);
        if (recent.length >= CODES_PER_WINDOW) fail(429, "rate_limited", "Too many codes were requested for this address. Wait 10 minutes and try again.");
        codeRequests.set(hash, [...recent, nowS()]);
        const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
        codes.set(`${body.purpose}|${hash}`, { code, expiresAt: nowS() + CODE_TTL_S, attemptsLeft: CODE_TRIES });
        codeSink.push({ email, purpose: body.purpose, code });
        return { message: `We sent a code to ${email}. It is valid for 10 minutes.` };
      },
    ],
    [
      "POST",
      /^\/v1\/backup\/verify$/,
      false,
      (_who, body) => {
        const hash = emailHashOf(body.email);
        const at = `${body.purpose}|${hash}`;
        const c = codes.get(at);
        if (!c || c.expiresAt <= nowS()) fail(401, "bad_code", "The code is wrong or has expired", { attemptsLeft: 0 });
        if (c.attemptsLeft <= 0) fail(429, "rate_limited", "Too many wrong codes. Request a new code.");
        if (String(body.code ?? "").trim() !== c.code) {
          c.attemptsLeft--;
          fail(401, "bad_code", "The code is wrong or has expired", { attemptsLeft: c.attemptsLeft });
        }
        codes.delete(at);
        const token = randomBytes(24).toString("base64url");
        tokens.set(token, { emailHash: hash, purpose: body.purpose, expiresAt: nowS() + TOKEN_TTL_S });
        return { token };
      },
    ],
    [
      "POST",
      /^\/v1\/backup\/key$/,
      false,
      (_who, body, _m, _q, req) => {
        const t = tokenOf(req, "setup");
        const signPub = fromB64url(String(body.signPub ?? ""));
        if (signPub.length !== 32) fail(400, "bad_request", "The key must be 32 bytes");
        const principal = principalIdOf(signPub);
        const id = slotByEmail.get(t.emailHash);
        if (id) {
          const slot = backupSlots.get(id);
          if (slot.principal !== principal) {
            slot.replaced.set(slot.principal, slot.signPub);
            slot.signPub = signPub;
            slot.principal = principal;
          }
          return { slot: id, version: latestOf(slot), existed: true };
        }
        const slotId = randomBytes(16).toString("base64url");
        backupSlots.set(slotId, { emailHash: t.emailHash, signPub, principal, replaced: new Map(), versions: [], base: 0 });
        slotByEmail.set(t.emailHash, slotId);
        return { slot: slotId, version: 0, existed: false };
      },
    ],
    [
      "GET",
      /^\/v1\/backup\/versions$/,
      "backup",
      (slot) => ({ version: latestOf(slot), versions: versionList(slot) }),
    ],
    [
      "GET",
      /^\/v1\/backup$/,
      "backup",
      (slot, _body, _m, query) => {
        const asked = query.get("version");
        const v = asked === null ? slot.versions.at(-1) : slot.versions.find((x) => x.version === Number(asked));
        if (!v) fail(404, "not_found", asked === null ? "There is no backup for this email address yet" : "This version is no longer kept");
        return { version: v.version, keys: v.keys, meta: v.meta, data: v.data, versions: versionList(slot) };
      },
    ],
    [
      "DELETE",
      /^\/v1\/backup$/,
      "backup",
      (slot, _body, _m, _q, req) => {
        if (req.headers["x-backup-token"]) tokenOf(req, "delete");
        const id = slotByEmail.get(slot.emailHash);
        backupSlots.delete(id);
        slotByEmail.delete(slot.emailHash);
        return {};
      },
    ],
    [
      "PUT",
      /^\/v1\/backup$/,
      "backup-signed",
      (slot, body) => {
        const id = slotByEmail.get(slot.emailHash);
        const race = racedPuts.get(id)?.shift();
        // Another computer's upload lands first.
        if (race) keepNewest(slot, { ...race, version: latestOf(slot) + 1, createdAt: nowS() });
        const latest = latestOf(slot);
        if (body.baseVersion !== latest) fail(409, "conflict", "The backup changed on the server", { version: latest });
        for (const k of ["keys", "data"]) if (typeof body[k] !== "string") fail(400, "bad_request", `The ${k} must be a text`);
        keepNewest(slot, { version: latest + 1, keys: body.keys, meta: body.meta, data: body.data, createdAt: nowS() });
        return { version: latest + 1, versions: versionList(slot) };
      },
    ],
  ];
  routes.push(...backupRoutes);

  function liveSlot(id) {
    const slot = slots.get(id);
    if (slot && slot.expiresAt <= nowS()) slots.delete(id);
    return slots.get(id);
  }

  function ownSlot(who, id, anyMember = false) {
    const slot = liveSlot(id) ?? fail(404, "not_found", "No such pairing slot");
    if (slot.space !== who.space || (!anyMember && slot.principal !== who.principal)) fail(403, "forbidden", "This pairing slot is not yours");
    return slot;
  }

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin || !(LOOPBACK_ORIGIN.test(origin) || origins.includes(origin))) return {};
    return {
      "Access-Control-Allow-Origin": origin,
      "Access-Control-Allow-Methods": "GET, POST, PUT, DELETE",
      "Access-Control-Allow-Headers": "Accept, Content-Type, X-Sync-Space, X-Sync-Principal, X-Sync-Time, X-Sync-Nonce, X-Sync-Signature, X-Backup-Token",
      "Access-Control-Max-Age": "600",
      Vary: "Origin",
    };
  }

  async function handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const bodyText = Buffer.concat(chunks).toString("utf8");
    const cors = corsHeaders(req);
    const send = (status, body) => {
      const text = body === undefined ? "" : JSON.stringify(body);
      res.writeHead(status, { ...cors, ...(text ? { "Content-Type": "application/json" } : {}) });
      res.end(text);
    };
    if (req.method === "OPTIONS") return send(cors["Access-Control-Allow-Origin"] ? 204 : 403);
    const url = new URL(req.url, "http://mailbox");
    if (!url.pathname.startsWith(base)) return send(404, { error: "not_found", message: "Not a mailbox path" });
    const path = "/" + url.pathname.slice(base.length);
    const rawQuery = req.url.includes("?") ? req.url.slice(req.url.indexOf("?") + 1) : "";
    try {
      for (const [method, pattern, signed, run] of routes) {
        const m = pattern.exec(path);
        if (!m || method !== req.method) continue;
        const body = bodyText ? JSON.parse(bodyText) : {};
        const who =
          signed === "backup" || signed === "backup-signed"
            ? backupSlotOf(req, path, rawQuery, bodyText, signed === "backup")
            : signed
              ? authenticate(req, path, rawQuery, bodyText, signed === "create" ? body : null)
              : null;
        return send(200, run(who, body, m.slice(1), url.searchParams, req));
      }
      send(404, { error: "not_found", message: "No such endpoint" });
    } catch (e) {
      if (e instanceof Reply) send(e.status, e.body);
      else send(400, { error: "bad_request", message: String(e?.message ?? e) });
    }
  }

  const server = createServer((req, res) => void handle(req, res));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}${base}`;

  const switches = (space) => {
    if (!tamper.has(space)) tamper.set(space, {});
    return tamper.get(space);
  };

  return {
    url,
    // Everything the server holds, as it would reach its disk.
    dump: () =>
      JSON.stringify([...spaces].map(([id, s]) => ({ id, ...s, principals: [...s.principals.values()].map((p) => ({ ...p, signPub: b64url(p.signPub) })), keyring: [...s.keyring].map(([e, r]) => [e, [...r]]), records: [...s.records.values()] }))) +
      JSON.stringify([...slots]) +
      JSON.stringify([...backupSlots].map(([id, b]) => ({ id, ...b, signPub: b64url(b.signPub), replaced: [...b.replaced.keys()] }))),
    space: (id) => spaces.get(id),
    backup: {
      // The mail box of the tests: the newest code sent to an address for a purpose.
      code: (email, purpose) => codeSink.findLast((c) => c.email === email.trim().toLowerCase() && (!purpose || c.purpose === purpose))?.code,
      slot: (email) => backupSlots.get(slotByEmail.get(emailHashOf(email))),
      slotId: (email) => slotByEmail.get(emailHashOf(email)),
      // The next puts to the slot each meet one of these uploads ({keys, meta, data}, sealed for
      // the versions they land as), made by another computer just before.
      racePuts: (slotId, uploads) => racedPuts.set(slotId, [...uploads]),
    },
    slot: (id) => slots.get(id),
    tamper: {
      // Serves the record stored under `from` as if it were stored under `to`.
      moveRecord: (space, from, to) => (switches(space).move = { from, to }),
      // Serves the first roster of the current epoch under a version the device has not seen.
      olderRoster: (space) =>
        (switches(space).roster = (s) => {
          const first = s.rosters.find((r) => r.epoch === s.epoch);
          return { data: first.data, version: s.rosters.at(-1).version + 1, epoch: s.epoch };
        }),
      // Serves an older epoch's keyring and the caller's envelope from it.
      olderEnvelope: (space, epoch) =>
        (switches(space).keyring = (principal) => ({ epoch, envelope: spaces.get(space).keyring.get(epoch)?.get(principal) })),
      // Serves another space's keyring entry for the caller, as this space's next epoch.
      foreignEnvelope: (space, other) =>
        (switches(space).keyring = (principal) => {
          const o = spaces.get(other);
          return { epoch: spaces.get(space).epoch + 1, envelope: o.keyring.get(o.epoch)?.get(principal) };
        }),
      // Serves this keyring reply to every caller.
      keyring: (space, reply) => (switches(space).keyring = () => reply),
      // Serves the records of another space in this one's pulls.
      foreignRecords: (space, other) => (switches(space).foreignFrom = other),
      // Answers every pull with an empty page that says there is more.
      stallPages: (space) => (switches(space).stall = true),
      // Replaces members of the health reply.
      health: (override) => (healthOverride = override),
      clear: (space) => tamper.delete(space),
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
