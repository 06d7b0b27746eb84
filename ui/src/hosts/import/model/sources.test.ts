// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chooseRole, EMPTY_FILE, NO_PUTTY_SESSIONS, parsePicked, type ParsedText } from "./sources";

// What a parse came to, in short.
function summary(p: ParsedText): Record<string, unknown> {
  if (p.kind === "error") return { error: p.message };
  if (p.kind === "batch") return { hosts: p.batch.candidates.map((c) => c.host) };
  return { roles: p.mapping.roles, names: p.mapping.firstRowNames, straight: p.straightToPreview };
}

describe("a picked text by its source", () => {
  it.each([
    ["csv", "Host;User;Port\ndb;root;22\n", { roles: ["host", "username", "port"], names: true, straight: false }],
    ["termius", "Host;User;Port\ndb;root;22\n", { roles: ["host", "username", "port"], names: true, straight: true }],
    ["termius", "10.0.0.1,22\n", { roles: ["ignore", "ignore"], names: false, straight: false }],
    ["csv", " \n", { error: EMPTY_FILE }],
    ["csv", '\uFEFF [{"host":"a"}]', { hosts: ["a"] }],
    ["termius", '{"hosts":[{"address":"b"}]}', { hosts: ["b"] }],
    ["putty", "Windows Registry Editor Version 5.00\n", { error: NO_PUTTY_SESSIONS }],
  ] as const)("%s %j", (source, text, expected) => {
    expect(summary(parsePicked(source, text))).toEqual(expected);
  });

  it("a role chosen for a column leaves the column that had it; Skip stays on many", () => {
    expect(chooseRole(["host", "ignore", "ignore"], 2, "host")).toEqual(["ignore", "ignore", "host"]);
    expect(chooseRole(["host", "name", "ignore"], 0, "ignore")).toEqual(["ignore", "name", "ignore"]);
  });
});
