import { describe, expect, it } from "vitest";
import { normalizeVaultData } from "./data";

const NOW = 1_700_000_000_000;

describe("reading stored vault data", () => {
  it.each([
    ["not an object", "text", { version: 3, hosts: {}, apiKeys: {}, items: [] }],
    ["an array", [1], { version: 3, hosts: {}, apiKeys: {}, items: [] }],
    ["an old hosts-only vault", { h1: { password: "pw", privateKey: "" }, h2: { password: "" } }, { version: 3, hosts: { h1: { password: "pw" } }, apiKeys: {}, items: [] }],
    [
      "version 2 with bad members",
      { version: 2, hosts: "x", apiKeys: { openai: "sk", bad: 3 }, items: "none", sync: {} },
      { version: 3, hosts: {}, apiKeys: { openai: "sk" }, items: [] },
    ],
  ])("%s", (_, stored, expected) => expect(normalizeVaultData(stored, NOW)).toEqual(expected));

  it("keeps valid items, drops the rest, fills the times and drops empty optional texts", () => {
    const d = normalizeVaultData(
      {
        version: 3,
        sync: { a: "1" },
        items: [
          { id: "key-1", kind: "ssh_key", name: "K", privateKey: "PK", passphrase: "", notes: "n", createdAt: 5 },
          { id: "pw-1", kind: "password", name: "P", password: "", username: "" },
          { id: "key-2", kind: "ssh_key", name: "no key" },
          { id: "pw-2", kind: "password", name: 3, password: "x" },
          { id: "x-1", kind: "other", name: "?", password: "x" },
          "junk",
        ],
      },
      NOW,
    );
    expect(d.items).toEqual([
      { id: "key-1", kind: "ssh_key", name: "K", privateKey: "PK", notes: "n", createdAt: 5, updatedAt: 5 },
      { id: "pw-1", kind: "password", name: "P", password: "", createdAt: NOW, updatedAt: NOW },
    ]);
    expect(d.sync).toEqual({ a: "1" });
  });
});
