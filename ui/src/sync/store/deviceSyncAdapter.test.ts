// @vitest-environment node
// The adapter over plain page data: what leaves the device, how incoming changes land, and the
// conflict entries with the vault's conflict copies.
import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../hosts/model/normalise";
import type { VaultItem } from "../../vault/model/data";
import type { SyncedChanges, VaultContents } from "../../vault/store/credentialVault";
import type { SyncCategory } from "../model/deviceSyncModel";
import { applyChanges, collectRecords, conflictEntries, type SyncSources } from "./deviceSyncAdapter";

const item = (id: string, name: string, extra: Partial<VaultItem> = {}): VaultItem => ({ id, kind: "password", name, createdAt: 1, updatedAt: 1, ...extra });

function sources(o: { locked?: boolean; excluded?: SyncCategory[] } = {}) {
  const calls = { state: [] as unknown[], settings: [] as unknown[], vault: [] as SyncedChanges[], saved: [] as unknown[] };
  const vault: VaultContents = {
    hosts: { h1: { password: "pw" }, h2: {} },
    apiKeys: { openai: "sk-1", empty: "" },
    items: [item("pw-1", "db"), item("team-x", "shared")],
  };
  const src: SyncSources = {
    savedHosts: () => [{ id: "h1", name: "web", host: "web.test", privateKeyPath: "/home/me/.ssh/id", password: "leak", tags: [] } as SavedHost],
    snippets: () => [{ id: "s1", title: "uptime", launchCommand: "uptime" }],
    settings: () => ({ shortcuts: { a: 1 }, autoReconnectEnabled: true, uiFontSize: 14 }),
    applySyncedState: (s) => void calls.state.push(s),
    updateSettings: (p) => void calls.settings.push(p),
    vault: {
      isLocked: () => !!o.locked,
      exportContents: () => (o.locked ? null : structuredClone(vault)),
      applySyncedChanges: async (c) => void calls.vault.push(c),
      saveItem: async (input) => {
        calls.saved.push(input);
        return item("new", input.name ?? "");
      },
    },
    excluded: (c) => !!o.excluded?.includes(c),
    now: () => 42,
  };
  return { src, calls };
}

describe("collecting records", () => {
  it.each([
    [{}, ["host:h1", "setting:connection", "setting:shortcuts", "snippet:s1", "vault-apikey:openai", "vault-host:h1", "vault-item:pw-1"]],
    [{ locked: true }, ["host:h1", "setting:connection", "setting:shortcuts", "snippet:s1"]],
    [{ excluded: ["vault", "settings"] as SyncCategory[] }, ["host:h1", "snippet:s1"]],
  ])("with %j holds %j", (o, keys) => {
    const records = collectRecords(sources(o).src);
    expect(Object.keys(records).sort()).toEqual(keys);
  });

  it("keeps device-local fields and host secrets on the device", () => {
    const records = collectRecords(sources().src);
    expect(records["host:h1"]).toEqual({ id: "h1", name: "web", host: "web.test", tags: [] });
    expect(records["setting:connection"]).toEqual({ autoReconnectEnabled: true });
  });
});

describe("applying changes", () => {
  it("replaces hosts and snippets at once, sets settings groups and sends the vault one change", async () => {
    const { src, calls } = sources();
    await applyChanges(src, [
      { key: "host:h1", value: null },
      { key: "host:h9", value: { id: "other", name: "new", host: "n.test" } },
      { key: "snippet:s2", value: { title: "df", launchCommand: "df" } },
      { key: "setting:connection", value: null },
      { key: "setting:shortcuts", value: { shortcuts: { b: 2 } } },
      { key: "vault-item:pw-2", value: item("x", "mail") },
      { key: "vault-item:pw-1", value: null },
      { key: "vault-host:h1", value: null },
      { key: "vault-apikey:openai", value: "sk-2" },
    ]);
    expect(calls.state).toEqual([
      {
        savedHosts: [{ id: "h9", name: "new", host: "n.test" }],
        snippets: [
          { id: "s1", title: "uptime", launchCommand: "uptime" },
          { id: "s2", title: "df", launchCommand: "df" },
        ],
      },
    ]);
    expect(calls.settings).toEqual([
      { autoReconnectEnabled: undefined, reconnectIntervalSec: undefined, reconnectWindowMin: undefined, maxReconnectAttempts: undefined, shortcuts: { b: 2 } },
    ]);
    expect(calls.vault).toEqual([{ upsertItems: [item("pw-2", "mail")], removeItems: ["pw-1"], hosts: { h1: null }, apiKeys: { openai: "sk-2" } }]);
  });
});

describe("conflicts", () => {
  const at = { remoteBy: "B", remoteAt: 7, localAt: 5 };
  it.each([
    ["vault-item:pw-1", "remote", item("pw-1", "db", { password: "old", username: "me" }), item("pw-1", "db", { password: "new" }), "Vault item “db”", "other device", { kind: "password", name: "db (conflict copy)", password: "old", username: "me" }],
    ["vault-item:pw-1", "local", item("pw-1", "db", { password: "mine" }), item("pw-1", "db", { password: "theirs" }), "Vault item “db”", "this device", { kind: "password", name: "db (conflict copy)", password: "theirs" }],
    ["host:h1", "remote", { name: "web" }, { name: "web2" }, "Host web2", "other device", undefined],
    ["snippet:s1", "local", { title: "uptime" }, { title: "up" }, "Snippet uptime", "this device", undefined],
    ["setting:shortcuts", "remote", {}, {}, "Settings: shortcuts", "other device", undefined],
    ["vault-host:h1", "remote", { password: "a" }, { password: "b" }, "Saved credentials of web", "other device", undefined],
  ] as const)("%s won by %s is listed as %j", async (key, winner, local, remote, label, kept, copy) => {
    const { src, calls } = sources();
    const [entry] = await conflictEntries(src, [{ key, winner, local, remote, ...at }]);
    expect(entry).toEqual({ id: key + "@7", label, at: 42, kept, ...(copy ? { copyName: "db (conflict copy)" } : {}) });
    expect(calls.saved).toEqual(copy ? [copy] : []);
  });

  it("keeps no copy while the vault is locked", async () => {
    const { src, calls } = sources({ locked: true });
    const [entry] = await conflictEntries(src, [{ key: "vault-item:pw-1", winner: "remote", local: item("pw-1", "db"), remote: item("pw-1", "db"), ...at }]);
    expect(entry.copyName).toBeUndefined();
    expect(calls.saved).toEqual([]);
  });
});
