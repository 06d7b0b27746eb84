// @vitest-environment node
// The mailbox client against the test mailbox server (Node, signatures checked by OpenSSL) on
// loopback under a sub-folder address, with the real fetch.
import { createServer, type Server } from "node:http";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMailbox, type Mailbox } from "../../../../tests/peers/mailbox/server.mjs";
import { LABELS, MailboxClient, MailboxError, isInsecureMailboxUrl, mailboxProblem, normalizeMailboxUrl, resolveMailboxUrl, signedString, type MailboxAuth } from "./mailboxClient";
import { newIdentity } from "./recordSync";
import { randomId, toBase64url } from "./encoding";

let mailbox: Mailbox;
beforeAll(async () => {
  mailbox = await startMailbox();
});
afterAll(() => mailbox.close());

describe("mailbox addresses", () => {
  it.each([
    ["mailbox.example.com", undefined],
    ["ftp://mailbox.example.com/x", undefined],
    ["  ", undefined],
    ["https://m.example.com/a/b?q=1#frag", "https://m.example.com/a/b/"],
    ["https://m.example.com", "https://m.example.com/"],
    [" http://localhost:8080/box/ ", "http://localhost:8080/box/"],
  ])("%j normalizes to %j", (text, url) => {
    expect(normalizeMailboxUrl(text)).toBe(url);
  });

  it.each([
    ["http://localhost:9/any/path/", false],
    ["http://127.0.0.1/", false],
    ["http://[::1]:4000/", false],
    ["https://m.example.com/", false],
    ["http://m.example.com/", true],
    ["http://192.168.1.2/", true],
    ["not a url", true],
  ])("%s is insecure: %s", (url, insecure) => {
    expect(isInsecureMailboxUrl(url)).toBe(insecure);
  });

  it.each([
    ["deviceSync", [undefined, ""], "Set the mailbox address first."],
    ["teams", ["nonsense"], "Set the mailbox address first."],
    ["cloudBackup", [" ", "ftp://x/"], "Enter a valid mailbox address."],
    ["cloudBackup", [" ", undefined, ""], "Enter the address of your mailbox."],
    ["deviceSync", ["http://m.example.com/"], "The mailbox address must start with https://"],
  ] as const)("%s refuses %j", (service, candidates, message) => {
    expect(() => resolveMailboxUrl(service, [...candidates])).toThrow(message);
  });

  it.each([
    ["", "", "Enter the address of your mailbox."],
    ["", "https://m.example/", null],
    ["me@example.org", "", "Enter a valid mailbox address."],
    ["https://m.example", "", null],
    ["m.example", "https://other.example/", "Enter a valid mailbox address."],
  ] as const)("a typed mailbox %j with fallback %j: %j", (typed, fallback, problem) => {
    expect(mailboxProblem(typed, fallback)).toBe(problem);
  });

  it("takes the first address given and keeps a client's address normalized", () => {
    expect(resolveMailboxUrl("cloudBackup", ["", "https://a.example/x", "https://b.example/"])).toBe("https://a.example/x/");
    expect(new MailboxClient("https://a.example/x?y").baseUrl).toBe("https://a.example/x/");
    expect(() => new MailboxClient("a.example")).toThrow("Mailbox address must start with https://");
  });
});

interface Sent {
  url: string;
  init: RequestInit;
}

// The real fetch, remembering what went out.
function recording(): { fetch: typeof fetch; sent: Sent[] } {
  const sent: Sent[] = [];
  return {
    sent,
    fetch: ((url: string, init: RequestInit) => {
      sent.push({ url, init });
      return fetch(url, init);
    }) as typeof fetch,
  };
}

async function newSpace(): Promise<{ client: MailboxClient; auth: MailboxAuth; rec: ReturnType<typeof recording> }> {
  const me = newIdentity("laptop");
  const auth = { spaceId: randomId(), principalId: me.id, signSecret: me.signSecret };
  const rec = recording();
  const client = new MailboxClient(mailbox.url, auth, rec.fetch);
  await client.createSpace("personal", { id: me.id, signPub: toBase64url(me.signPub) }, auth);
  return { client, auth, rec };
}

