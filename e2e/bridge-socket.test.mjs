// The page's calls and terminal output over the event socket, against the real core and a
// local shell in headless Chromium: calls keep their order, output frames carry the session
// and its bytes (binary for a socket that asks, the JSON event for one that does not), and a
// flood held back by the widget's flow control arrives whole.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openLocalShell, run, waitFor, waitForScreen } from "./peers/terminal.mjs";
import { loadBridge } from "./peers/bridge.mjs";

let shell;
let page;
let id;
const dir = mkdtempSync(join(tmpdir(), "quenvel-socket-"));

before(async () => {
  shell = await openLocalShell();
  page = shell.page;
  await loadBridge(page);
  id = await page.evaluate(() => document.querySelector("[data-session-id]").dataset.sessionId);
  // The bundle's own socket is open before the tests call through it.
  await page.evaluate(async () => (await window.QuenvelBridge.listenEvent("e2e-none", () => {}))());
});

after(async () => {
  await shell?.close();
  rmSync(dir, { recursive: true, force: true });
});

test("calls sent without waiting reach the shell in the order made", async () => {
  const file = join(dir, "order");
  await run(page, `stty -echo; echo cat-$((1+1)); cat > ${file}; stty echo`);
  await waitForScreen(page, /^cat-2$/m);
  const N = 300;
  const requests = [];
  const seen = (r) => r.url().includes("/ipc/send_terminal_input") && requests.push(r.url());
  page.on("request", seen);
  await page.evaluate(
    async ({ id, n }) => {
      const { invokeCommand } = window.QuenvelBridge;
      const sent = [];
      for (let i = 0; i < n; i++) sent.push(invokeCommand("send_terminal_input", { sessionId: id, data: `${i}\n` }));
      await Promise.all(sent);
      await invokeCommand("send_terminal_input", { sessionId: id, data: "\u0004" });
    },
    { id, n: N },
  );
  page.off("request", seen);
  const want = Array.from({ length: N }, (_, i) => `${i}\n`).join("");
  await waitFor(() => existsSync(file) && readFileSync(file, "utf8").length >= want.length, "the whole file");
  assert.equal(readFileSync(file, "utf8"), want);
  assert.deepEqual(requests, []);
});

test("typed text never overtakes a call sent before it that runs on the main loop", async () => {
  // The encoding is read as each piece of text is written: the file shows which came first.
  const file = join(dir, "encodings");
  await run(page, `stty -echo; echo cat-$((1+2)); cat > ${file}; stty echo`);
  await waitForScreen(page, /^cat-3$/m);
  const N = 40;
  await page.evaluate(
    async ({ id, n }) => {
      const { invokeCommand } = window.QuenvelBridge;
      const sent = [];
      for (let i = 0; i < n; i++) {
        sent.push(invokeCommand("set_terminal_encoding", { sessionId: id, encoding: i % 2 ? "windows-1252" : "utf-8" }));
        sent.push(invokeCommand("send_terminal_input", { sessionId: id, data: "\u00e9\n" }));
      }
      await Promise.all(sent);
      await invokeCommand("set_terminal_encoding", { sessionId: id, encoding: "utf-8" });
      await invokeCommand("send_terminal_input", { sessionId: id, data: "\u0004" });
    },
    { id, n: N },
  );
  const want = Buffer.concat(
    Array.from({ length: N }, (_, i) => Buffer.from(i % 2 ? [0xe9, 0x0a] : [0xc3, 0xa9, 0x0a])),
  );
  await waitFor(() => existsSync(file) && readFileSync(file).length >= want.length, "the whole file");
  assert.deepEqual(readFileSync(file), want);
});

test("output frames carry the session and its bytes, binary only for a socket that asks", async () => {
  const got = page.evaluate(async (id) => {
    const token = sessionStorage.getItem("quenvel_bridge_token");
    const open = (protocols) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/events`, protocols);
        ws.binaryType = "arraybuffer";
        const frames = [];
        ws.onmessage = (m) => frames.push(m.data);
        ws.onopen = () => resolve({ ws, frames });
        ws.onerror = reject;
      });
    const bytes = await open(["quenvel-events", token, "quenvel-output-bytes"]);
    const json = await open(["quenvel-events", token]);
    window.__socketsOpen = true;
    const text = (pred) =>
      new Promise((resolve) => {
        const t = setInterval(() => {
          const r = pred();
          if (r) clearInterval(t), resolve(r);
        }, 20);
      });
    const fromBytes = await text(() => {
      const out = bytes.frames.filter((f) => typeof f !== "string").map((f) => {
        const n = new DataView(f).getUint16(0);
        const dec = new TextDecoder();
        return [dec.decode(new Uint8Array(f, 2, n)), dec.decode(new Uint8Array(f, 2 + n))];
      });
      const joined = out.map(([, t]) => t).join("");
      return joined.includes("b\u00e9\u65e5z-42") && { ids: [...new Set(out.map(([s]) => s))], joined };
    });
    const fromJson = await text(() => {
      const events = json.frames.map((f) => JSON.parse(f)).filter((e) => e.event === "pty-output-" + id);
      const joined = events.map((e) => e.payload).join("");
      return json.frames.every((f) => typeof f === "string") && joined.includes("b\u00e9\u65e5z-42") && joined;
    });
    bytes.ws.close();
    json.ws.close();
    return { ids: fromBytes.ids, bytes: fromBytes.joined.includes("b\u00e9\u65e5z-42"), json: !!fromJson };
  }, id);
  await page.waitForFunction(() => window.__socketsOpen === true);
  await run(page, "printf 'b\\303\\251\\346\\227\\245z-%s\\n' $((6*7))");
  assert.deepEqual(await got, { ids: [id], bytes: true, json: true });
});

test("a flood held back by the widget arrives whole and in order while a key still echoes", async () => {
  const N = 300_000;
  const got = page.evaluate(
    ({ id, n }) =>
      new Promise(async (resolve) => {
        let text = "";
        const stop = await window.QuenvelBridge.listenEvent("pty-output-" + id, (t) => {
          text += t;
          if (text.includes(`flood-end-${n}`)) {
            stop();
            resolve(text);
          }
        });
        window.__listening = true;
      }),
    { id, n: N },
  );
  await page.waitForFunction(() => window.__listening === true);
  await run(page, `echo flood-start-$((1)); seq 1 ${N}; echo flood-end-$((${N}))`);
  await page.keyboard.type("kq");
  const text = await got;
  const body = text.replace(/\r/g, "");
  const start = body.indexOf("flood-start-1\n");
  assert.ok(start >= 0, "the flood's start arrived");
  // Each typed key is echoed wherever the flood is when it arrives (the flood is digits).
  const flood = body.slice(start + "flood-start-1\n".length).replace(/[kq]/g, "");
  const numbers = flood.split("\n").slice(0, N);
  assert.equal(numbers.length, N);
  numbers.forEach((l, i) => assert.equal(l, String(i + 1)));
  await waitForScreen(page, /kq/, 20_000);
  await page.keyboard.press("Control+U");
});
