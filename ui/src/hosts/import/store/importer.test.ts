// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ImportCandidate } from "../model/types";
import { chooseAuthType, importCandidates, type ImportOptions } from "./importer";
import { importDeps } from "./testDeps";

const KEY = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
const c = (name: string, over: Partial<ImportCandidate> = {}): ImportCandidate => ({ key: name, name, host: name + ".example", port: 22, username: "u", protocol: "ssh", tags: [], ...over });
const options: ImportOptions = { groupMode: "keep", groupText: "", savePasswords: true, keyChoice: "vault" };

describe("the importer", () => {
  it.each([
    [true, true, "key_and_password"],
    [true, false, "private_key"],
    [false, true, "password"],
    [false, false, "agent"],
  ] as const)("key %s, password %s: %s", (key, password, authType) => {
    expect(chooseAuthType(key, password)).toBe(authType);
  });

  it("reads each key file once, reuses a held key and keeps the path of one it cannot read", async () => {
    const deps = importDeps({ "/k/a": KEY, "C:\\keys\\b": " " + KEY }, [], [{ id: "held", kind: "ssh_key", name: "old", privateKey: "x" }]);
    const r = await importCandidates(
      [c("one", { keyPath: "/k/a", password: "pw", group: "Ops" }), c("two", { keyPath: "/k/a" }), c("three", { keyPath: "C:\\keys\\b" }), c("four", { keyPath: "/gone/id" })],
      options,
      { ...deps, desktop: true, vaultUnlocked: true },
    );
    expect(deps.reads).toEqual(["/k/a", "C:\\keys\\b", "/gone/id"]);
    expect(deps.items.map((i) => [i.id, i.name, i.notes])).toEqual([["held", "old", undefined], ["key-1", "a", "Imported from /k/a"]]);
    expect(deps.hosts.map((h) => [h.name, h.authType, h.vaultKeyId, h.privateKeyPath, h.keyFileName, h.password, h.group])).toEqual([
      ["one", "key_and_password", "key-1", undefined, "a", "pw", "Ops"],
      ["two", "private_key", "key-1", undefined, "a", undefined, undefined],
      ["three", "private_key", "key-1", undefined, "b", undefined, undefined],
      ["four", "private_key", undefined, "/gone/id", "id", undefined, undefined],
    ]);
    expect(r).toEqual({ imported: 4, problems: ["four: couldn't read id (No such file: /gone/id); the host keeps the file path."] });
  });

  it("a locked vault keeps paths and leaves passwords out; checks and failures become problems", async () => {
    const deps = importDeps({ "/k/a": KEY });
    const addHost = async (h: Parameters<typeof deps.addHost>[0]) => {
      if (h.name === "bad") throw new Error("refused");
      return deps.addHost(h);
    };
    const r = await importCandidates(
      [c("pw", { password: "x", keyPath: "/k/a" }), c("bad"), c("tn", { protocol: "telnet", port: 23, keyPath: "/k/a" }), c("remote", { keyPath: "\\\\server\\k" }), c("serial", { protocol: "serial", host: "/dev/ttyS0", port: 0 })],
      { ...options, groupMode: "single", groupText: " Imported " },
      { ...deps, addHost, desktop: true, vaultUnlocked: false },
    );
    expect(deps.reads).toEqual([]);
    expect(deps.hosts.map((h) => [h.name, h.authType, h.privateKeyPath, h.password, h.protocol, h.group, h.serial])).toEqual([
      ["pw", "private_key", "/k/a", undefined, undefined, "Imported", undefined],
      ["tn", "agent", undefined, undefined, "telnet", "Imported", undefined],
      ["remote", "agent", undefined, undefined, undefined, "Imported", undefined],
      ["serial", "agent", undefined, undefined, "serial", "Imported", { baudRate: 9600 }],
    ]);
    expect(deps.hosts[0]).toMatchObject({ defaultDirectory: "~", autoReconnect: true, reconnectIntervalSec: 5, maxReconnectAttempts: 5 });
    expect(r.imported).toBe(4);
    expect(r.problems).toEqual(["bad: refused", "remote: The key file \\\\server\\k is on another computer, so it wasn't imported."]);
  });
});
