import { afterEach, describe, expect, it, vi } from "vitest";
import { RawFrameReader } from "./rawFrames";
import { RecentOutput, RECENT_OUTPUT_LIMIT } from "./recentOutput";
import { FlowControl, FLOW_HIGH_WATER, FLOW_LOW_WATER } from "./flowControl";
import {
  addOutputListener,
  deliverExit,
  addExitListener,
  deliverOutput,
  dropChannel,
  recentOutput,
  addOutputInterceptor,
  waitForQuiet,
} from "./channel";

describe("raw frames in the output channel", () => {
  const disposers: (() => void)[] = [];
  afterEach(() => {
    dropChannel("s1");
    disposers.splice(0).forEach((d) => d());
  });

  it("decodes a frame split over two events for the listeners", () => {
    const got: string[] = [];
    addOutputListener("s1", (t) => got.push(t));
    deliverOutput("s1", "ab\uFDD0x");
    deliverOutput("s1", "y\uFDD1cd");
    expect(got).toEqual(["abx", "ycd"]);
  });

  it("hands text and bytes to an interceptor in order", () => {
    const seen: (string | number[])[] = [];
    disposers.push(
      addOutputInterceptor("s1", (p) => {
        seen.push(typeof p === "string" ? p : [...p]);
        return "";
      }),
    );
    const got: string[] = [];
    addOutputListener("s1", (t) => got.push(t));
    deliverOutput("s1", "ab\uFDD0x");
    deliverOutput("s1", "y\uFDD1cd");
    expect(seen).toEqual(["ab", [0x78], [0x79], "cd"]);
    expect(got).toEqual([]);
  });

  it("runs interceptors in order, each on what the one before handed on, until it is removed", () => {
    const got: string[] = [];
    addOutputListener("s1", (t) => got.push(t));
    const offHex = addOutputInterceptor("s1", (p) => (typeof p === "string" ? p : [...p].map((b) => b.toString(16)).join("")));
    disposers.push(offHex, addOutputInterceptor("s1", (p) => (typeof p === "string" ? p.toUpperCase() : p)));
    deliverOutput("s1", "ab\uFDD0\u00ff\uFDD1");
    offHex();
    deliverOutput("s1", "cd\uFDD0\u00c3\u00a9\uFDD1");
    expect(got).toEqual(["ABFF", "CD\u00e9"]);
  });

  it("decodes UTF-8 bytes carried in a frame, even split between frames", () => {
    const got: string[] = [];
    addOutputListener("s1", (t) => got.push(t));
    deliverOutput("s1", "\uFDD0\u00c3\u00a9\uFDD1");
    deliverOutput("s1", "\uFDD0\u00c3\uFDD1");
    deliverOutput("s1", "\uFDD0\u00a9\uFDD1!");
    expect(got.join("")).toBe("\u00e9\u00e9!");
  });

  it("reads a frame end in the next event and keeps the byte low bits", () => {
    const r = new RawFrameReader();
    expect(r.split("\uFDD0\u01ff")).toEqual([new Uint8Array([0xff])]);
    expect(r.inFrame).toBe(true);
    expect(r.split("\uFDD1z")).toEqual(["z"]);
  });

  it("reports an exit without payload as code null", () => {
    const got: unknown[] = [];
    addExitListener("s1", (p) => got.push(p));
    deliverExit("s1", null);
    deliverExit("s1", { code: 3, uptimeMs: 9 });
    expect(got).toEqual([{ code: null, uptimeMs: 0 }, { code: 3, uptimeMs: 9 }]);
  });

  it("keeps recent output as plain text per session", () => {
    deliverOutput("s1", "\x1b[1;32muser@host\x1b[0m:~$ \r\n");
    expect(recentOutput("s1")).toBe("user@host:~$ \n");
    expect(recentOutput("none")).toBe("");
  });

  it("waits for quiet output, and gives up on a silent session", async () => {
    vi.useFakeTimers();
    try {
      const silent = waitForQuiet("s1", 20_000, 600);
      await vi.advanceTimersByTimeAsync(20_100);
      await expect(silent).resolves.toBe(false);
      deliverOutput("s1", "x");
      const quiet = waitForQuiet("s1", 20_000, 600);
      await vi.advanceTimersByTimeAsync(700);
      await expect(quiet).resolves.toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("RecentOutput", () => {
  it("completes an escape sequence cut between pushes without leaving fragments", () => {
    const r = new RecentOutput();
    r.push("ok \x1b[3");
    expect(r.read()).toBe("ok ");
    r.push("1mred\x1b]0;ti");
    r.push("tle\x07!");
    expect(r.read()).toBe("ok red!");
  });

  it("keeps only the last limit characters across a long stream", () => {
    const r = new RecentOutput();
    for (let i = 0; i < 200; i++) r.push(String(i % 10).repeat(10_000));
    const got = r.read();
    expect(got.length).toBe(RECENT_OUTPUT_LIMIT);
    expect(got.endsWith("9".repeat(10_000))).toBe(true);
    expect(r.read(5)).toBe("99999");
  });
});

describe("FlowControl", () => {
  function widget() {
    const queue: (() => void)[] = [];
    return { queue, write: (_t: string, done: () => void) => queue.push(done) };
  }

  it("pauses at most once a second while behind and resumes at the low mark", () => {
    let now = 0;
    const sent: boolean[] = [];
    const fc = new FlowControl((p) => sent.push(p), () => now);
    const w = widget();
    const chunk = "x".repeat(100_000);
    for (let i = 0; i < 6; i++) fc.write(chunk, w.write);
    expect(sent).toEqual([true]);
    now = 500;
    fc.write(chunk, w.write);
    expect(sent).toEqual([true]);
    now = 1_000;
    fc.write(chunk, w.write);
    expect(sent).toEqual([true, true]);
    expect(fc.pending).toBe(800_000);
    while (fc.pending > FLOW_LOW_WATER + 100_000) w.queue.shift()!();
    expect(sent).toEqual([true, true]);
    w.queue.shift()!();
    expect(fc.pending).toBeLessThanOrEqual(FLOW_LOW_WATER);
    expect(sent).toEqual([true, true, false]);
    expect(fc.paused).toBe(false);
  });

  it("does not pause at the high mark itself and resumes when a paused widget is disposed", () => {
    const sent: boolean[] = [];
    const fc = new FlowControl((p) => sent.push(p), () => 0);
    const w = widget();
    fc.write("x".repeat(FLOW_HIGH_WATER), w.write);
    expect(sent).toEqual([]);
    fc.write("x", w.write);
    expect(sent).toEqual([true]);
    fc.dispose();
    expect(sent).toEqual([true, false]);
    w.queue.forEach((d) => d());
    expect(sent).toEqual([true, false]);
    expect(fc.pending).toBe(0);
  });
});
