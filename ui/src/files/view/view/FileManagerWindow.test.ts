import { describe, expect, it } from "vitest";
import { localStart, moveOutcome } from "./FileManagerWindow";

describe("file manager", () => {
  it("deletes a moved original only after a whole copy", () => {
    expect(moveOutcome("done", { skipped: 0 }, "site")).toEqual({ remove: true });
    expect(moveOutcome("done", {}, "a.txt")).toEqual({ remove: true });
    expect(moveOutcome("failed", { skipped: 0 }, "site")).toEqual({ remove: false });
    expect(moveOutcome("done", { skipped: 2 }, "site")).toEqual({
      remove: false,
      error: "Copied site, but kept the original: 2 items in it could not be copied",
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
