// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../hosts/model/normalise";
import type { FullBackup } from "./backupFile";
import { addedSecrets, countOf, planBackupMerge, summarizeBackup, type CurrentData } from "./backupPlan";

const h = (id: string, host: string, over: Partial<SavedHost> = {}): SavedHost => ({ id, name: id, host, port: 22, username: "u", ...over });
const backup = (over: Partial<FullBackup>): FullBackup => ({
  app: "quenvel",
  version: 1,
  createdAt: "2026-01-01T00:00:00.000Z",
  hosts: [],
  snippets: [],
  settings: null,
  vault: null,
  ...over,
});

describe("the merge plan", () => {
  const here: CurrentData = {
    hosts: [h("a", "a.example"), h("b", "b.example", { username: "Root", port: 2222 })],
    snippets: [{ id: "s1", title: "Logs", launchCommand: "tail -f log" }],
    vault: { hosts: { a: { password: "mine" } }, apiKeys: { openai: "mine", empty: "" }, items: [{ id: "k1" }] },
  };

  it.each([
    ["all hosts here, by id and by address in any case", [h("a", "x"), h("x", " B.Example", { username: "root", port: 2222 })], [], 2],
    ["a repeat address within the backup is skipped too", [h("n1", "n.example"), h("n2", "N.EXAMPLE")], ["n1"], 1],
    ["another protocol at the same address is added", [h("t", "a.example", { protocol: "telnet" })], ["t"], 0],
    ["a port that is not a number reads as 0", [h("p", "p.example", { port: "x" as never }), h("q", "p.example", { port: 0 })], ["p"], 1],
  ])("hosts: %s", (_, hosts, added, skipped) => {
    const plan = planBackupMerge(backup({ hosts }), here);
    expect([plan.hosts.map((x) => x.id), plan.skippedHosts]).toEqual([added, skipped]);
  });

  it("added hosts' jump hosts point at the hosts they matched", () => {
    const hosts = [h("old-b", "b.example", { username: "root", port: 2222 }), h("n", "n.example", { sshAdvanced: { jumpHostIds: ["old-b", "n2", "gone"] } }), h("n2", "m.example")];
    expect(planBackupMerge(backup({ hosts }), here).hosts[0].sshAdvanced?.jumpHostIds).toEqual(["b", "n2", "gone"]);
  });

  it("the vault gains credentials of added hosts only, missing items and API keys without a key here", () => {
    const vault = {
      hosts: { a: { password: "theirs" }, n: { privateKey: "K" }, m: { password: "" } },
      apiKeys: { openai: "theirs", empty: "filled", anthropic: "new", blank: "" },
      items: [{ id: "k1", name: "theirs" }, { id: "k2" }, { name: "no id" }],
    };
    const plan = planBackupMerge(backup({ hosts: [h("a", "a.example"), h("n", "n.example"), h("m", "m.example")], vault }), here);
    expect(plan.vault).toEqual({ hosts: { n: { privateKey: "K" } }, apiKeys: { empty: "filled", anthropic: "new" }, items: [{ id: "k2" }] });
    expect(addedSecrets(plan)).toBe(2);
  });

  it("a backup without a vault plans no vault entries", () => {
    expect(planBackupMerge(backup({ hosts: [h("n", "n.example")] }), here).vault).toEqual({ hosts: {}, apiKeys: {}, items: [] });
  });

  it.each([
    ["same id", { id: "s1", title: "Other", launchCommand: "x" }, false],
    ["same title and command under another id", { id: "s9", title: "Logs", launchCommand: "tail -f log" }, false],
    ["same title, other command", { id: "s9", title: "Logs", launchCommand: "tail -F log" }, true],
  ])("snippets: %s", (_, snippet, added) => {
    expect(planBackupMerge(backup({ snippets: [snippet] }), here).snippets).toHaveLength(added ? 1 : 0);
  });
});

describe("the summary and its counts", () => {
  it("counts hosts, trimmed groups, snippets, settings and the vault's filled entries", () => {
    const b = backup({
      hosts: [h("a", "a", { group: " Prod " }), h("b", "b", { group: "Prod" }), h("c", "c", { group: " " }), h("d", "d", { group: "Lab" })],
      snippets: [{ id: "s" }],
      settings: {},
      vault: { hosts: { a: { password: "x" }, b: { password: "" }, c: {} }, apiKeys: { x: "k", y: "" }, items: [{ id: "i" }, { id: "j" }] },
    });
    expect(summarizeBackup(b)).toEqual({ hosts: 4, groups: 2, snippets: 1, settings: true, hostCredentials: 1, vaultItems: 2, apiKeys: 1 });
  });

  it.each([
    [1, "host", "1 host"],
    [0, "host", "0 hosts"],
    [2, "API key", "2 API keys"],
    [1, "key or password", "1 key or password"],
    [3, "key or password", "3 keys and passwords"],
    [1, "host was", "1 host was"],
    [2, "host was", "2 hosts were"],
  ])("%i %s", (n, one, text) => {
    expect(countOf(n, one)).toBe(text);
  });
});
