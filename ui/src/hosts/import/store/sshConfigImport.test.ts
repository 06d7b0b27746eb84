// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../model/normalise";
import { isAlreadySaved, type ConfigHost, type ConfigImport } from "../model/sshConfig";
import { importConfigHosts } from "./sshConfigImport";
import { importDeps } from "./testDeps";

const KEY = "-----BEGIN OPENSSH PRIVATE KEY-----\nBBBB\n-----END OPENSSH PRIVATE KEY-----\n";
const entry = (alias: string, over: Partial<ConfigHost> = {}): ConfigHost => ({ alias, hostName: alias + ".example", identityFiles: [], proxyJump: [], unsupported: [], ...over });
const config = (hosts: ConfigHost[], localUser = "me"): ConfigImport => ({ path: "/home/me/.ssh/config", hosts, warnings: [], localUser });

describe("ssh_config entries already saved", () => {
  const saved: SavedHost[] = [{ id: "1", name: "Web", host: "10.0.0.9", port: 22, username: "deploy" }, { id: "2", name: "db", host: "DB.example", port: "x" as unknown as number, username: "Pg" }];
  it.each([
    ["the name in other case", entry("web"), true],
    ["the address with no user", entry("other", { hostName: "db.example" }), true],
    ["the address and the exact user", entry("other", { hostName: "db.example", user: "Pg", port: 22 }), true],
    ["a user that differs in case", entry("other", { hostName: "db.example", user: "pg" }), false],
    ["another port", entry("other", { hostName: "db.example", port: 2222 }), false],
  ])("%s", (_, e, expected) => {
    expect(isAlreadySaved(e, saved)).toBe(expected);
  });
});

describe("the two passes", () => {
  const web = entry("web", { user: "ops", proxyJump: [{ host: "bastion" }], identityFiles: ["/missing", "/k/id_web"], forwardAgent: true, unsupported: ["LocalForward"] });

  it.each([
    ["selected", [entry("bastion", { hostName: "b.example" })], [], "b.example", "me"],
    ["saved", [], [{ id: "old", name: "Bastion", host: "b.saved", port: 22, username: "jump" } as SavedHost], "b.saved", "jump"],
    ["new, from an entry not selected", [], [], "b.listed", "ops"],
    ["saved at the address of an entry not selected", [], [{ id: "old", name: "jumpy", host: "b.listed", port: 2022 } as SavedHost], "b.listed", undefined],
    ["new, with no entry", [], [], "bastion", "ops"],
  ])("bastion %s", async (how, alsoSelected, saved, bastionHost, bastionUser) => {
    const listed = how.includes("not selected") ? [entry("bastion", { hostName: "b.listed", port: 2022 })] : [];
    const deps = importDeps({ "/k/id_web": KEY }, saved);
    const problems = await importConfigHosts(config([web, ...alsoSelected, ...listed]), [web, ...alsoSelected], "vault", { ...deps, vaultUnlocked: true });
    const bastions = deps.hosts.filter((h) => h.name?.toLowerCase() === "bastion" || h.name === "jumpy");
    expect(bastions).toHaveLength(1);
    expect(bastions[0].host).toBe(bastionHost);
    expect(bastions[0].username).toBe(bastionUser);
    if (bastionHost === "b.listed") expect(bastions[0].port).toBe(2022);
    const imported = deps.hosts.find((h) => h.name === "web")!;
    expect(imported).toMatchObject({ host: "web.example", port: 22, username: "ops", authType: "private_key", vaultKeyId: "key-1", keyFileName: "id_web", tags: ["ssh-config"] });
    expect(imported.sshAdvanced).toEqual({ agentForwarding: true, jumpHostIds: [bastions[0].id] });
    expect(problems).toEqual(["web: LocalForward isn't imported (use the System OpenSSH engine)."]);
  });

  it("without a readable key the host signs in with the agent; a locked vault keeps the first path", async () => {
    const deps = importDeps({});
    const one = entry("one", { identityFiles: ["/a", "/b"] });
    expect(await importConfigHosts(config([one], ""), [one], "vault", { ...deps, vaultUnlocked: true })).toEqual([
      "one: no key file could be read (No such file: /b); it signs in with your SSH agent or default keys.",
    ]);
    expect(deps.hosts[0]).toMatchObject({ authType: "agent", username: "root" });
    expect(deps.hosts[0].privateKeyPath).toBeUndefined();
    await importConfigHosts(config([one]), [one], "vault", { ...deps, vaultUnlocked: false });
    expect(deps.hosts[1]).toMatchObject({ authType: "private_key", privateKeyPath: "/a", keyFileName: "a" });
  });
});
