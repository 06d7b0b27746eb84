import { describe, expect, it } from "vitest";
import { callFrame, readFrame, readFrames } from "./frames";

function outputFrame(session: string, bytes: number[]): ArrayBuffer {
  const id = new TextEncoder().encode(session);
  const f = new Uint8Array(2 + id.length + bytes.length);
  f[0] = id.length >> 8;
  f[1] = id.length & 0xff;
  f.set(id, 2);
  f.set(bytes, 2 + id.length);
  return f.buffer;
}

describe("event socket frames", () => {
  it("reads output, answers and events, and passes over what is none of them", () => {
    const out = readFrame(outputFrame("s\u00e9-1", [0xc3, 0xa9, 0x0a]));
    expect(out?.kind === "output" && [out.session, [...new Uint8Array(out.buffer, out.offset)]]).toEqual([
      "s\u00e9-1",
      [0xc3, 0xa9, 0x0a],
    ]);
    const cases: [string | ArrayBuffer, unknown][] = [
      ['{"reply":7,"status":403,"value":"Command x not allowed by ACL"}', { kind: "reply", id: 7, status: 403, value: "Command x not allowed by ACL" }],
      ['{"reply":8,"status":200,"value":null}', { kind: "reply", id: 8, status: 200, value: null }],
      ['{"event":"e","payload":{"n":1}}', { kind: "event", event: "e", payload: { n: 1 } }],
      ["not json", null],
      ['{"other":1}', null],
      [new Uint8Array([0]).buffer, null],
      [new Uint8Array([0, 9, 65]).buffer, null],  // the id is longer than the frame
    ];
    for (const [data, want] of cases) expect(readFrame(data)).toEqual(want);
  });

  it("reads a batch as its frames in order, passing over entries that are none of them", () => {
    const cases: [string | ArrayBuffer, unknown[]][] = [
      ['[{"event":"a","payload":1},{"reply":2,"status":200,"value":"x"},{"other":1},7,null,{"event":"b"}]', [
        { kind: "event", event: "a", payload: 1 },
        { kind: "reply", id: 2, status: 200, value: "x" },
        { kind: "event", event: "b", payload: undefined },
      ]],
      ['{"event":"one","payload":[1]}', [{ kind: "event", event: "one", payload: [1] }]],
      ["[]", []],
      ["[not json", []],
      ["not json", []],
    ];
    for (const [data, want] of cases) expect(readFrames(data)).toEqual(want);
    // An array is a batch only through readFrames.
    expect(readFrame('[{"event":"a"}]')).toBeNull();
    const out = readFrames(outputFrame("s", [65]));
    expect(out.map((f) => f.kind)).toEqual(["output"]);
  });

  it("writes a call as its id, its command and the argument object", () => {
    expect(callFrame(3, "resize_pty", { sessionId: "a", cols: 80 })).toBe('call 3 resize_pty\n{"sessionId":"a","cols":80}');
    expect(callFrame(4, "test_null", undefined)).toBe("call 4 test_null\n{}");
  });
});
