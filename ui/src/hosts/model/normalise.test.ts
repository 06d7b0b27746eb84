import { describe, expect, it } from "vitest";
import { isLocalSessionRecord, isLocalTarget, normaliseHostGroup } from "./normalise";

it.each([
  ["the old Default group loses its own tag", { group: "Default", tags: ["Default"] }, { tags: [] }],
  ["an ungrouped host keeps a tag named Default", { tags: ["Default"] }, { tags: ["Default"] }],
  ["a blank group goes, its tags stay", { group: "  ", tags: ["Default"] }, { tags: ["Default"] }],
  ["Default with other tags keeps them", { group: " Default ", tags: ["Default", "web"] }, { tags: ["Default", "web"] }],
  ["a real group is trimmed", { group: " db ", tags: [] }, { group: "db", tags: [] }],
])("%s", (_n, host, want) => {
  const { id: _id, ...rest } = normaliseHostGroup({ id: "h", ...host });
  expect(rest).toEqual(want);
});

describe("this computer or an SSH host", () => {
  it.each([
    ["localhost", "", true],
    [" 127.0.0.1 ", "  ", true],
    ["", undefined, true],
    ["127.0.0.1", "me", false],
    ["localhost", "me", false],
    ["LOCALHOST", "", false],
    ["127.0.0.2", "", false],
  ] as const)("%j with user %j is local: %s", (host, user, local) => {
    expect(isLocalTarget(host, user)).toBe(local);
  });

  it.each([
    [{ hostId: "local-terminal", host: "localhost", username: "local" }, true],
    [{ hostId: "local-folder", isLocalFolder: true, host: "localhost", username: "local" }, true],
    [{ hostId: "h1", host: "localhost", username: "" }, true],
    [{ hostId: "h1", host: "127.0.0.1", username: "me" }, false],
    [{ hostId: "h1", host: "localhost", username: "", protocol: "telnet" }, false],
  ])("session %j is local: %s", (s, local) => {
    expect(isLocalSessionRecord(s)).toBe(local);
  });
});
