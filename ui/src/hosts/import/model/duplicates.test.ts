// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../model/normalise";
import { previewRows } from "./duplicates";
import type { ImportCandidate } from "./types";

const found = (key: string, over: Partial<ImportCandidate>): ImportCandidate => ({
  key, name: key, host: "app.example", port: 22, username: "", protocol: "ssh", tags: [], ...over,
});
const app: SavedHost = { id: "h1", name: "app", host: "App.Example ", port: 22, username: "deploy" };

describe("already saved", () => {
  it.each([
    ["another user", { username: "admin" }, undefined],
    ["no user", { username: "" }, "app"],
    ["the same user in other case", { username: " Deploy" }, "app"],
    ["another port", { port: 2222 }, undefined],
    ["telnet at the same address", { protocol: "telnet" as const }, undefined],
  ])("%s", (_, over, duplicateOf) => {
    expect(previewRows([found("c", over)], [app])[0].duplicateOf).toBe(duplicateOf);
  });

  it("a port that is not a number reads as 0 on both sides", () => {
    const odd: SavedHost = { id: "h2", host: "x", port: "n/a" as unknown as number };
    expect(previewRows([found("c", { host: "x", port: 0 })], [odd])[0].duplicateOf).toBe("x");
  });

  it("repeats within one file name the earlier row", () => {
    const rows = previewRows(
      [found("first", { host: "db", username: "root" }), found("second", { host: "DB" }), found("third", { host: "db", username: "pg" })],
      [],
    );
    expect(rows.map((r) => r.duplicateOf)).toEqual([undefined, "first", undefined]);
  });
});
