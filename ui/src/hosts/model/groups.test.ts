import { describe, expect, it } from "vitest";
import { hostGroupNames, moveGroup, orderedGroupNames, proposedGroupName } from "./groups";
import { cleanSshAdvanced } from "./sshAdvanced";

describe("groups", () => {
  const names = hostGroupNames([{ id: "1", group: "web10" }, { id: "2", group: " Web2 " }, { id: "3", group: "db" }, { id: "4", group: "Default" }, { id: "5" }, { id: "6", group: "db" }]);
  it.each([
    ["no stored order", undefined, ["db", "Web2", "web10"]],
    ["a stored order with a gone name", ["web10", "gone", "web10"], ["web10", "db", "Web2"]],
    ["an order that is not a list", "web10", ["db", "Web2", "web10"]],
  ])("%s", (_n, order, want) => expect(orderedGroupNames(names, order)).toEqual(want));

  it("sorts accents and case together", () => expect(hostGroupNames([{ id: "a", group: "Éa" }, { id: "b", group: "eb" }, { id: "c", group: "ec" }])).toEqual(["Éa", "eb", "ec"]));

  it.each([
    [["Group 1", "group 2"], "Group 3"],
    [[" GROUP 1 ", "Group 3"], "Group 2"],
    [[], "Group 1"],
  ])("with %j the new group is %s", (taken, want) => expect(proposedGroupName(taken)).toBe(want));

  it.each<[string, string, "before" | "after", string[] | null]>([
    ["c", "a", "before", ["c", "a", "b"]],
    ["a", "c", "after", ["b", "c", "a"]],
    ["a", "a", "before", null],
    ["a", "b", "before", null],
    ["x", "a", "after", null],
  ])("moving %s %s %s", (moved, target, where, want) => expect(moveGroup(["a", "b", "c"], moved, target, where)).toEqual(want));
});

describe("cleaning the advanced options", () => {
  it.each([
    ["nothing worth keeping", { proxy: { type: "http", host: "  ", port: 8080 }, loginScript: [{ expect: " ", send: "", timeoutSec: 10 }], agentForwarding: false, jumpHostIds: [], env: [{ name: " ", value: "v" }], certificate: " " }, undefined],
    ["kept parts trimmed", { identityId: "i", proxy: { type: "socks5", host: " p ", port: 1080 }, env: [{ name: " A ", value: " v " }], loginScript: [{ expect: "", send: "x", timeoutSec: 3 }], certificate: " C ", agentForwarding: true, jumpHostIds: ["j"] },
      { identityId: "i", proxy: { type: "socks5", host: "p", port: 1080 }, env: [{ name: "A", value: " v " }], loginScript: [{ expect: "", send: "x", timeoutSec: 3 }], certificate: "C", agentForwarding: true, jumpHostIds: ["j"] }],
    ["not an object", "x", undefined],
    ["script waits as the editor takes them", { loginScript: [0, 2.6, 9999, "abc", "", null].map((t) => ({ expect: "$", send: "", timeoutSec: t })) },
      { loginScript: [1, 3, 600, 10, 10, 10].map((t) => ({ expect: "$", send: "", timeoutSec: t })) }],
  ])("%s", (_n, input, want) => expect(cleanSshAdvanced(input)).toEqual(want));
});
