import { describe, expect, it } from "vitest";
import { deleteIdentityMessage, identitySummary, savedIdentity, withIdentity, withoutIdentity } from "./identities";

const adv = {
  identities: [{ id: "i1", name: "Ops" }, { id: "i2", name: "Web", username: "www", keyItemId: "k1", passwordItemId: "gone" }],
  groupIdentities: { prod: "i1", stage: "i1", web: "i2" },
};

describe("identities", () => {
  it.each([
    ["i1", "groups: prod, stage"],
    ["i2", "www · key Laptop · password · groups: web"],
  ])("%s reads %s", (id, want) => {
    expect(identitySummary(adv.identities.find((i) => i.id === id)!, adv, (x) => (x === "k1" ? "Laptop" : undefined))).toBe(want);
  });

  it("with nothing set it has no credentials; a blank name falls back to the user, then Identity", () => {
    expect(identitySummary({ id: "x", name: "x" }, {}, () => undefined)).toBe("No credentials");
    expect(savedIdentity({ name: " ", username: " root ", passwordItemId: "", keyItemId: "", groups: [] }, "x")).toEqual({ id: "x", name: "root", username: "root" });
    expect(savedIdentity({ name: "", username: "", passwordItemId: "p", keyItemId: "", groups: [] }, "x")).toEqual({ id: "x", name: "Identity", passwordItemId: "p" });
  });

  it("saving maps the checked groups to it alone, taking them from another identity", () => {
    const next = withIdentity(adv, { id: "i2", name: "Web" }, ["prod"]);
    expect(next.groupIdentities).toEqual({ prod: "i2", stage: "i1" });
    expect(next.identities.map((i) => i.id)).toEqual(["i1", "i2"]);
    expect(withIdentity(adv, { id: "i3", name: "New" }, []).identities.map((i) => i.id)).toEqual(["i1", "i2", "i3"]);
    expect(withoutIdentity(adv, "i1")).toEqual({ identities: [adv.identities[1]], groupIdentities: { web: "i2" } });
  });

  it.each([
    [0, '"Ops" will be deleted. The vault items it uses are kept.'],
    [1, '"Ops" is used by 1 host. They will use their own credentials again. The vault items are kept.'],
    [3, '"Ops" is used by 3 hosts. They will use their own credentials again. The vault items are kept.'],
  ])("deleting with %i hosts asks %s", (n, want) => expect(deleteIdentityMessage({ id: "i1", name: "Ops" }, n)).toBe(want));
});
