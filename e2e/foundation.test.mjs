// The page against the real core: it loads under the policy, reaches the bridge with its
// token, and receives events over the socket.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startCore, launchBrowser, openApp } from "./peers/core.mjs";

let core;
let browser;
let page;

before(async () => {
  core = await startCore();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await openApp(page, core.url);
});

after(async () => {
  await browser?.close();
  const code = await core?.stop();
  assert.equal(code, 0, "the core ends with code 0 on SIGTERM");
});

test("the page loads and moves the token out of the address", async () => {
  assert.equal(await page.title(), "Quenvel");
  assert.equal(await page.locator('[role="alert"]').count(), 0, "the app root, not the error screen");
  assert.equal(new URL(page.url()).hash, "");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("quenvel_bridge_token")), core.token);
});

test("an inline script is blocked by the content security policy", async () => {
  const result = await page.evaluate(
    () =>
      new Promise((resolve) => {
        window.__inlineRan = false;
        document.addEventListener(
          "securitypolicyviolation",
          (e) => resolve({ ran: window.__inlineRan, directive: e.effectiveDirective }),
          { once: true },
        );
        const s = document.createElement("script");
        s.textContent = "window.__inlineRan = true;";
        document.body.appendChild(s);
      }),
  );
  assert.deepEqual(result, { ran: false, directive: "script-src-elem" });
});

test("the policy lets WebAssembly compile and still refuses eval", async () => {
  // Checked from a timer: code that the test runner evaluates directly is exempt from the policy.
  const result = await page.evaluate(
    () =>
      new Promise((resolve) =>
        setTimeout(() => {
          const refused = (f) => {
            try {
              f();
              return false;
            } catch (e) {
              return e instanceof EvalError;
            }
          };
          let wasm = false;
          try {
            wasm = new WebAssembly.Module(new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00])) instanceof WebAssembly.Module;
          } catch {
            wasm = false;
          }
          resolve({ wasm, eval: refused(() => eval("1")), fn: refused(() => new Function("return 1")) });
        }, 0),
      ),
  );
  assert.deepEqual(result, { wasm: true, eval: true, fn: true });
});

test("a call without the token is refused, with it answered", async () => {
  const refused = await page.evaluate(async () => {
    const r = await fetch("/ipc/plugin%3Aapp%7Cversion", { method: "POST", body: "{}" });
    return r.status;
  });
  assert.equal(refused, 401);
  const version = await page.evaluate(async (token) => {
    const r = await fetch("/ipc/plugin%3Aapp%7Cversion", {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: "{}",
    });
    return [r.status, await r.json()];
  }, core.token);
  assert.deepEqual(version, [200, "0.2.16"]);
});

test("an event sent by the core reaches every page's socket", async () => {
  const other = await browser.context.newPage();
  await other.goto(core.origin + "/");  // token from session storage of the same tab only
  const got = page.evaluate(
    (token) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/events`, ["quenvel-events", token]);
        ws.onopen = () =>
          fetch("/ipc/plugin%3Aevent%7Cemit", {
            method: "POST",
            headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
            body: JSON.stringify({ event: "e2e-ping", payload: { n: 7 } }),
          });
        ws.onmessage = (m) => {
          const f = JSON.parse(m.data);
          if (f.event === "e2e-ping") {
            ws.close();
            resolve([ws.protocol, f.payload]);
          }
        };
        ws.onerror = () => reject(new Error("socket error"));
      }),
    core.token,
  );
  assert.deepEqual(await got, ["quenvel-events", { n: 7 }]);
  // Without the token the socket is refused.
  const refused = await other.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/events`, ["quenvel-events"]);
        ws.onopen = () => resolve("open");
        ws.onerror = () => resolve("refused");
      }),
  );
  assert.equal(refused, "refused");
  await other.close();
});
