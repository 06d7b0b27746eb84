import { describe, expect, it } from "vitest";
import { emptyVaultData, normalizeVaultData, undoChange, type VaultData, type VaultItem } from "./data";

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

describe("taking back one change", () => {
  const item = (id: string, name: string): VaultItem => ({ id, kind: "password", name, password: "x", createdAt: 1, updatedAt: 1 });
  const data = (items: VaultItem[], apiKeys: Record<string, string> = {}): VaultData => ({ ...emptyVaultData(), items, apiKeys });
  
  it.each<[string, VaultData, VaultData, VaultData, VaultData]>([
    ["an added item goes, a later one stays", data([]), data([item("a", "A")]), data([item("a", "A"), item("b", "B")]), data([item("b", "B")])],
    ["a deleted item comes back in its place", data([item("a", "A"), item("b", "B")]), data([item("b", "B")]), data([item("b", "B")]), data([item("a", "A"), item("b", "B")])],
    ["an edit changed again later is kept", data([item("a", "A")]), data([item("a", "A2")]), data([item("a", "A3")]), data([item("a", "A3")])],
    ["a key set goes, one set later stays", data([]), data([], { x: "1" }), data([], { x: "1", y: "2" }), data([], { y: "2" })],
  ])("%s", (_n, before, after, current, want) => expect(undoChange(current, before, after)).toEqual(want));
});
