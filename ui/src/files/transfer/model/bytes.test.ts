import { describe, expect, it } from "vitest";

import { formatBytes, percentOf } from "./bytes";

describe("byte counts", () => {
  it("writes sizes with their unit", () => {
    const table: [number, string][] = [
      [0, "0 B"],
      [512, "512 B"],
      [1023, "1023 B"],
      [1024, "1.0 KB"],
      [1536, "1.5 KB"],
      [10 * 1024, "10 KB"],
      [1024 * 1024 - 1, "1024 KB"],
      [24_117_248, "23 MB"],
      [5 * 1024 ** 3, "5.0 GB"],
      [1024 ** 5, "1024 TB"],
    ];
    for (const [n, text] of table) expect(formatBytes(n), String(n)).toBe(text);
  });

  it("takes the whole percentage, capped, and 0 without a total", () => {
    const table: [number, number, number][] = [
      [0, 0, 0],
      [5, 0, 0],
      [1, 3, 33],
      [999, 1000, 99],
      [1000, 1000, 100],
      [1200, 1000, 100],
    ];
    for (const [b, t, p] of table) expect(percentOf(b, t), `${b}/${t}`).toBe(p);
  });
});
