import { describe, expect, it } from "vitest";
import {
  ACCENT_COLORS,
  PROFILE_PRESETS,
  dropGoneSessions,
  pruneGroupProfiles,
  profileIdFromName,
  profileSummary,
  patchProfile,
  type TerminalProfile,
  normaliseProfile,
  normaliseProfiles,
  profileOfHost,
  resetZoom,
  uniqueProfileName,
  wheelZoomSteps,
  zoomBy,
  zoomOf,
} from "./profiles";

describe("terminal profiles", () => {
  it("normalises fields and drops invalid or repeated entries", () => {
    const list = normaliseProfiles([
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
    const profiles = normaliseProfiles([{ id: "a", name: "A" }, { id: "g", name: "G" }]);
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
    expect(profileIdFromName(name, ids.map((id) => ({ id, name: id })))).toBe(want);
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
    expect(wheelZoomSteps(d, p)).toEqual({ steps, pending });
  });
});

describe("profile editing", () => {
  const base = normaliseProfile({ id: "prod", name: "Prod", fontSize: 16, banner: "Live" })!;

  it.each([
    [{ fontSize: 40 }, { id: "prod", name: "Prod", fontSize: 32, banner: "Live" }],
    [{ banner: null }, { id: "prod", name: "Prod", fontSize: 16 }],
    [{ id: "other", accent: "#3E63DD" }, { id: "prod", name: "Prod", fontSize: 16, banner: "Live", accent: "#3e63dd" }],
    [{ name: "   " }, { id: "prod", name: "Profile", fontSize: 16, banner: "Live" }],
  ])("changes %j give %j", (changes, want) => {
    expect(patchProfile(base, changes)).toEqual(want);
  });

  it("keeps the old profile when the result would be invalid", () => {
    const broken = { id: "none", name: "x" } as TerminalProfile;
    expect(patchProfile(broken, { fontSize: 12 })).toBe(broken);
  });

  it.each([
    [{ id: "a", name: "A" }, "Same as the global settings"],
    [
      { id: "a", name: "A", appearance: {}, fontSize: 13, scrollback: 25_000, encoding: "windows-1251", banner: "Prod" },
      'Own look · 13px · 25,000 lines · Cyrillic 1251 · "Prod" banner',
    ],
  ])("summarises %j as %j", (p, want) => {
    expect(profileSummary(normaliseProfile(p)!, (id) => (id === "windows-1251" ? "Cyrillic 1251" : id))).toBe(want);
  });

  it("stores only named groups that point at existing profiles, and nothing when none is left", () => {
    const profiles = normaliseProfiles([{ id: "a", name: "A" }]);
    expect(pruneGroupProfiles({ " Web ": "a", "  ": "a", Db: "gone", X: 7 as unknown as string }, profiles)).toEqual({ Web: "a" });
    expect(pruneGroupProfiles({ Db: "gone" }, profiles)).toBeUndefined();
    expect(pruneGroupProfiles(undefined, profiles)).toBeUndefined();
  });

  it("offers presets that are valid profiles with offered accents", () => {
    const accents = ACCENT_COLORS.map((a) => a.color as string);
    for (const preset of PROFILE_PRESETS) {
      const p = normaliseProfile({ id: preset.id, ...preset.profile });
      expect(p).not.toBeNull();
      if (p?.accent) expect(accents).toContain(p.accent);
    }
  });
});

describe("zoom of closed sessions", () => {
  it("drops the steps of sessions that are gone", () => {
    const z = { global: 1, bySession: { a: 2, b: 3 } };
    expect(dropGoneSessions(z, ["b"])).toEqual({ global: 1, bySession: { b: 3 } });
    expect(dropGoneSessions(z, ["a", "b"])).toBe(z);
  });
});
