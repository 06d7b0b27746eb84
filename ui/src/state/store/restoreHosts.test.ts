// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../hosts/model/normalise";
import { restoreHostsFromBackup, type RestoreDeps } from "./restoreHosts";

const backupText = JSON.stringify({ state: { savedHosts: [{ id: "a", host: "a", password: "pw" }, { id: "n", host: "n", privateKey: "K" }] } });

function deps(backupFails: boolean) {
  let hosts: SavedHost[] = [{ id: "a", host: "a" }, { id: "mine", host: "m" }];
  const d: RestoreDeps = {
    readBackup: async () => backupText,
    backupCurrent: async () => {
      if (backupFails) throw "disk full";
      return "state-x";
    },
    savedHosts: () => hosts,
    replaceSavedHosts: (list) => void (hosts = list),
  };
  return { d, hosts: () => hosts };
}

describe("restoring hosts from a backup", () => {
  it.each([
    ["add", false, 1, ["a", "mine", "n"]],
    ["replace", false, 2, ["a", "n"]],
    ["add", true, 1, ["a", "mine", "n"]],
  ] as const)("%s with the backup first failing: %s", async (mode, fails, count, ids) => {
    const { d, hosts } = deps(fails);
    expect(await restoreHostsFromBackup("state-x", mode, d)).toBe(count);
    expect(hosts().map((h) => h.id)).toEqual(ids);
    expect(JSON.stringify(hosts())).not.toMatch(/pw|"K"/);
  });

  it("a replace whose backup of the current list fails changes nothing", async () => {
    const { d, hosts } = deps(true);
    await expect(restoreHostsFromBackup("state-x", "replace", d)).rejects.toBe("disk full");
    expect(hosts().map((h) => h.id)).toEqual(["a", "mine"]);
  });
});
