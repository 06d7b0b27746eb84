import { describe, expect, it } from "vitest";
import {
  ARG_CHARS_PER_READ,
  BATCH_ARG_CHARS,
  BATCH_BYTES,
  WINDOW_BYTES,
  advanceCursor,
  eventRows,
  packBatches,
  parseListing,
  planReads,
  readEvents,
  scriptFailure,
  splitReadOutput,
  type Cursor,
  type PlannedRead,
} from "./agentScan";

const claudeCursor = (): Cursor => ({ kind: "C", path: ".claude/projects/-srv-app/s1.jsonl", offset: 0, size: 1, mtime: 1_800_000_000 });
const codexCursor = (): Cursor => ({ kind: "X", path: ".codex/sessions/2026/12/r.jsonl", offset: 0, size: 1, mtime: 1_800_000_000 });
const T = "2026-12-17T10:00:00.000Z";

describe("reading agent usage records", () => {
  it.each([
    [
      "a Claude message repeated with growing counts adds only the growth, one request in all",
      claudeCursor,
      [`a|${T}|msg_1|claude-opus-5|10|5|0|100`, `a|${T}|msg_1|claude-opus-5|10|9|0|100`, `a|${T}|msg_1|claude-opus-5|12|9|0|100`],
      [
        [1, 10, 5, 100, 0],
        [0, 0, 4, 0, 0],
        [0, 2, 0, 0, 0],
      ],
    ],
    [
      "a Codex total that drops counts that record's last usage",
      codexCursor,
      ["m|gpt-6-codex", `t|${T}|100|40|20|0|100|40|20|0`, `t|${T}|150|40|30|0|50|0|10|0`, `t|${T}|30|10|5|0|30|10|5|0`],
      [
        [1, 60, 20, 40, 0],
        [1, 50, 10, 0, 0],
        [1, 20, 5, 10, 0],
      ],
    ],
    [
      "an id counted from another file of the host is not counted again",
      claudeCursor,
      [`a|${T}|msg_seen|claude-opus-5|10|5|0|0`, `a|${T}|msg_2|<synthetic>|1|1|0|0`, `a|${T}|msg_3|synthetic|1|1|0|0`, `a|${T}|msg_4|claude-opus-5|0|0|0|0`],
      [],
    ],
  ])("%s", (_name, cursor, records, events) => {
    const seen = new Set(["msg_seen"]);
    const got = readEvents(records, cursor(), seen, []);
    expect(got.map((e) => [e.requests, e.input, e.output, e.cacheRead, e.cacheWrite])).toEqual(events);
  });

  it("a file listed below its cursor's offset is read again from 0; a listing without its done line fails", () => {
    const files = parseListing("C|500|1800000000|.claude/projects/-srv-app/s1.jsonl\nX|9|1800000001|.codex/sessions/a.jsonl\nC|7|1|other/s1.jsonl\nC|x|1|bad.jsonl\nC|1|1|no-suffix\nD|done\n");
    expect(files.map((f) => f.key)).toEqual(["C:s1.jsonl", "X:a.jsonl"]);
    const old = { "C:s1.jsonl": { ...claudeCursor(), offset: 800, lastId: "msg_1" }, "X:gone.jsonl": { ...codexCursor(), mtime: 1 } };
    const { cursors, reads } = planReads(files, old, 1_800_000_100);
    expect(reads.map((r) => [r.key, r.from, r.to])).toEqual([
      ["X:a.jsonl", 0, 9],
      ["C:s1.jsonl", 0, 500],
    ]);
    expect(Object.keys(cursors).sort()).toEqual(["C:s1.jsonl", "X:a.jsonl"]);
    expect(cursors["C:s1.jsonl"].lastId).toBeUndefined();
    expect(scriptFailure({ code: 0, stdout: "C|1|1|a.jsonl\n", stderr: "" })).toBe("The usage scan output was incomplete");
    expect(scriptFailure({ code: 2, stdout: "", stderr: "find: boom\n" })).toBe("find: boom");
    expect(scriptFailure({ code: 2, stdout: "", stderr: "" })).toBe("The usage scan failed (exit status 2)");
    expect(scriptFailure({ code: 1, stdout: "D|done\n", stderr: "x" })).toBeNull();
  });

  it("the project: the working folder, else the Claude folder name read as a path", () => {
    const c = claudeCursor();
    const [a] = readEvents([`a|${T}|m1|claude-opus-5|1|1|0|0`], c, new Set(), []);
    const [b] = readEvents(["w|/srv/my\\\"app/", `a|bad-time|m2|claude-opus-5|1|1|0|0`], c, new Set(), []);
    expect([a.project, b.project, b.time]).toEqual(["/srv/app", '/srv/my"app', 1_800_000_000_000]);
  });

  it("events become rows by day, source, model and project, priced when every event is", () => {
    const events = readEvents([`a|${T}|m1|claude-opus-5|1000|500|100|2000`, `a|${T}|m2|claude-opus-5|1000|500|0|0`], claudeCursor(), new Set(), []);
    const rows = eventRows(events, "ann@h", (_p, _m, u) => (u.input * 5 + u.output * 25 + (u.cacheRead ?? 0) * 0.5 + (u.cacheWrite ?? 0) * 6.25) / 1e6);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ host: "ann@h", source: "claude-code", provider: "anthropic", project: "/srv/app", requests: 2, input: 4100, output: 1000, cacheRead: 2000, cacheWrite: 100 });
    expect(rows[0].usd).toBeCloseTo(0.019125 + 0.0175, 9);
    expect(eventRows(events, "h", () => undefined)[0].usd).toBeUndefined();
  });

  it("the read output splits by file; a cursor moves by what was handled, past a window without a whole line", () => {
    const out = splitReadOutput("F|a.jsonl\nw|/x\na|t|i|m|1|1|0|0\nO|120\nF|b.jsonl\nF|c.jsonl\nO|0\nD|done\n");
    expect([...out]).toEqual([
      ["a.jsonl", { records: ["w|/x", "a|t|i|m|1|1|0|0"], bytes: 120 }],
      ["c.jsonl", { records: [], bytes: 0 }],
    ]);
    const c = claudeCursor();
    advanceCursor(c, { key: "k", kind: "C", path: "p", from: 10, to: 100 }, 500);
    expect(c.offset).toBe(100);
    advanceCursor(c, { key: "k", kind: "C", path: "p", from: 100, to: 100 + WINDOW_BYTES }, 0);
    expect(c.offset).toBe(100 + WINDOW_BYTES);
    advanceCursor(c, { key: "k", kind: "C", path: "p", from: c.offset, to: c.offset + 5 }, 0);
    expect(c.offset).toBe(100 + WINDOW_BYTES);
  });

  const read = (pathLength: number, bytes = 1): PlannedRead => ({ key: "k", kind: "C", path: "p".repeat(pathLength), from: 0, to: bytes });
  it.each([
    [-1, 1],
    [0, 1],
    [1, 2],
  ])("reads whose arguments come to the limit %+d make %d batch(es)", (over, batches) => {
    const second = BATCH_ARG_CHARS - (100 + ARG_CHARS_PER_READ) - ARG_CHARS_PER_READ + over;
    expect(packBatches([read(100), read(second)]).length).toBe(batches);
  });
  it.each([
    [-1, 1],
    [0, 1],
    [1, 2],
  ])("reads whose bytes come to the limit %+d make %d batch(es)", (over, batches) => {
    expect(packBatches([read(1, WINDOW_BYTES), read(1, WINDOW_BYTES), read(1, BATCH_BYTES - 2 * WINDOW_BYTES + over)]).length).toBe(batches);
  });
});
