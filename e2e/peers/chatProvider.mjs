// A stand-in for an OpenAI-compatible chat completions endpoint on loopback: each request's body
// is recorded, and the reply text comes from the test's script (the latest text set).
import { createServer } from "node:http";

export async function startChatProvider() {
  const requests = [];
  let next = () => "NONE";
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "POST, GET, OPTIONS" };
      if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
      if (req.method !== "POST" || !req.url.endsWith("/chat/completions")) return res.writeHead(404, cors).end();
      const parsed = JSON.parse(body);
      requests.push(parsed);
      const content = next(parsed);
      res.writeHead(200, { ...cors, "Content-Type": "application/json" });
      res.end(JSON.stringify({ id: "c" + requests.length, object: "chat.completion", model: parsed.model, choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }], usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 } }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    // The reply to every request from now on: a text, or a function of the request body.
    answer(reply) {
      next = typeof reply === "function" ? reply : () => reply;
    },
    stop: () => new Promise((r) => server.close(r)),
  };
}
