import { describe, expect, it } from "vitest";
import { SETTINGS_INDEX, settingsSearchIndex, type IndexedShortcut } from "./settingsIndex";
import { foldSearchText, matchStrength, searchSettings } from "./settingsSearch";
import { SETTINGS_PAGES } from "./settingsPages";

// A part of the keyboard actions, as the shortcuts page will list them.
const SHORTCUTS: IndexedShortcut[] = [
  { id: "command-palette", label: "Command palette", group: "General" },
  { id: "settings", label: "Settings", group: "General" },
  { id: "find", label: "Find in terminal", group: "Terminal" },
  { id: "zoom-in", label: "Bigger terminal text", group: "Terminal" },
  { id: "zoom-out", label: "Smaller terminal text", group: "Terminal" },
  { id: "zoom-reset", label: "Reset terminal text size", group: "Terminal" },
  { id: "toggle-logging", label: "Start or stop logging", group: "Terminal", service: "session-logging" },
  { id: "logs", label: "Logs and recordings", group: "Panels", service: "session-logging" },
  { id: "zoom-pane", label: "Zoom pane or zoom out", group: "Panes" },
  { id: "split-right", label: "Split right (same host)", group: "Panes" },
  { id: "focus-sidebar", label: "Focus the sidebar", group: "Navigation" },
];
// Every section placed, so the whole index takes part.
const FULL = settingsSearchIndex({}, SHORTCUTS, () => true);
const PAGE_LABELS = Object.fromEntries(SETTINGS_PAGES.map((p) => [p.id, p.label]));
const labels = (query: string, limit?: number) => searchSettings(FULL, query, { limit, pageLabels: PAGE_LABELS }).map((m) => m.entry.label);

describe("spelling folds", () => {
  it.each([
    ["Colour", "color"],
    ["BEHAVIOUR", "behavior"],
    ["greyscale", "grayscale"],
    ["customise recognise organised minimising maximise initialise synchronise authorise", "customize recognize organized minimizing maximize initialize synchronize authorize"],
    ["centre", "center"],
    ["cancelled", "canceled"],
    ["Crème brûlée", "creme brulee"],
    ["côlour", "color"],
    ["customs", "customs"],
  ])("%s", (text, want) => expect(foldSearchText(text)).toBe(want));
});

describe("match strength", () => {
  const w = [100, 70, 30] as const;
  it.each([
    ["bell", "bell", 100],
    ["visual bell", "bell", 70],
    ["ctrl+scroll zoom", "zoom", 70],
    ["doorbell bell", "bell", 70],
    ["doorbell", "bell", 30],
    ["beep", "bell", 0],
  ])("%s / %s", (field, word, want) => expect(matchStrength(field, word, w)).toBe(want));
});

describe("ranking", () => {
  it.each([
    ["zoom", ["Zoom pane or zoom out", "Ctrl+scroll zoom", "Font size", "Interface font size"]],
    ["bell", ["Bell", "Flash the taskbar on a bell"]],
    ["font size", ["Font size", "Interface font size", "Ctrl+scroll zoom"]],
    ["zoom nothing-like-this", []],
    ["   ", []],
  ])("%s", (query, want) => expect(labels(query)).toEqual(want));

  it("scores words by their best field, with the bonuses and the length penalty", () => {
    const score = (query: string, id: string) => searchSettings(FULL, query).find((m) => m.entry.id === id)?.score;
    expect(score("bell", "terminal-bell")).toBeCloseTo(100 + 50 - 0.04);
    expect(score("font size", "terminal-font-size")).toBeCloseTo(100 + 70 + 50 + 50 - 0.09);
    expect(score("font size", "ui-font-size")).toBeCloseTo(70 + 70 + 50 - 0.19);
    expect(score("greyscale", "monochrome")).toBeCloseTo(45 - 0.2);
  });

  it("finds the same settings for both spellings and any case", () => {
    const colour = labels("colour");
    expect(colour).toContain("Customise colours");
    expect(colour).toContain("Black and white mode");
    for (const q of ["color", "COLOUR", "cólour"]) expect(labels(q)).toEqual(colour);
    expect(labels("customize colors")).toEqual(labels("customise colours"));
    expect(labels("behavior").sort()).toEqual(FULL.filter((e) => e.section === "Behaviour").map((e) => e.label).sort());
  });

  it("keeps the index order for equal scores and cuts at the limit", () => {
    const twins = [
      { id: "a", page: "terminal", label: "Bell" },
      { id: "b", page: "terminal", label: "Bell" },
    ] as const;
    expect(searchSettings(twins, "bell").map((m) => m.entry.id)).toEqual(["a", "b"]);
    expect(searchSettings([...twins].reverse(), "bell").map((m) => m.entry.id)).toEqual(["b", "a"]);
    expect(searchSettings(FULL, "e")).toHaveLength(30);
    expect(labels("e", 40)).toHaveLength(40);
  });
});

describe("the index of one search", () => {
  it("lists the placed static entries, the shortcuts page with its actions, then the services", () => {
    const ids = settingsSearchIndex({}, SHORTCUTS).map((e) => e.id);
    expect(ids.slice(0, 3)).toEqual(["ui-font-size", "ui-density", "monochrome"]);
    expect(ids).toContain("session-restore");
    for (const placed of ["terminal-theme", "terminal-group-defaults", "default-shell", "scrollback", "ligatures"]) expect(ids).toContain(placed);
    expect(ids).toContain("tool-packs");
    const at = ids.indexOf("settings-shortcuts");
    expect(ids.slice(at, at + 2)).toEqual(["settings-shortcuts", "shortcut:command-palette"]);
    expect(ids.slice(-21)[0]).toBe("service:ssh-advanced");
    expect(settingsSearchIndex({}, null).some((e) => e.page === "shortcuts")).toBe(false);
    expect(ids).toContain("agent-alert-targets");
    expect(ids).toContain("agent-phone");
    expect(ids).toContain("agent-exact-status");
    expect(SETTINGS_INDEX).toHaveLength(68);
  });

  it("marks a shortcut with its service only while that service is off, and describes each service", () => {
    const logging = (on: boolean) =>
      settingsSearchIndex({ services: { "session-logging": on } }, SHORTCUTS).find((e) => e.id === "shortcut:toggle-logging");
    expect(logging(false)?.service).toBe("session-logging");
    expect(logging(true)?.service).toBeUndefined();
    expect(settingsSearchIndex({}, null).find((e) => e.id === "service:serial-telnet")).toEqual({
      id: "service:serial-telnet",
      page: "services",
      section: "Connections",
      label: "Serial and Telnet",
      hint: "Connect to network gear and devices over serial ports or Telnet.",
      keywords: ["service", "Serial port sessions (baud rate, parity, flow control)", "Telnet sessions"],
    });
  });
});
