import { describe, expect, it, vi } from "vitest";

const log: string[] = [];
let pending: (() => void)[] = [];
const answers: Record<string, unknown> = {};
vi.mock("../../../bridge/bridge", () => ({
  invokeRaw: (cmd: string, bytes: Uint8Array, o: { headers: Record<string, string> }) => {
    log.push(`${cmd} ${o.headers["x-transfer-id"]} ${bytes.length}`);
    return new Promise<void>((resolve) => pending.push(resolve));
  },
  invokeCommand: async (cmd: string, args: Record<string, unknown>) => {
    log.push(`${cmd} ${JSON.stringify(args)}`);
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    return a ?? null;
  },
}));

const { PIECE_BYTES, fileMtime, sendPieces, uploadFile } = await import("./pieces");

// A file whose reads are logged.
function file(size: number, lastModified = 0): File {
  const f = new File([new Uint8Array(size)], "f.bin", { lastModified });
  const slice = f.slice.bind(f);
  f.slice = (a?: number, b?: number) => {
    log.push(`read ${a}-${b}`);
    return slice(a, b);
  };
  return f;
}

// Answers every piece as soon as it is sent.
async function settle(p: Promise<unknown>) {
  for (;;) {
    const done = await Promise.race([p.then(() => true, () => true), new Promise((r) => setTimeout(() => r(false), 0))]);
    pending.splice(0).forEach((r) => r());
    if (done) return p;
  }
}

describe("pieces of a dropped file", () => {
  it("cuts the file in 2 MiB pieces from the offset, each read after the last was taken", async () => {
    expect(PIECE_BYTES).toBe(2097152);
    const table: [number, number, number[]][] = [
      [5_000_000, 0, [2097152, 2097152, 805696]],
      [7_000_000, 6_291_456, [708544]],
      [0, 0, []],
      [4_194_304, 4_194_304, []],
    ];
    for (const [size, offset, pieces] of table) {
      log.length = 0;
      const seen: number[] = [];
      expect(await settle(sendPieces("x1", file(size), offset, { onSent: (o) => seen.push(o) }))).toBe(size);
      const writes = log.filter((l) => l.startsWith("transfer_chunk_write")).map((l) => Number(l.split(" ")[2]));
      expect(writes).toEqual(pieces);
      // read, write, read, write ...: never two reads before an answer
      expect(log.map((l) => l.split(" ")[0])).toEqual(pieces.flatMap(() => ["read", "transfer_chunk_write"]));
      expect(seen.at(-1) ?? offset).toBe(size);
    }
    // An unanswered piece holds the next read back.
    log.length = 0;
    const slow = sendPieces("x2", file(3 * PIECE_BYTES), 0);
    await new Promise((r) => setTimeout(r, 0));
    expect(log.filter((l) => l.startsWith("read"))).toHaveLength(1);
    await settle(slow);
  });

  it("begins where the core says, ends with the file's time, aborts after a failure", async () => {
    expect(fileMtime({ lastModified: 1_700_000_000_999 })).toBe(1_700_000_000);
    expect(fileMtime({ lastModified: 0 })).toBeNull();
    log.length = 0;
    answers.transfer_chunk_begin = 3;
    const u = { id: "x3", sessionId: "s", remotePath: "/r/f.bin", overwrite: false, offset: 5 };
    expect(await settle(uploadFile(u, file(5, 1_700_000_000_000)))).toBe(5);
    expect(log).toEqual([
      'transfer_chunk_begin {"id":"x3","sessionId":"s","remotePath":"/r/f.bin","overwrite":false,"offset":5}',
      "read 3-5",
      "transfer_chunk_write x3 2",
      'transfer_chunk_end {"id":"x3","mtime":1700000000}',
    ]);
    log.length = 0;
    answers.transfer_chunk_begin = new Error("EEXIST: /r/f.bin already exists");
    await expect(settle(uploadFile(u, file(5), { removeOnFailure: true }))).rejects.toBe(
      "EEXIST: /r/f.bin already exists",
    );
    expect(log.at(-1)).toBe('transfer_chunk_abort {"id":"x3","removePartial":true}');
    pending = [];
  });
});
