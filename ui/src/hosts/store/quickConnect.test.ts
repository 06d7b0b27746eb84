import { afterEach, describe, expect, it, vi } from "vitest";
import { dialogs } from "../../shell/store/dialogs";
import { promptQuickConnect } from "./quickConnect";

afterEach(() => vi.restoreAllMocks());

describe("asking for an address to connect to", () => {
  it.each([
    ["cancelled", null, null, null],
    ["blank", "   ", null, null],
    ["not an address", "bob@-db", "A host can’t start with “-”.", null],
    ["an address with a user", " bob@db.example:2222 ", null, { host: "db.example", port: 2222, username: "bob" }],
  ])("%s", async (_n, answer, alerted, connected) => {
    vi.spyOn(dialogs, "prompt").mockResolvedValue(answer);
    const alert = vi.spyOn(dialogs, "alert").mockResolvedValue(undefined);
    const quickConnect = vi.fn(() => "s1");
    await promptQuickConnect({ savedHosts: () => [], openHost: () => null, quickConnect });
    expect(alert.mock.calls.map(([o]) => (typeof o === "string" ? [o] : [o.title, o.message]))).toEqual(alerted ? [["Quick connect", alerted]] : []);
    expect(quickConnect.mock.calls).toEqual(connected ? [[connected]] : []);
  });
});
