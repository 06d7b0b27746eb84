import { describe, expect, it } from "vitest";
import { JsonRpcError, JsonRpcPeer } from "./rpc";

const flush = () => new Promise((r) => setTimeout(r, 0));

function peer(send?: (m: Record<string, unknown>) => unknown) {
  const sent: Record<string, unknown>[] = [];
  const p = new JsonRpcPeer((m) => {
    sent.push(m);
    return send?.(m) as void;
  });
  return { p, sent };
}

describe("the JSON-RPC peer", () => {
  it("numbers requests from 0, leaves out undefined params and gives notifications no id", () => {
    const { p, sent } = peer();
    void p.request("a", { x: 1 });
    void p.request("b");
    p.notify("c");
    p.notify("d", [1]);
    expect(sent).toEqual([
      { jsonrpc: "2.0", id: 0, method: "a", params: { x: 1 } },
      { jsonrpc: "2.0", id: 1, method: "b" },
      { jsonrpc: "2.0", method: "c" },
      { jsonrpc: "2.0", method: "d", params: [1] },
    ]);
  });

  it("resolves and rejects by id, ignoring unknown ids, arrays and non-objects", async () => {
    const { p } = peer();
    const a = p.request("a");
    const b = p.request("b");
    p.receive([{ jsonrpc: "2.0", id: 0, result: "no" }]);
    p.receive("x");
    p.receive(null);
    p.receive({ jsonrpc: "2.0", id: 7, result: "stray" });
    p.receive({ jsonrpc: "2.0", id: 0, result: { ok: true } });
    p.receive({ jsonrpc: "2.0", id: 1, error: { code: -32000, message: "nope", data: { why: 1 } } });
    await expect(a).resolves.toEqual({ ok: true });
    const e = (await b.catch((x) => x)) as JsonRpcError;
    expect(e).toBeInstanceOf(JsonRpcError);
    expect([e.code, e.message, e.data]).toEqual([-32000, "nope", { why: 1 }]);
  });

  it.each([
    [{ code: 0, message: "zero" }, -32603, "zero"],
    [{ code: "bad" }, -32603, "Error"],
    [{}, -32603, "Error"],
    [{ code: -32800, message: "Cancelled" }, -32800, "Cancelled"],
  ])("reads the error %j as code %i, message %s", async (error, code, message) => {
    const { p } = peer();
    const r = p.request("a");
    p.receive({ jsonrpc: "2.0", id: 0, error });
    const e = (await r.catch((x) => x)) as JsonRpcError;
    expect([e.code, e.message]).toEqual([code, message]);
  });

  it("answers the other side's requests: null for nothing, data only when given, -32603 for other throws, -32601 unknown", async () => {
    const { p, sent } = peer();
    p.onRequest("nothing", () => undefined);
    p.onRequest("value", async (params) => ({ echo: params }));
    p.onRequest("typed", () => {
      throw new JsonRpcError(-32602, "bad path");
    });
    p.onRequest("typedData", () => {
      throw new JsonRpcError(-32000, "refused", { path: "/x" });
    });
    p.onRequest("plain", () => {
      throw new Error("disk full");
    });
    p.onRequest("text", () => Promise.reject("Session is not connected"));
    let noted: unknown = null;
    p.onNotification("note", (params) => {
      noted = params;
      throw new Error("swallowed");
    });
    const methods = ["nothing", "value", "typed", "typedData", "plain", "text", "terminal/create"];
    methods.forEach((method, i) => p.receive({ jsonrpc: "2.0", id: "r" + i, method, params: { i } }));
    p.receive({ jsonrpc: "2.0", method: "note", params: 5 });
    p.receive({ jsonrpc: "2.0", method: "unheard" });
    await flush();
    expect(noted).toBe(5);
    const byId = Object.fromEntries(sent.map((m) => [m.id as string, m.result !== undefined ? { result: m.result } : { error: m.error }]));
    expect(byId).toEqual({
      r0: { result: null },
      r1: { result: { echo: { i: 1 } } },
      r2: { error: { code: -32602, message: "bad path" } },
      r3: { error: { code: -32000, message: "refused", data: { path: "/x" } } },
      r4: { error: { code: -32603, message: "disk full" } },
      r5: { error: { code: -32603, message: "Session is not connected" } },
      r6: { error: { code: -32601, message: "Method not found: terminal/create" } },
    });
  });

  it("rejects a request whose send fails and forgets it; after close every request fails with the reason", async () => {
    let fail: "throw" | "reject" | null = "throw";
    const { p } = peer(() => {
      if (fail === "throw") throw new Error("gone");
      if (fail === "reject") return Promise.reject("The agent is not running");
    });
    await expect(p.request("a")).rejects.toThrow("gone");
    fail = "reject";
    await expect(p.request("b")).rejects.toBe("The agent is not running");
    p.receive({ jsonrpc: "2.0", id: 1, result: "late" });
    fail = null;
    const waiting = p.request("c");
    p.close("The agent exited");
    await expect(waiting).rejects.toThrow("The agent exited");
    await expect(p.request("d")).rejects.toThrow("The agent exited");
  });
});
