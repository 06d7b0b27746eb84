import { describe, expect, it } from "vitest";
import { canonicalJson, copiesDiffer, mergeCopies, type Copy } from "./merge";

const hosts = (n: number) => Array.from({ length: n }, (_, i) => ({ id: "h" + i }));
const copy = (state: Copy["state"], savedAt: number | null): Copy => ({ state, savedAt });

describe("merging the state file and local storage", () => {
  const cases: {
    name: string;
    disk: Copy | null;
    local: Copy | null;
    primary: "disk" | "local" | null;
    hosts?: number;
    pick?: Record<string, unknown>;
    note?: string;
  }[] = [
    { name: "nothing anywhere", disk: null, local: copy({}, 5), primary: null, note: "Nothing saved yet" },
    { name: "file only", disk: copy({ savedHosts: hosts(2) }, 1), local: copy({}, null), primary: "disk", hosts: 2, note: "Only the state file holds saved data" },
    { name: "storage only", disk: null, local: copy({ snippets: [] }, null), primary: "local", note: "Only the local storage holds saved data" },
    { name: "storage newer", disk: copy({ activeWorkspaceId: "a" }, 1000), local: copy({ activeWorkspaceId: "b" }, 2000), primary: "local", pick: { activeWorkspaceId: "b" }, note: "Loaded the newer copy (local): state file saved 1000, local storage saved 2000" },
    { name: "file newer", disk: copy({ activeWorkspaceId: "a" }, 3000), local: copy({ activeWorkspaceId: "b" }, 2000), primary: "disk", pick: { activeWorkspaceId: "a" } },
    { name: "equal times load the file", disk: copy({ activeWorkspaceId: "a" }, 2000), local: copy({ activeWorkspaceId: "b" }, 2000), primary: "disk" },
    { name: "unknown time, file has more hosts", disk: copy({ savedHosts: hosts(3) }, null), local: copy({ savedHosts: hosts(2) }, 9), primary: "disk", hosts: 3, note: "Save time of one copy is unknown; loaded the disk copy (3 hosts in the file, 2 in local storage)" },
    { name: "unknown time, storage has more hosts", disk: copy({ savedHosts: hosts(3) }, null), local: copy({ savedHosts: hosts(4) }, 9), primary: "local", hosts: 4 },
    { name: "unknown time, equal hosts load the file", disk: copy({ savedHosts: hosts(3) }, 5), local: copy({ savedHosts: hosts(3) }, null), primary: "disk" },
    { name: "a key missing in the winner comes from the other", disk: copy({ snippets: ["s"] }, 1), local: copy({ settings: { a: 1 } }, 2), primary: "local", pick: { snippets: ["s"], settings: { a: 1 } } },
    { name: "winner without hosts keeps the other's", disk: copy({ savedHosts: hosts(5), snippets: ["old"] }, 1), local: copy({ savedHosts: [], snippets: ["new"] }, 2), primary: "local", hosts: 5, pick: { snippets: ["new"] }, note: "The local copy has no saved hosts but the disk copy has 5: kept those hosts" },
  ];
  it.each(cases)("$name", ({ disk, local, primary, hosts: n, pick, note }) => {
    const r = mergeCopies(disk, local);
    expect(r.primary).toBe(primary);
    if (n !== undefined) expect((r.state?.savedHosts as unknown[]).length).toBe(n);
    if (pick) expect(r.state).toMatchObject(pick);
    if (note) expect(r.notes).toContain(note);
  });

  it("names where the hosts came from", () => {
    expect(mergeCopies(copy({ savedHosts: hosts(5) }, 1), copy({ savedHosts: [] }, 2)).hostsFrom).toBe("disk");
    expect(mergeCopies(copy({ snippets: [] }, 1), copy({ savedHosts: hosts(1) }, 0.5)).hostsFrom).toBe("local");
    expect(mergeCopies(copy({ snippets: [] }, 1), copy({ settings: {} }, 2)).hostsFrom).toBeNull();
  });
});

describe("comparing copies", () => {
  it("writes members sorted and leaves out undefined ones", () => {
    expect(canonicalJson({ b: 1, a: [undefined, { d: undefined, c: "x" }], B: null })).toBe('{"B":null,"a":[null,{"c":"x"}],"b":1}');
  });
  it("ignores host secrets and keys that are never backed up", () => {
    const a = { savedHosts: [{ id: "1", password: "p" }], globalHistory: ["ls"] };
    const b = { savedHosts: [{ id: "1" }], globalHistory: ["pwd"] };
    expect(copiesDiffer(a, b)).toBe(false);
    expect(copiesDiffer(a, { savedHosts: [{ id: "2" }] })).toBe(true);
  });
});