describe("signed requests", () => {
  it("are accepted by the server under a sub-folder address", async () => {
    expect(new URL(mailbox.url).pathname).toMatch(/^\/mbox\/[0-9a-f]{32}\/$/);
    const { client, auth } = await newSpace();
    expect((await client.getSpace()).principals.map((p) => p.id)).toEqual([auth.principalId]);
    expect(await client.pull(0)).toEqual({ epoch: 1, records: [], seq: 0, more: false });
  });

  it("sign the API path and query with the nine lines, headers in their order", async () => {
    const { client, auth, rec } = await newSpace();
    rec.sent.length = 0;
    await client.request("GET", "/v1/records?since=0&limit=500", undefined, { headers: { accept: "text/plain", "X-Sync-Space": "other" } });
    await client.putKeyring(1, []);
    const [get, put] = rec.sent;
    expect(get.url).toBe(mailbox.url + "v1/records?since=0&limit=500");
    const h = get.init.headers as Record<string, string>;
    expect(Object.keys(h)).toEqual(["accept", "X-Sync-Space", "X-Sync-Principal", "X-Sync-Time", "X-Sync-Nonce", "X-Sync-Signature"]);
    expect(h.accept).toBe("text/plain");
    expect(h["X-Sync-Space"]).toBe(auth.spaceId);
    expect(h["X-Sync-Nonce"]).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(h["X-Sync-Signature"]).toMatch(/^[A-Za-z0-9_-]{86}$/);
    expect(signedString(auth, "get", "/v1/records?since=0&limit=500", h["X-Sync-Time"], h["X-Sync-Nonce"], "")).toBe(
      [LABELS.sync, "GET", "/v1/records", "since=0&limit=500", h["X-Sync-Time"], h["X-Sync-Nonce"], auth.spaceId, auth.principalId,
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"].join("\n"),
    );
    expect(Object.keys(put.init.headers as object).slice(0, 3)).toEqual(["Accept", "Content-Type", "X-Sync-Space"]);
    expect(signedString(auth, "GET", "/v1/space", "1", "n", "").split("\n")[3]).toBe("");
  });

  it("fail before sending when the client has no identity; unsigned ones carry no signature", async () => {
    const rec = recording();
    const client = new MailboxClient(mailbox.url, undefined, rec.fetch);
    await expect(client.getSpace()).rejects.toThrow("Not signed in to the mailbox");
    expect(rec.sent).toEqual([]);
    expect((await client.health()).api).toBe("quenvel-sync");
    expect(Object.keys(rec.sent[0].init.headers as object)).toEqual(["Accept"]);
  });

  it.each([
    ["a clock 6 minutes ahead", 360_000, "clock"],
    ["a clock 6 minutes behind", -360_000, "clock"],
  ])("are refused with %s", async (_name, skew, code) => {
    const { auth } = await newSpace();
    const off = new MailboxClient(mailbox.url, auth, undefined, () => Date.now() + skew);
    await expect(off.getSpace()).rejects.toMatchObject({ name: "MailboxError", status: 401, code });
  });

  it("are refused when replayed or signed by another key", async () => {
    const { client, auth, rec } = await newSpace();
    await client.getSpace();
    const last = rec.sent.at(-1)!;
    const again = await fetch(last.url, last.init);
    expect(((await again.json()) as { error: string }).error).toBe("replay");
    const stranger = client.withAuth({ ...auth, signSecret: newIdentity("x").signSecret });
    await expect(stranger.getSpace()).rejects.toMatchObject({ code: "bad_signature" });
  });

  it("answer the page's cross-origin preflight for loopback origins only", async () => {
    const ask = (origin: string) =>
      fetch(mailbox.url + "v1/records", {
        method: "OPTIONS",
        headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "x-sync-signature,content-type" },
      });
    const ok = await ask("http://127.0.0.1:4321");
    expect(ok.status).toBe(204);
    expect(ok.headers.get("access-control-allow-origin")).toBe("http://127.0.0.1:4321");
    expect(ok.headers.get("access-control-allow-headers")).toContain("X-Sync-Signature");
    expect((await ask("https://evil.example")).headers.get("access-control-allow-origin")).toBeNull();
  });
});

describe("replies", () => {
  let server: Server;
  let base: string;
  const REPLIES: Record<string, [number, string, string]> = {
    "/empty": [200, "text/plain", ""],
    "/text": [200, "text/plain", "hello"],
    "/html": [500, "text/html", "<html>oops</html>"],
    "/revoked": [403, "application/json", JSON.stringify({ error: "revoked", message: "Gone from this space" })],
    "/bare": [404, "application/json", "{}"],
    "/json": [200, "application/json", '{"a":1}'],
  };
  beforeAll(async () => {
    server = createServer((req, res) => {
      const [status, type, body] = REPLIES[req.url!.replace(/^\/box/, "")];
      res.writeHead(status, { "Content-Type": type });
      res.end(body);
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as { port: number }).port}/box`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  it.each([
    ["/empty", null],
    ["/json", { a: 1 }],
  ])("%s gives %j", async (path, value) => {
    expect(await new MailboxClient(base).request("GET", path, undefined, { auth: false })).toEqual(value);
  });

  it.each([
    ["/text", 200, "not_mailbox", "The address did not answer like a Quenvel mailbox"],
    ["/html", 500, "not_mailbox", "The address did not answer like a Quenvel mailbox (HTTP 500)"],
    ["/revoked", 403, "revoked", "Gone from this space"],
    ["/bare", 404, "error", "HTTP 404"],
  ])("%s fails with status %i, code %s", async (path, status, code, message) => {
    const e = await new MailboxClient(base).request("GET", path, undefined, { auth: false }).catch((x) => x);
    expect(e).toBeInstanceOf(MailboxError);
    expect(e).toMatchObject({ name: "MailboxError", status, code, message });
  });

  it("a server that cannot be reached fails with status 0", async () => {
    const dead = await startMailbox();
    await dead.close();
    const e = await new MailboxClient(dead.url).health().catch((x) => x);
    expect(e).toMatchObject({ status: 0, code: "network" });
    expect(e.message).toMatch(/^Could not reach the mailbox \(.+\)$/);
  });
});
