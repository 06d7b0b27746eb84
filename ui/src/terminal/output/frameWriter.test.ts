import { describe, expect, it } from "vitest";
import { FrameWriter, WRITE_ALONE, type FrameClock } from "./frameWriter";

// A clock whose frames and backstops run when the test says.
function manualClock() {
  const frames: (() => void)[] = [];
  const backstops: (() => void)[] = [];
  const take = (list: (() => void)[]) => (fn: () => void) => {
    list.push(fn);
    return () => {
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    };
  };
  const clock: FrameClock = { request: take(frames), backstop: take(backstops) };
  return { clock, frames, backstops };
}

describe("FrameWriter", () => {
  it("writes the first piece at once, the rest of its frame together at the next, each acknowledged after its write", () => {
    const { clock, frames, backstops } = manualClock();
    const writes: string[] = [];
    const parsed: (() => void)[] = [];
    const w = new FrameWriter((t, done) => (writes.push(t), parsed.push(done)), clock);
    const acked: string[] = [];
    for (const t of ["a", "b", "c"]) w.push(t, () => acked.push(t));
    expect(writes).toEqual(["a"]);
    expect([frames.length, backstops.length]).toEqual([1, 1]);
    frames[0]();
    expect(writes).toEqual(["a", "bc"]);
    parsed[1]();
    expect(acked).toEqual(["b", "c"]);
    parsed[0]();
    expect(acked).toEqual(["b", "c", "a"]);
    frames[0]();  // a frame with nothing waiting: the next piece goes at once again
    expect([frames.length, backstops.length]).toEqual([0, 0]);
    w.push("d", () => {});
    w.push("e", () => {});
    backstops[0]();  // frames stopped (a hidden page): the timer writes
    expect(writes).toEqual(["a", "bc", "d", "e"]);
    w.push("f", () => {});
    w.dispose();
    frames.forEach((f) => f());
    expect(writes).toEqual(["a", "bc", "d", "e"]);
  });

  it("writes a flood's large pieces at once and each alone, after the small ones waiting before them", () => {
    const { clock, frames } = manualClock();
    const writes: string[] = [];
    const parsed: (() => void)[] = [];
    const w = new FrameWriter((t, done) => (writes.push(t), parsed.push(done)), clock);
    const big = (c: string) => c.repeat(WRITE_ALONE);
    const acked: string[] = [];
    w.push("a", () => acked.push("a"));
    w.push("b", () => acked.push("b"));
    w.push(big("x"), () => acked.push("x"));
    w.push(big("y"), () => acked.push("y"));
    expect(writes).toEqual(["a", "b", big("x"), big("y")]);
    parsed.forEach((p) => p());
    expect(acked).toEqual(["a", "b", "x", "y"]);
    // Small pieces that add up to a large one go without waiting for the frame.
    w.push("c".repeat(WRITE_ALONE / 2), () => {});
    w.push("d".repeat(WRITE_ALONE / 2), () => {});
    expect(writes.slice(4)).toEqual(["c".repeat(WRITE_ALONE / 2) + "d".repeat(WRITE_ALONE / 2)]);
    frames.forEach((f) => f());
    expect(writes).toHaveLength(5);
  });
});
