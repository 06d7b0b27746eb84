import { expect, it } from "vitest";

import { newTransferId } from "./ids";

it("names transfers by the time in base 36 and a counter that grows from 0", () => {
  const ids = Array.from({ length: 37 }, () => newTransferId(1_700_000_000_000));
  expect(ids[0]).toBe("xfer-loyw3v28-0");
  expect(ids[10]).toBe("xfer-loyw3v28-a");
  expect(ids[36]).toBe("xfer-loyw3v28-10");
  expect(new Set(ids).size).toBe(37);
});
