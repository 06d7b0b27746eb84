// AI provider APIs on loopback for the page in Chromium: one HTTPS server (a test CA made with
// openssl) for the real Anthropic, OpenAI, Gemini and xAI API hosts and a catalogue host, reached
// through an HTTP CONNECT proxy the browser is pointed at, so the page keeps the real names and
// the browser checks the certificate; plus an Ollama-shaped and a custom OpenAI-compatible server
// on plain http://127.0.0.1. Each answers in its API's documented shape (whole replies, CORS
// preflights, the rate-limit headers exposed to the page) and records what it gets.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { issue, startTunnelProxy } from "./cloudApi.mjs";

export const AI_HOSTS = { anthropic: "api.anthropic.com", openai: "api.openai.com", gemini: "generativelanguage.googleapis.com", xai: "api.x.ai" };
export const CATALOGUE_HOST = "models.quenvel.example";

// The headers a 429 carries that the page may read, unless an answer hides them.
const LIMIT_HEADERS = [
  "retry-after",
  "anthropic-ratelimit-requests-reset",
  "anthropic-ratelimit-tokens-reset",
  "anthropic-ratelimit-input-tokens-reset",
  "anthropic-ratelimit-output-tokens-reset",
  "x-ratelimit-reset-requests",
  "x-ratelimit-reset-tokens",
].join(", ");

const listen = (server, host = "127.0.0.1") => new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));

// A server whose answers come from `route(request)`: {status, body, headers, hold, hideHeaders}.
// Requests are {host, method, path, headers, body, json()}; preflights are kept apart.
function recorder(route, { cors }) {
  const state = { requests: [], preflights: [], waiters: [], route };
  const handle = (req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", async () => {
      const origin = req.headers.origin;
      const allow = cors && origin ? { "Access-Control-Allow-Origin": origin, Vary: "Origin" } : {};
      if (req.method === "OPTIONS") {
        state.preflights.push({ host: req.headers.host, path: req.url, headers: req.headers });
        res.writeHead(204, {
          ...allow,
          "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
          "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "",
          "Access-Control-Max-Age": "0",
        });
        return res.end();
      }
      const r = { host: req.headers.host, method: req.method, path: req.url, headers: req.headers, body, json: () => JSON.parse(body) };
      state.requests.push(r);
      for (const w of state.waiters.splice(0)) w();
      const a = state.route(r) ?? { status: 404, body: { error: { message: "no route" } } };
      if (a.hold) await a.hold;
      if (res.destroyed) return;
      res.writeHead(a.status ?? 200, {
        "Content-Type": "application/json",
        ...allow,
        ...(cors && !a.hideHeaders ? { "Access-Control-Expose-Headers": LIMIT_HEADERS } : {}),
        ...a.headers,
      });
      res.end(typeof a.body === "string" ? a.body : JSON.stringify(a.body ?? {}));
    });
  };
  return {
    state,
    handle,
    // Waits until `n` requests have come in (a state, not a time).
    waitForRequests: (n) =>
      new Promise((resolve) => {
        const check = () => (state.requests.length >= n ? resolve() : state.waiters.push(check));
        check();
      }),
  };
}

// Anthropic answers a page's call only when it carries the direct-access permission.
export const anthropicRefusesBrowser = (r) =>
  r.headers.origin && r.headers["anthropic-dangerous-direct-browser-access"] !== "true"
    ? {
        status: 401,
        body: { type: "error", error: { type: "authentication_error", message: "CORS requests must set 'anthropic-dangerous-direct-browser-access' header" } },
      }
    : null;

export async function startAiProviders(route = () => null) {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-ai-api-"));
  const names = [...Object.values(AI_HOSTS), CATALOGUE_HOST];
  issue(dir, names);
  // Chromium trusts the server's key by its SPKI hash, as it would a CA-issued certificate.
  const spki = execFileSync("sh", ["-c", "openssl x509 -in api.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64"], { cwd: dir, encoding: "utf8" }).trim();
  const cloud = recorder(route, { cors: true });
  const https = createHttps({ key: readFileSync(join(dir, "api.key")), cert: readFileSync(join(dir, "api.pem")) }, cloud.handle);
  // The browser's own background calls to other hosts are refused.
  const proxy = await startTunnelProxy(await listen(https), names);
  const local = recorder(() => null, { cors: true });
  const plain = createHttp(local.handle);
  const localPort = await listen(plain);
  return {
    requests: cloud.state.requests,
    preflights: cloud.state.preflights,
    waitForRequests: cloud.waitForRequests,
    answer: (next) => {
      cloud.state.route = next;
    },
    // The Ollama-shaped and custom servers share one loopback port; their paths differ.
    local: {
      url: "http://127.0.0.1:" + localPort,
      requests: local.state.requests,
      waitForRequests: local.waitForRequests,
      answer: (next) => {
        local.state.route = next;
      },
    },
    catalogueUrl: "https://" + CATALOGUE_HOST,
    // Loopback (the core, Ollama, the custom server) stays direct, as Chromium keeps it by default.
    browserArgs: ["--proxy-server=" + proxy.url, "--ignore-certificate-errors-spki-list=" + spki],
    async stop() {
      https.closeAllConnections?.();
      plain.closeAllConnections?.();
      await Promise.all([new Promise((r) => https.close(r)), new Promise((r) => plain.close(r)), proxy.stop()]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// ---- the documented reply shapes ----

export const anthropicReply = (text, { model = "claude-opus-5", stop = "end_turn", usage = {} } = {}) => ({
  id: "msg_e2e",
  type: "message",
  role: "assistant",
  model,
  content: [{ type: "text", text }],
  stop_reason: stop,
  usage: { input_tokens: 12, output_tokens: 7, cache_read_input_tokens: 0, cache_creation_input_tokens: 0, ...usage },
});

export const geminiReply = (text, finishReason = "STOP") => ({
  candidates: [{ content: { role: "model", parts: text ? [{ text }] : [] }, finishReason }],
  usageMetadata: { promptTokenCount: 11, candidatesTokenCount: 5, thoughtsTokenCount: 2 },
});

export const chatReply = (text, model) => ({
  id: "chatcmpl-e2e",
  object: "chat.completion",
  model,
  choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }],
  usage: { prompt_tokens: 10, completion_tokens: 4 },
});

export const ollamaReply = (text, model) => ({ model, message: { role: "assistant", content: text }, done: true, prompt_eval_count: 9, eval_count: 3 });
