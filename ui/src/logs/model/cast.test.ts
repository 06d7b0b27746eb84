import { describe, expect, it } from "vitest";
import { castEvent, castHeader, castTimeline, parseCast, stepsUpTo, type Cast } from "./cast";

function cast(text: string): Cast {
  const r = parseCast(text);
  if ("error" in r) throw new Error(r.error);
  return r.cast;
}

describe("parseCast", () => {
  it.each([
    ["  \n ", "The recording is empty."],
    ["not json\nat all", "This file is not an asciicast recording."],
    ["[1,2]", "This file is not an asciicast recording."],
    ['{"version":3,"width":80}', "Only asciicast v1 and v2 recordings can be played."],
  ])("refuses %j", (text, error) => {
    expect(parseCast(text)).toEqual({ error });
  });

  it("reads version 2 with its defaults, skipping bad lines and sorting by time", () => {
    const c = cast('{"version":2}\n[1.5,"o","b"]\n\nnoise\n[0.5,"o","a"]\n[2,"r","100x30"]\n[1,"o",3]\n');
    expect(c.width).toBe(80);
    expect(c.height).toBe(24);
    expect(c.events).toEqual([
      { time: 0.5, type: "o", data: "a" },
      { time: 1.5, type: "o", data: "b" },
      { time: 2, type: "r", data: "100x30" },
    ]);
  });

  it("reads version 1 with running delays", () => {
    const c = cast(JSON.stringify({ version: 1, width: 100, height: 30, stdout: [[0.5, "a"], [1, "b"], ["x", "c"], [1, "d"]] }, null, 2));
    expect([c.width, c.height]).toEqual([100, 30]);
    expect(c.events.map((e) => e.time)).toEqual([0.5, 1.5, 1.5, 2.5]);
  });

  it("reads back what the recorder writes", () => {
    const started = new Date(1_700_000_000_500);
    const text = castHeader(120, 40, started, "me@host") + castEvent(0.1234567, "o", "hi\r\n") + castEvent(-1, "r", "100x30");
    expect(text.split("\n")[0]).toBe('{"version":2,"width":120,"height":40,"timestamp":1700000000,"title":"me@host","env":{"TERM":"xterm-256color"}}');
    expect(text.split("\n")[1]).toBe('[0.123457,"o","hi\\r\\n"]');
    expect(cast(text).events).toEqual([
      { time: 0, type: "r", data: "100x30" },
      { time: 0.123457, type: "o", data: "hi\r\n" },
    ]);
  });
});

describe("castTimeline and stepsUpTo", () => {
  const events = [
    { time: 0.5, type: "o", data: "a" },
    { time: 600.5, type: "o", data: "b" },
    { time: 600.6, type: "r", data: " 100 x 30 " },
    { time: 600.7, type: "r", data: "0x5" },
    { time: 600.8, type: "o", data: "c" },
    { time: 600.7, type: "o", data: "d" },
  ];

  it("caps a ten-minute pause at two seconds", () => {
    const { times, total } = castTimeline(events);
    expect(times.map((t) => Math.round(t * 10) / 10)).toEqual([0.5, 2.5, 2.6, 2.7, 2.8, 2.8]);
    expect(Math.round(total * 10) / 10).toBe(2.8);
  });

  it("writes what was collected before each resize and ignores malformed ones", () => {
    const { times } = castTimeline(events);
    expect(stepsUpTo(events, times, 0, 2.5)).toEqual({ steps: [{ write: "ab" }], next: 2 });
    expect(stepsUpTo(events, times, 0, 10)).toEqual({
      steps: [{ write: "ab" }, { resize: { cols: 100, rows: 30 } }, { write: "cd" }],
      next: 6,
    });
  });
});
