// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FullBackup } from "../model/backupFile";
import type { SavedHost } from "../../hosts/model/normalise";
import type { Snippet } from "../../tools/store/snippetsSlice";
import { VaultLockedError } from "../../vault/store/vault";
import { applyBackup, buildFullBackup, type FullBackupDeps } from "./fullBackup";

type Contents = { hosts: Record<string, unknown>; apiKeys: Record<string, unknown>; items: unknown[] };

// The stores and a vault with the same restore rules as the page's (the vault's own entries win
// in a merge), with switches for the failures.
function world(o: { locked?: boolean; backupFails?: boolean; vaultFails?: boolean } = {}) {
  const s = {
    hosts: [{ id: "a", host: "a.example", port: 22, username: "u" }] as SavedHost[],
    snippets: [{ id: "s1", title: "Logs", launchCommand: "tail" }] as Snippet[],
    settings: { fontSize: 12 } as Record<string, unknown>,
    vault: { hosts: { a: { password: "mine" } }, apiKeys: { openai: "mine" }, items: [{ id: "k1" }] } as Contents,
    backups: 0,
  };
  const deps: FullBackupDeps = {
    vault: {
      isLocked: () => !!o.locked,
      exportContents: () => (o.locked ? null : structuredClone(s.vault)),
      restoreContents: async (c, mode) => {
        if (o.vaultFails) throw new Error("quota exceeded");
        const inc = c as Contents;
        s.vault =
          mode === "replace"
            ? structuredClone(inc)
            : { hosts: { ...inc.hosts, ...s.vault.hosts }, apiKeys: { ...inc.apiKeys, ...s.vault.apiKeys }, items: [...s.vault.items, ...inc.items] };
      },
    },
    hosts: () => s.hosts,
    snippets: () => s.snippets,
    settings: () => s.settings,
    replaceSavedHosts: (l) => void (s.hosts = l),
    replaceSnippets: (l) => void (s.snippets = l),
    updateSettings: (p) => void (s.settings = { ...s.settings, ...p }),
    backupCurrent: async () => {
      if (o.backupFails) throw new Error("disk full");
      s.backups++;
      return "state-x";
    },
    now: () => new Date(Date.UTC(2026, 1, 3, 4, 5, 6, 7)),
  };
  return { s, deps };
}

const backup = (over: Partial<FullBackup> = {}): FullBackup => ({
  app: "quenvel",
  version: 1,
  createdAt: "2026-01-01T00:00:00.000Z",
  hosts: [{ id: "a", host: "a.example", port: 22, username: "u" }, { id: "n", host: "n.example", password: "leaked" }],
  snippets: [{ id: "s2", title: "Top", launchCommand: "top" }],
  settings: { theme: "light" },
  vault: { hosts: { a: { password: "theirs" }, n: { password: "n-pw" } }, apiKeys: { openai: "theirs", gemini: "g" }, items: [{ id: "k1", v: 2 }, { id: "k2" }] },
  ...over,
});

describe("a full backup", () => {
  it("holds the stores and the vault, and needs the vault open", () => {
    const { deps } = world();
    expect(buildFullBackup(deps)).toMatchObject({ app: "quenvel", version: 1, createdAt: "2026-02-03T04:05:06.007Z", hosts: [{ id: "a" }], snippets: [{ id: "s1" }], settings: { fontSize: 12 }, vault: { hosts: { a: { password: "mine" } } } });
    expect(() => buildFullBackup(world({ locked: true }).deps)).toThrow(VaultLockedError);
  });
});

describe("applying a backup", () => {
  it("a merge adds what is missing and keeps what is here, settings untouched", async () => {
    const { s, deps } = world();
    const plan = await applyBackup(backup(), "merge", deps);
    expect(plan?.skippedHosts).toBe(1);
    expect(s.hosts).toEqual([{ id: "a", host: "a.example", port: 22, username: "u" }, { id: "n", host: "n.example" }]);
    expect(s.snippets.map((x) => x.id)).toEqual(["s1", "s2"]);
    expect(s.settings).toEqual({ fontSize: 12 });
    expect(s.vault).toEqual({ hosts: { a: { password: "mine" }, n: { password: "n-pw" } }, apiKeys: { openai: "mine", gemini: "g" }, items: [{ id: "k1" }, { id: "k2" }] });
  });

  it("a replace backs up the current state, then puts the backup in place of everything", async () => {
    const { s, deps } = world();
    expect(await applyBackup(backup(), "replace", deps)).toBeUndefined();
    expect(s.backups).toBe(1);
    expect(s.hosts.map((x) => x.id)).toEqual(["a", "n"]);
    expect(JSON.stringify(s.hosts)).not.toContain("leaked");
    expect(s.snippets.map((x) => x.id)).toEqual(["s2"]);
    expect(s.settings).toEqual({ fontSize: 12, theme: "light" });
    expect(s.vault).toEqual(backup().vault);
  });

  it.each([
    ["merge", { locked: true }, "VaultLockedError"],
    ["replace", { locked: true }, "VaultLockedError"],
    ["replace", { backupFails: true }, "disk full"],
    ["replace", { vaultFails: true }, "quota exceeded"],
    ["merge", { vaultFails: true }, "quota exceeded"],
  ] as const)("a %s with %o changes nothing", async (mode, failure, error) => {
    const { s, deps } = world(failure);
    const before = structuredClone(s);
    const e = await applyBackup(backup(), mode, deps).catch((x) => x);
    expect(e.name === error || e.message === error).toBe(true);
    expect({ ...s, backups: 0 }).toEqual({ ...before, backups: 0 });
  });

  it("a backup without a vault applies while the vault is locked and leaves it alone", async () => {
    const { s, deps } = world({ locked: true });
    await applyBackup(backup({ vault: null }), "replace", deps);
    expect(s.hosts.map((x) => x.id)).toEqual(["a", "n"]);
    expect(s.vault.hosts).toEqual({ a: { password: "mine" } });
  });
});
