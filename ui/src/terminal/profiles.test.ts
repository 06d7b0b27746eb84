import { describe, expect, it } from "vitest";
import {
  newProfileId,
  normaliseProfile,
  normaliseProfileList,
  profileOfHost,
  resetZoom,
  uniqueProfileName,
  wheelZoom,
  zoomBy,
  zoomOf,
} from "./profiles";

describe("terminal profiles", () => {
  it("normalises fields and drops invalid or repeated entries", () => {
    const list = normaliseProfileList([
      { id: " prod ", name: "  ", fontSize: 40.2, scrollback: 50, accent: "#E5484D", banner: "  Live \n server  " },
      { id: "prod", name: "second" },
      { id: "none", name: "x" },
      { id: "", name: "y" },
      "junk",
      { id: "s", name: "S", accent: "red", banner: "   ", encoding: " UTF-8 " },
    ]);
    expect(list).toEqual([
      { id: "prod", name: "Profile", fontSize: 32, scrollback: 100, accent: "#e5484d", banner: "Live server" },
      { id: "s", name: "S", encoding: "utf-8" },
    ]);
    expect(normaliseProfile({ id: "a", appearance: { themeId: "nord" } })?.appearance?.themeId).toBe("nord");
  });

  it("finds the host's profile, then its group's, and none for 'none'", () => {
    const profiles = normaliseProfileList([{ id: "a", name: "A" }, { id: "g", name: "G" }]);
    const groups = { Servers: "g" };
    expect(profileOfHost({ terminalProfileId: "a", group: "Servers" }, profiles, groups)?.id).toBe("a");
    expect(profileOfHost({ terminalProfileId: "gone", group: " Servers " }, profiles, groups)?.id).toBe("g");
    expect(profileOfHost({ terminalProfileId: "none", group: "Servers" }, profiles, groups)).toBeUndefined();
    expect(profileOfHost(undefined, profiles, groups)).toBeUndefined();
  });

  it.each([
    ["Prod Server!", [], "prod-server"],
    ["Prod Server!", ["prod-server"], "prod-server-2"],
    ["Prod Server!", ["prod-server", "prod-server-2"], "prod-server-3"],
    ["!!!", [], "profile"],
    ["None", [], "profile"],
  ])("a new profile named %j beside %j gets id %j", (name, ids, want) => {
    expect(newProfileId(name, ids.map((id) => ({ id, name: id })))).toBe(want);
  });

  it("gives a unique name ignoring case", () => {
    const ps = [{ id: "a", name: "Staging" }, { id: "b", name: "staging 2" }];
    expect(uniqueProfileName("STAGING", ps)).toBe("STAGING 3");
    expect(uniqueProfileName("Prod", ps)).toBe("Prod");
  });
});

describe("zoom", () => {
  it("zooms one pane, or every pane with 'all', within -8..24", () => {
    let z = { global: 0, bySession: {} as Record<string, number> };
    z = zoomBy(z, "pane", "a", 2);
    expect([zoomOf(z, "a"), zoomOf(z, "b")]).toEqual([2, 0]);
    z = zoomBy(z, "all", "a", 30);
    expect([zoomOf(z, "a"), zoomOf(z, "b")]).toEqual([26, 24]);
    z = zoomBy(z, "all", null, -100);
    expect(z.global).toBe(-8);
    expect(resetZoom(z, "pane", "a").bySession).toEqual({});
    expect(resetZoom(z, "all", "a")).toEqual({ global: 0, bySession: {} });
  });

  it.each([
    [-60, 0, 1, 0],
    [60, 30, -1, 0],
    [-30, -80, 1, 0],
    [20, 30, 0, 50],
  ])("wheel delta %i with pending %i gives %i steps, pending %i", (d, p, steps, pending) => {
    expect(wheelZoom(d, p)).toEqual({ steps, pending });
  });
});
