// The page's bridge functions in headless Chromium against the real shell, served with the
// test-only commands: calls, errors, raw bytes, permissions and event subscriptions.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, TEST_SERVER_BIN } from "./peers/core.mjs";
import { loadBridge } from "./peers/bridge.mjs";

let core;
let browser;
let page;

before(async () => {
  core = await startCore({ bin: TEST_SERVER_BIN });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.goto(core.url);
  await page.waitForSelector('main[data-bridge="connected"]');
  await loadBridge(page);
});

after(async () => {
  await browser?.close();
  assert.equal(await core?.stop(), 0);
});

test("commands answer through invokeCommand with their results and errors", async () => {
  // JSON calls travel over the open event socket; only the raw-byte ones make requests.
  const requests = [];
  const seen = (r) => r.url().includes("/ipc/") && requests.push(decodeURIComponent(r.url().split("/ipc/")[1]));
  page.on("request", seen);
  const got = await page.evaluate(async () => {
    const { invokeCommand, invokeRaw, CommandError, isDesktop, listenEvent } = window.QuenvelBridge;
    (await listenEvent("e2e-none", () => {}))();  // resolves once the socket is open
    const fail = (p) => p.then(() => "resolved", (e) => e);
    const connect = await fail(invokeCommand("test_connect_error", { code: "dns" }));
    const other = await fail(invokeCommand("test_connect_error", { code: "no_model" }));
    return {
      desktop: isDesktop(),
      version: await invokeCommand("plugin:app|version"),
      none: await invokeCommand("test_null"),
      resized: await invokeCommand("test_resize", { sessionId: "s", cols: 80, rows: 24, extra: undefined }),
      argError: await fail(invokeCommand("test_resize", { sessionId: "s", cols: 70000, rows: 24 })),
      connect: [connect instanceof CommandError, connect instanceof Error, connect.name, connect.code, String(connect)],
      other: other.code,
      refused: await fail(invokeCommand("plugin:window|maximize")),
      raw: await invokeRaw("test_raw_session", new Uint8Array([0, 1, 254]), { headers: { "x-session-id": "s9" } }),
      rawError: await fail(invokeRaw("test_raw_session", new Uint8Array([1]), { headers: { "x-session-id": "s\u00e9" } })),
    };
  });
  assert.deepEqual(got, {
    desktop: true,
    version: "0.2.16",
    none: null,
    resized: { sessionId: "s", cols: 80, rows: 24 },
    argError: "invalid args `cols` for command `test_resize`: invalid value: integer `70000`, expected u16",
    connect: [true, true, "CommandError", "dns", "no such host"],
    other: "other",
    refused: "Command plugin:window|maximize not allowed by ACL",
    raw: { id: "s9", hex: "0001fe" },
    rawError: "Missing x-session-id",
  });
  page.off("request", seen);
  assert.deepEqual(requests, ["test_raw_session", "test_raw_session"]);
});

test("a subscription receives the payload alone; one ended before it resolved receives nothing", async () => {
  const got = await page.evaluate(async () => {
    const { invokeCommand, listenEvent, subscribeEvent } = window.QuenvelBridge;
    const early = [];
    const stopEarly = subscribeEvent("e2e-ping", (p) => early.push(p));
    stopEarly();  // before the subscription resolved
    const seen = [];
    let done;
    const arrived = new Promise((r) => (done = r));
    const stop = await listenEvent("e2e-ping", (p) => {
      seen.push(p);
      if (seen.length === 2) done();
    });
    await invokeCommand("plugin:event|emit", { event: "e2e-ping", payload: { n: 1 } });
    await invokeCommand("test_emit_burst", { event: "e2e-ping", count: 1, size: 2 });
    await arrived;
    stop();
    await invokeCommand("plugin:event|emit", { event: "e2e-ping", payload: { n: 3 } });
    // A later event of another name proves the socket delivered past the ended ones.
    await new Promise(async (resolve) => {
      const s = await listenEvent("e2e-after", () => { s(); resolve(); });
      await invokeCommand("plugin:event|emit", { event: "e2e-after" });
    });
    return { early, seen };
  });
  assert.deepEqual(got, { early: [], seen: [{ n: 1 }, { n: 0, text: "xx" }] });
});

test("a burst of events arrives whole and in order, batched only for a socket that asks", async () => {
  const got = await page.evaluate(async () => {
    const { invokeCommand, listenEvent } = window.QuenvelBridge;
    const token = sessionStorage.getItem("quenvel_bridge_token");
    const open = (protocols) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/events`, protocols);
        const frames = [];
        ws.onmessage = (m) => frames.push(m.data);
        ws.onopen = () => resolve({ ws, frames });
        ws.onerror = reject;
      });
    const batched = await open(["quenvel-events", token, "quenvel-event-batches"]);
    const plain = await open(["quenvel-events", token]);
    const seen = [];
    let done;
    const all = new Promise((r) => (done = r));
    // Small events, then three over the size that is sent alone, then small ones again.
    const N = 6000;
    const stop = await listenEvent("e2e-burst", (p) => {
      seen.push(p.n);
      if (seen.length === N + 3 + 10) done();
    });
    await invokeCommand("test_emit_burst", { event: "e2e-burst", count: N, size: 100 });
    await invokeCommand("test_emit_burst", { event: "e2e-burst", count: 3, size: 70000 });
    await invokeCommand("test_emit_burst", { event: "e2e-burst", count: 10, size: 10 });
    await all;
    stop();
    const events = (sock) => sock.frames.flatMap((f) => [].concat(JSON.parse(f))).filter((e) => e.event === "e2e-burst");
    const until = (sock) =>
      new Promise((resolve) => {
        const t = setInterval(() => events(sock).length >= N + 13 && (clearInterval(t), resolve()), 20);
      });
    await Promise.all([until(batched), until(plain)]);
    const shape = (sock) => ({
      n: events(sock).map((e) => e.payload.n),
      frames: sock.frames.length,
      arrays: sock.frames.filter((f) => f.startsWith("[")).length,
      bigInArray: sock.frames.some((f) => f.startsWith("[") && f.includes("x".repeat(70000))),
    });
    const out = { page: seen, batched: shape(batched), plain: shape(plain) };
    batched.ws.close();
    plain.ws.close();
    return out;
  });
  const want = [...Array.from({ length: 6000 }, (_, i) => i), 0, 1, 2, ...Array.from({ length: 10 }, (_, i) => i)];
  assert.deepEqual(got.page, want);
  assert.deepEqual(got.batched.n, want);
  assert.deepEqual(got.plain.n, want);
  assert.equal(got.plain.arrays, 0);
  assert.equal(got.batched.bigInArray, false);
  assert.ok(got.batched.arrays > 0 && got.batched.frames < 6013, `batched frames: ${got.batched.frames}`);
});

test("an asynchronous call made first can be answered after a synchronous one", async () => {
  const order = await page.evaluate(async () => {
    const { invokeCommand } = window.QuenvelBridge;
    const order = [];
    const waiting = invokeCommand("test_gate_wait").then((r) => order.push(r));
    for (;;) {
      const r = await invokeCommand("test_gate_open");
      if (r === "gate open") { order.push(r); break; }
      await new Promise((res) => setTimeout(res, 2));
    }
    await waiting;
    return order;
  });
  // "gate open" is only answered while the first call still waits, so the core answered the
  // synchronous call first; which reply the page reads first is up to the sockets.
  assert.deepEqual([...order].sort(), ["gate open", "gate passed"]);
});
