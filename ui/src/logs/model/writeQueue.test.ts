import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOG_FLUSH_CHARS, LogWriteQueue } from "./writeQueue";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("LogWriteQueue", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("batches for a second or until 65,536 characters wait, in order", async () => {
    const sent: string[] = [];
    const q = new LogWriteQueue(Promise.resolve(7), async (id, data) => void sent.push(id + ":" + data), () => {});
    q.append("a");
    q.append("b");
    await vi.advanceTimersByTimeAsync(999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(["7:ab"]);
    q.append("c");
    q.append("x".repeat(LOG_FLUSH_CHARS - 1));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.length).toBe(2);
    expect(sent[1].length).toBe(2 + LOG_FLUSH_CHARS);
  });

  it("holds text until the start answers, then sends it before the stop", async () => {
    const id = deferred<number>();
    const sent: string[] = [];
    const q = new LogWriteQueue(id.promise, async (n, data) => void sent.push(n + ":" + data), () => {});
    q.append("early ");
    const closed = q.close("held line\n");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent).toEqual([]);
    id.resolve(3);
    expect(await closed).toBe(3);
    expect(sent).toEqual(["3:early held line\n"]);
  });

  it("reports one failure, then drops everything", async () => {
    const errors: string[] = [];
    let calls = 0;
    const q = new LogWriteQueue(
      Promise.resolve(1),
      async () => {
        calls++;
        throw new Error("disk full");
      },
      (m) => errors.push(m),
    );
    q.append("a");
    q.send();
    q.append("b");
    q.send();
    await vi.advanceTimersByTimeAsync(0);
    q.append("c");
    expect(await q.close("d")).toBe(1);
    expect(errors).toEqual(["disk full"]);
    expect(calls).toBe(1);
  });

  it("a failed start is the queue's failure too", async () => {
    const errors: string[] = [];
    const q = new LogWriteQueue(Promise.reject(new Error("no folder")), async () => {}, (m) => errors.push(m));
    q.append("a");
    expect(await q.close("")).toBeNull();
    expect(errors).toEqual(["no folder"]);
  });
});
