// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SavedHost } from "../model/normalise";
import { resetLegacySecretsForTests } from "../../state/store/legacySecrets";
import { LEGACY_BACKUP_KEY, persistence } from "../../state/store/persistence";
import { installVault, NO_KEYRING_MESSAGE } from "../../vault/store/vault";
import { MemoryVault } from "../../vault/store/vaultForTests";
import { useTerminalStore } from "../../terminal/store";
import { newHostId } from "./hostsSlice";

const HOSTS_KEY = "brastonel_saved_hosts";
const store = () => useTerminalStore.getState();
const storedHosts = (): SavedHost[] => JSON.parse(localStorage.getItem(HOSTS_KEY) ?? "[]");

// The real persistence store writes local storage once it counts as loaded.
persistence.markHydrated();

let v: MemoryVault;
beforeEach(() => {
  localStorage.clear();
  resetLegacySecretsForTests();
  v = new MemoryVault();
  installVault(v);
  useTerminalStore.setState({ savedHosts: [], settings: {} });
});
afterEach(() => {
  installVault(null);
  vi.restoreAllMocks();
});

function h(id: string, extra: Partial<SavedHost> = {}): SavedHost {
  return { id, name: id, host: id + ".example", tags: [], ...extra };
}

describe("pending credentials and the vault", () => {
  it("keeps a stored password in the stored state while locked, then moves it into the vault on unlock", async () => {
    v.setLocked(true);
    localStorage.setItem(LEGACY_BACKUP_KEY, "{}");
    store().hydrateFromStorage({ savedHosts: [h("a", { password: "pw", privateKeyPassphrase: "pp" }), h("b")] });
    expect(store().savedHosts[0]).not.toHaveProperty("password");
    store().renameHostGroup("x", "y");
    await store().updateHost("b", { name: "B" });
    expect(storedHosts()[0]).toMatchObject({ id: "a", password: "pw", privateKeyPassphrase: "pp" });
    expect(storedHosts()[1]).toMatchObject({ id: "b", name: "B" });

    v.hosts.set("a", { privateKeyPassphrase: "already" });
    v.setLocked(false);
    await store().moveCredentialsIntoVault();
    expect(v.hosts.get("a")).toEqual({ password: "pw", privateKeyPassphrase: "already" });
    expect(storedHosts()[0]).not.toHaveProperty("password");
    expect(localStorage.getItem(LEGACY_BACKUP_KEY)).toBeNull();
  });

  it("a failed move logs, keeps the secrets pending and leaves the old backup", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem(LEGACY_BACKUP_KEY, "{}");
    v.failSaves = true;
    store().hydrateFromStorage({ savedHosts: [h("a", { password: "pw" })] });
    await store().moveCredentialsIntoVault();
    expect(warn).toHaveBeenCalledWith("Could not move saved credentials into the vault", expect.any(Error));
    await store().updateHost("a", { name: "A" });
    expect(storedHosts()[0]).toMatchObject({ password: "pw", name: "A" });
    expect(localStorage.getItem(LEGACY_BACKUP_KEY)).toBe("{}");
  });

  it("without an installed vault no secret is saved and pending ones stay where they were", async () => {
    installVault(null);
    await expect(store().addHost({ name: "n", host: "x", password: "pw" })).rejects.toThrow(NO_KEYRING_MESSAGE);
    expect(store().savedHosts).toEqual([]);
    store().hydrateFromStorage({ savedHosts: [h("a", { password: "pw" })] });
    await store().moveCredentialsIntoVault();
    await store().updateHost("a", { name: "A" });
    expect(storedHosts()[0]).toMatchObject({ password: "pw", name: "A" });
  });
});

