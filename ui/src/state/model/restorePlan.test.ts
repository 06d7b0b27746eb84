// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../hosts/model/normalise";
import { hostsOfBackup, planRestore } from "./restorePlan";

const h = (id: string, host: string, over: Partial<SavedHost> = {}): SavedHost => ({ id, name: id, host, port: 22, username: "u", ...over });

describe("the restore plan", () => {
  const saved = [h("a", "a.example"), h("b", "b.example", { username: "Root", port: 2222 })];
  it.each([
    ["by id", [h("a", "elsewhere")], [], 1, ["b"]],
    ["by address, port and user in any case", [h("x", " B.EXAMPLE", { username: "root ", port: 2222 })], [], 1, ["a"]],
    ["telnet at the same address is missing", [h("t", "a.example", { protocol: "telnet" })], ["t"], 0, ["a", "b"]],
    ["a repeat within the backup is here already", [h("n1", "n.example"), h("n2", "N.example")], ["n1"], 1, ["a", "b"]],
  ])("%s", (_, backup, missing, alreadyHere, onlyHere) => {
    const plan = planRestore(saved, backup);
    expect(plan.missing.map((m) => m.id)).toEqual(missing);
    expect(plan.alreadyHere).toBe(alreadyHere);
    expect(plan.onlyHere.map((m) => m.id)).toEqual(onlyHere);
  });

  it("a missing host's jump hosts point at the hosts they matched", () => {
    const backup = [h("old-b", "b.example", { username: "root", port: 2222 }), h("new", "n.example", { sshAdvanced: { jumpHostIds: ["old-b", "gone", "new2"] } }), h("new2", "m.example")];
    expect(planRestore(saved, backup).missing[0].sshAdvanced?.jumpHostIds).toEqual(["b", "gone", "new2"]);
  });

  it.each([
    ["not json", 0],
    ['{"state":{"savedHosts":{}}}', 0],
    ['{"state":{"savedHosts":[{"id":"a","host":"h"},{"id":1,"host":"h"},{"id":"c"},"x"]}}', 1],
  ])("the hosts of %s", (text, n) => {
    expect(hostsOfBackup(text)).toHaveLength(n);
  });
});
