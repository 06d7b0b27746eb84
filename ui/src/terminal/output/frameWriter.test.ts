import { describe, expect, it } from "vitest";
import { FrameWriter, type FrameClock } from "./frameWriter";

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
  it("writes what came within a frame once, in order, and acknowledges each piece after it", () => {
    const { clock, frames, backstops } = manualClock();
    const writes: string[] = [];
    const parsed: (() => void)[] = [];
    const w = new FrameWriter((t, done) => (writes.push(t), parsed.push(done)), clock);
    const acked: string[] = [];
    for (const t of ["a", "b", "c"]) w.push(t, () => acked.push(t));
    expect(writes).toEqual([]);
    expect([frames.length, backstops.length]).toEqual([1, 1]);
    frames[0]();
    expect(writes).toEqual(["abc"]);
    expect(backstops).toEqual([]);  // the frame cancelled its backstop
    expect(acked).toEqual([]);
    parsed[0]();
    expect(acked).toEqual(["a", "b", "c"]);
    w.push("d", () => acked.push("d"));
    backstops[0]();  // frames stopped: the backstop writes
    expect(writes).toEqual(["abc", "d"]);
    w.push("e", () => {});
    w.dispose();
    expect([frames.length, backstops.length, writes.length]).toEqual([0, 0, 2]);
  });
});