describe("host actions", () => {
  it("addHost stores the record without secrets and the secrets in the vault under the new id", async () => {
    // A secret no random id can contain, so the check below cannot match the id by chance.
    const added = await store().addHost({ name: "n", host: "x", group: " Default ", tags: ["Default"], password: "PW!", privateKey: "" });
    expect(added.id).toMatch(/^host-\d+-[0-9a-z]{6}$/);
    expect(added).toEqual({ id: added.id, name: "n", host: "x", tags: [] });
    expect(v.hosts.get(added.id)).toEqual({ password: "PW!" });
    expect(storedHosts()).toEqual([added]);
    expect(JSON.stringify(storedHosts())).not.toContain("PW!");
  });

  it("updateHost with a new password while locked fails with the vault message and changes nothing", async () => {
    useTerminalStore.setState({ savedHosts: [h("a")] });
    v.setLocked(true);
    const before = store().savedHosts;
    await expect(store().updateHost("a", { name: "changed", password: "new" })).rejects.toThrow(
      "The vault is locked. Unlock it to use saved credentials.",
    );
    expect(store().savedHosts).toBe(before);
    expect(localStorage.getItem(HOSTS_KEY)).toBeNull();
  });

  it("a password edit of a host with pending secrets carries the others into the vault", async () => {
    v.setLocked(true);
    store().hydrateFromStorage({ savedHosts: [h("a", { password: "old", privateKey: "K" })] });
    // Opened without a notification, so the pending secrets are still pending at the edit.
    v.locked = false;
    await store().updateHost("a", { password: "new" });
    expect(v.hosts.get("a")).toEqual({ password: "new", privateKey: "K" });
    expect(storedHosts()[0]).not.toHaveProperty("privateKey");
  });

  it("updateHost saves secrets to the vault, merges the rest and keeps the id", async () => {
    useTerminalStore.setState({ savedHosts: [h("a", { port: 22 })] });
    v.hosts.set("a", { password: "old", privateKey: "K" });
    await store().updateHost("a", { id: "other", port: 2222, password: "new", privateKey: "" });
    expect(store().savedHosts).toEqual([h("a", { port: 2222 })]);
    expect(v.hosts.get("a")).toEqual({ password: "new" });
  });

  it("deleteHost removes the host and its credentials; a failed vault deletion only logs", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    useTerminalStore.setState({ savedHosts: [h("a"), h("b")] });
    v.hosts.set("a", { password: "p" });
    await store().deleteHost("a");
    expect(v.hosts.has("a")).toBe(false);
    v.failDeletes = true;
    await store().deleteHost("b");
    expect(warn).toHaveBeenCalledWith("Could not delete host credentials", expect.any(Error));
    expect(store().savedHosts).toEqual([]);
  });

  it.each([
    ["to another group", "Ops", "Prod", ["Prod", "Prod", "Dev", undefined], ["Prod", "Dev"]],
    ["to Default, which removes the group", "Ops", "Default", [undefined, undefined, "Dev", undefined], ["Ops", "Dev"]],
    ["to blank", " Ops ", "  ", [undefined, undefined, "Dev", undefined], ["Ops", "Dev"]],
    ["from no group", "Default", "Prod", ["Ops", "Ops", "Dev", undefined], ["Ops", "Dev"]],
    ["to itself", "Ops", " Ops", ["Ops", "Ops", "Dev", undefined], ["Ops", "Dev"]],
  ])("renameHostGroup %s", (_n, from, to, groups, order) => {
    useTerminalStore.setState({
      savedHosts: [h("a", { group: "Ops" }), h("b", { group: "Ops" }), h("c", { group: "Dev" }), h("d")],
      settings: { hostGroupOrder: ["Ops", "Dev"] },
    });
    vi.spyOn(persistence, "update").mockImplementation(() => {});
    store().renameHostGroup(from, to);
    expect(store().savedHosts.map((x) => x.group)).toEqual(groups);
    expect(store().settings.hostGroupOrder).toEqual(order);
  });

  it.each([
    ["before another host, taking its group", "d", { beforeId: "b" }, ["a", "d", "b", "c"], "Ops"],
    ["after another host", "a", { afterId: "c" }, ["b", "c", "a", "d"], "Dev"],
    ["into a group, after its last host", "d", { group: "Ops" }, ["a", "b", "d", "c"], "Ops"],
    ["into an empty group, at the end", "a", { group: "New" }, ["b", "c", "d", "a"], "New"],
    ["into Default, which is no group", "a", { group: "Default" }, ["b", "c", "d", "a"], undefined],
  ])("moveHost %s", (_n, id, place, order, group) => {
    useTerminalStore.setState({ savedHosts: [h("a", { group: "Ops" }), h("b", { group: "Ops" }), h("c", { group: "Dev" }), h("d")] });
    store().moveHost(id, place);
    expect(store().savedHosts.map((x) => x.id)).toEqual(order);
    expect(store().savedHosts.find((x) => x.id === id)?.group).toBe(group);
  });

  it.each([
    ["an unknown host", "zz", { beforeId: "a" }],
    ["an unknown target", "a", { afterId: "zz" }],
    ["next to itself", "a", { beforeId: "a" }],
    ["to where it is", "a", { beforeId: "b" }],
  ])("moveHost to %s writes nothing", (_n, id, place) => {
    const update = vi.spyOn(persistence, "update");
    useTerminalStore.setState({ savedHosts: [h("a", { group: "Ops" }), h("b", { group: "Ops" })] });
    store().moveHost(id, place);
    expect(update).not.toHaveBeenCalled();
  });

  it("replaced and synced hosts lose their secrets; synced snippets replace the list", () => {
    store().replaceSavedHosts([h("a", { password: "p", group: "Default" }), "junk"]);
    expect(store().savedHosts).toEqual([h("a")]);
    store().applySyncedState({ snippets: [{ id: "snip-1", title: "t", launchCommand: "ls" }] });
    expect(store().savedHosts).toEqual([h("a")]);
    expect(store().snippets.map((s) => s.id)).toEqual(["snip-1"]);
    expect(JSON.parse(localStorage.getItem("brastonel_snippets_v1")!)).toHaveLength(1);
  });

  it("synced hosts keep this device's key file path and mark their startup command as shared", () => {
    useTerminalStore.setState({ savedHosts: [h("a", { privateKeyPath: "/home/me/.ssh/id" }), h("b")] });
    store().applySyncedState({
      savedHosts: [
        { id: "a", host: "a.example", privateKeyPath: "/other/device", startupCommand: " ls " },
        { id: "b", host: "b.example", privateKeyPath: "/other/device" },
      ],
    });
    expect(store().savedHosts).toEqual([
      { id: "a", host: "a.example", privateKeyPath: "/home/me/.ssh/id", startupCommand: "ls", sharedStartupCommand: "ls", tags: [] },
      { id: "b", host: "b.example", tags: [] },
    ]);
  });

  it("adding stores the group normalised and the advanced options cleaned", async () => {
    const a = await store().addHost({ name: "a", host: "a", group: " Default ", sshAdvanced: { proxy: { type: "http", host: "  ", port: 8080 }, loginScript: [{ expect: "", send: "", timeoutSec: 10 }] } });
    const b = await store().addHost({ name: "b", host: "b", group: " ops ", sshAdvanced: { agentForwarding: true } });
    expect(store().savedHosts.find((x) => x.id === a.id)).not.toHaveProperty("group");
    expect(store().savedHosts.find((x) => x.id === a.id)).not.toHaveProperty("sshAdvanced");
    expect(store().savedHosts.find((x) => x.id === b.id)).toMatchObject({ group: "ops", sshAdvanced: { agentForwarding: true } });
  });

  it("moving a group stores the new shown order; a move that changes nothing stores nothing", () => {
    useTerminalStore.setState({ savedHosts: [h("a", { group: "web10" }), h("b", { group: "Web2" }), h("c", { group: "db" })], settings: {} });
    store().moveHostGroup("web10", "db", "before");
    expect(store().settings.hostGroupOrder).toEqual(["web10", "db", "Web2"]);
    const update = vi.spyOn(store(), "updateSettings");
    store().moveHostGroup("web10", "db", "before");
    expect(update).not.toHaveBeenCalled();
  });

  it("host ids carry the time and six base-36 characters", () => {
    expect(newHostId(1234, () => 0.5)).toBe("host-1234-iiiiii");
  });
});

describe("the cloud link of imported hosts", () => {
  it("survives adding, updating, saving and loading", async () => {
    const cloud = { provider: "aws", instanceId: "i-1", region: "eu-west-1a" };
    const added = await store().addHost({ name: "web", host: "1.2.3.4", tags: [], cloud });
    await store().updateHost(added.id, { host: "5.6.7.8" });
    await store().updateHost(added.id, { cloud: { ...cloud, missingSince: 5 } });
    expect(storedHosts()[0].cloud).toEqual({ ...cloud, missingSince: 5 });
    useTerminalStore.setState({ savedHosts: [] });
    store().hydrateFromStorage({ savedHosts: storedHosts() });
    expect(store().savedHosts[0]).toMatchObject({ host: "5.6.7.8", cloud: { ...cloud, missingSince: 5 } });
  });
});
