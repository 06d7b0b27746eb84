import { describe, expect, it, vi } from "vitest";

const calls: { data: string; finish: (ok: boolean) => void }[] = [];
vi.mock("../../bridge/bridge", () => ({
  isDesktop: () => true,
  listenEvent: async () => () => {},
  invokeRaw: async () => undefined,
  invokeCommand: (_cmd: string, args: { data: string }) =>
    new Promise<void>((resolve, reject) =>
      calls.push({ data: args.data, finish: (ok) => (ok ? resolve() : reject(new Error("Session is not running"))) }),
    ),
}));

const { deliverOutput, sendInput } = await import("./channel");

describe("typed input", () => {
  it("keeps its order: one send in flight, text typed meanwhile goes together next", async () => {
    deliverOutput("k1", "$ ");
    const a = sendInput("k1", "e");
    const b = sendInput("k1", "c");
    const c = sendInput("k1", "ho");
    expect(calls.map((x) => x.data)).toEqual(["e"]);
    calls[0].finish(true);
    await a;
    await Promise.resolve();
    expect(calls.map((x) => x.data)).toEqual(["e", "cho"]);
    calls[1].finish(false);
    await expect(b).rejects.toThrow("Session is not running");
    await expect(c).rejects.toThrow("Session is not running");
    const d = sendInput("k1", "x");
    expect(calls.map((x) => x.data)).toEqual(["e", "cho", "x"]);
    calls[2].finish(true);
    await d;
  });
});
