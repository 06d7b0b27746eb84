import { describe, expect, it } from "vitest";
import { optionsForSession, sessionLook, sessionWidgetOptions, setOptionsSettings, setSessionHostLookup, setZoomState } from "./sessionOptions";
import { widgetOptionsFromSettings } from "./widgetOptions";
import { terminalThemes } from "../model/themes";

const settings = {
  terminalFontSize: 15,
  terminalOptions: { scrollback: 9_000 },
  terminalProfiles: [
    { id: "big", name: "Big", fontSize: 30, scrollback: 20_000, accent: "#E5484D", banner: "Prod", appearance: { themeId: "nord" } },
    { id: "grp", name: "Group" },
  ],
  groupTerminalProfiles: { Servers: "grp" },
};
const base = widgetOptionsFromSettings(settings);

describe("widget options for a session", () => {
  it.each([
    ["no profile, no zoom: the base options", undefined, 0, { fontSize: 15, scrollback: 9_000 }],
    ["no profile, zoomed", undefined, 3, { fontSize: 18, scrollback: 9_000 }],
    ["the host's profile", { terminalProfileId: "big" }, 0, { fontSize: 30, scrollback: 20_000 }],
    ["profile and zoom, kept within 6..48", { terminalProfileId: "big" }, 24, { fontSize: 48, scrollback: 20_000 }],
    ["zoomed out to the floor", undefined, -20, { fontSize: 6 }],
    ["the group's profile", { group: " Servers " }, 1, { fontSize: 16, scrollback: 9_000 }],
    ["'none' ignores the group", { terminalProfileId: "none", group: "Servers" }, 0, { fontSize: 15 }],
  ])("%s", (_, host, zoom, want) => {
    expect(sessionWidgetOptions(base, settings, host, zoom)).toMatchObject(want);
  });

  it("draws with the profile's look, else the global one", () => {
    const nord = terminalThemes.find((t) => t.id === "nord")!;
    expect(sessionWidgetOptions(base, settings, { terminalProfileId: "big" }, 0).theme?.background).toBe(nord.colors.background);
    expect(sessionWidgetOptions(base, settings, { group: "Servers" }, 0).theme).toEqual(base.theme);
  });
});

describe("look of a session", () => {
  it("takes the profile's accent, banner and colours, else the session's own accent", () => {
    const nord = terminalThemes.find((t) => t.id === "nord")!;
    const look = sessionLook({ accentColor: "#123456" }, { terminalProfileId: "big" }, settings);
    expect(look).toMatchObject({ accent: "#e5484d", banner: "Prod", colors: { background: nord.colors.background } });
    expect(look.style["--color-terminal-fg"]).toBe(nord.colors.foreground);
    expect(sessionLook({ accentColor: "#123456" }, { terminalProfileId: "grp" }, settings)).toEqual({
      profile: { id: "grp", name: "Group" },
      accent: "#123456",
      style: {},
    });
  });
});

describe("the options hook", () => {
  it("applies the zoom alone before settings arrive, then profiles through the host lookup", () => {
    setZoomState({ global: 1, bySession: { s1: 2 } });
    expect(optionsForSession("s1", { fontSize: 14 })).toEqual({ fontSize: 17 });
    expect(optionsForSession("s2", { fontSize: 14 })).toEqual({ fontSize: 15 });
    setOptionsSettings(settings);
    setSessionHostLookup((id) => (id === "s1" ? { terminalProfileId: "big" } : undefined));
    expect(optionsForSession("s1", base)).toMatchObject({ fontSize: 33, scrollback: 20_000 });
    expect(optionsForSession("s2", base)).toMatchObject({ fontSize: 16, scrollback: 9_000 });
    setZoomState({ global: 0, bySession: {} });
    setSessionHostLookup(() => undefined);
  });
});
