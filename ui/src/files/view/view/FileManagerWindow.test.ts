import { describe, expect, it } from "vitest";
import { localStart, moveOutcome } from "./FileManagerWindow";

describe("file manager", () => {
  it("says what a move kept of its original", () => {
    expect(moveOutcome("done", { skipped: 0 }, "site")).toEqual({});
    expect(moveOutcome("done", {}, "a.txt")).toEqual({});
    expect(moveOutcome("failed", { skipped: 0 }, "site")).toEqual({});
    expect(moveOutcome("done", { skipped: 2 }, "site")).toEqual({
      error: "Moved site, but kept 2 items in it that could not be copied",
    });
    expect(moveOutcome("done", { skipped: 3, notes: ["Kept 1 item that changed during the move"] }, "site")).toEqual({
      error: "site: Kept 1 item that changed during the move",
    });
  });

  it("opens the local pane where it was last, else at the host's folder-sync pair", () => {
    const s = { hostId: "h1", username: "ann", host: "box", port: 22 };
    expect(localStart({ fileView: { localFolder: "/last" }, fileSync: { pairs: { h1: { local: "/pair" } } } }, s)).toBe("/last");
    expect(localStart({ fileSync: { pairs: { h1: { local: "/pair" } } } }, s)).toBe("/pair");
    expect(localStart({ fileSync: { pairs: { "ann@box:22": { local: "/by-address" } } } }, { ...s, hostId: "" })).toBe("/by-address");
    expect(localStart({}, s)).toBe("");
  });
});
