import { describe, expect, it } from "vitest";
import type { SavedHost } from "../../model/normalise";
import { relativeTime } from "../../store/recentConnections";
import { userNameOfHome } from "../../store/quickConnect";
import { freeWorkspaceName, hostStatus, hostStatusLabel, projectStatusLabel, quickConnectTarget, sidebarSections, zonesFor } from "./sidebarModel";

const hosts: SavedHost[] = [
  { id: "a", name: "web-1", host: "10.0.0.1", username: "deploy", group: "Web", tags: ["nginx"] },
  { id: "b", name: "db", host: "db.example.org", username: "postgres", group: "Data", favourite: true },
  { id: "c", name: "laptop", host: "192.168.1.5", username: "me" },
  { id: "d", name: "web-2", host: "10.0.0.2", username: "deploy", group: "Web" },
  { id: "e", name: "edge", host: "edge.example.org", port: 2222, username: "root", group: "Default" },
];
const names = (list: SavedHost[]) => list.map((h) => h.id).join(",");

describe("search and section order", () => {
  it.each([
    ["", "b", "c,e", "Web:a,d|Data:b"],
    ["  WEB ", "", "", "Web:a,d"],
    ["nginx", "", "", "Web:a"],
    ["postgres", "", "", "Data:b"],
    ["example.org", "", "e", "Data:b"],
    ["nothing", "", "", ""],
  ])("%j: favourites %s, ungrouped %s, groups %s", (query, fav, ungrouped, groups) => {
    const s = sidebarSections(hosts, query, ["Web"]);
    expect(names(s.favourites)).toBe(fav);
    expect(names(s.ungrouped)).toBe(ungrouped);
    expect(s.groups.map((g) => g.name + ":" + names(g.hosts)).join("|")).toBe(groups);
  });

  it("puts the stored group order first, the other groups by name", () => {
    const more = [...hosts, { id: "f", name: "x", host: "x.example", group: "Backup" }];
    expect(sidebarSections(more, "", ["Web", "Gone"]).groups.map((g) => g.name)).toEqual(["Web", "Backup", "Data"]);
  });
});

describe("host status", () => {
  const s = (status: string, extra: Record<string, unknown> = {}) => ({ hostId: "a", status, ...extra });
  it.each([
    [[s("disconnected")], "Disconnected · 1 session", "danger", false],
    [[s("disconnected"), s("reconnecting")], "Connecting · 2 sessions", "warning", false],
    [[s("connecting"), s("connected")], "Connected · 2 sessions", "success", false],
    [[s("connected"), s("connected", { isProcessing: true }), s("disconnected")], "Running · 3 sessions", "success", true],
    [[s("connected", { activeAgent: { id: "x" } })], "Running · 1 session", "success", true],
  ])("%j reads %s", (sessions, text, tone, live) => {
    expect(hostStatusLabel(hostStatus("a", [...sessions, { hostId: "b", status: "connected", isProcessing: true }])!)).toEqual({ text, tone, live });
  });

  it("is none without sessions of the host", () => {
    expect(hostStatus("a", [{ hostId: "b", status: "connected" }])).toBeNull();
  });
});

describe("project status labels", () => {
  const p = (total: number, background: number, state: "connected" | "connecting" | "ended", busy = false) => ({
    total,
    background,
    busy,
    connected: state === "connected",
    connecting: state === "connecting",
  });
  it.each([
    [p(1, 0, "connected"), "Open · in a pane"],
    [p(2, 1, "connected"), "Open · 1 in a pane, 1 in the background"],
    [p(3, 0, "connected", true), "Running · 3 panes"],
    [p(1, 1, "connecting"), "Starting · in the background"],
    [p(2, 2, "ended"), "Session ended · 2 sessions in the background"],
  ])("%j reads %s", (counts, text) => {
    expect(projectStatusLabel(counts).text).toBe(text);
  });
});

describe("drop zones by pane count", () => {
  it.each([
    [0, ["center"]],
    [1, ["split-top", "split-left", "split-right", "split-bottom"]],
    [2, ["grid-tl", "grid-tr", "grid-bl", "grid-br"]],
    [5, ["grid-tl", "grid-tr", "grid-bl", "grid-br"]],
  ])("%i panes", (panes, zones) => {
    expect(zonesFor(panes).map((z) => z.zone)).toEqual(zones);
  });
});

describe("the quick-connect row's target", () => {
  const saved: SavedHost[] = [
    { id: "s", host: " 10.1.1.1 ", username: "ops" },
    { id: "t", host: "10.1.1.2", port: 0, username: "" },
    { id: "u", host: "10.1.1.3", protocol: "telnet" },
  ];
  it.each([
    ["ops@10.1.1.1", null],
    ["10.1.1.1", null],
    ["other@10.1.1.1", "other@10.1.1.1:22"],
    ["ops@10.1.1.1:2200", "ops@10.1.1.1:2200"],
    ["anyone@10.1.1.2:22", "anyone@10.1.1.2:22"],
    ["10.1.1.2:22", null],
    ["ops@10.1.1.3", "ops@10.1.1.3:22"],
    ["web", null],
    ["bad user@10.1.1.9", null],
  ])("%j gives %j", (text, target) => {
    const t = quickConnectTarget(text, saved);
    expect(t ? `${t.username ?? ""}@${t.host}:${t.port}` : null).toBe(target);
  });
});

describe("the local user name", () => {
  it.each([
    ["/home/alice", "alice"],
    ["/home/alice/", "alice"],
    ["C:\\Users\\bob.smith\\", "bob.smith"],
    ["C:\\Users\\Jörg", ""],
    ["/home/-x", ""],
    ["/", ""],
  ])("%j gives %j", (home, user) => {
    expect(userNameOfHome(home)).toBe(user);
  });
});

describe("relative times on a fixed clock", () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  it.each([
    [59, "just now"],
    [90, "2 minutes ago"],
    [60 * 60 - 31, "59 minutes ago"],
    [60 * 60 - 30, "1 hour ago"],
    [5 * 3600, "5 hours ago"],
    [30 * 3600, "yesterday"],
    [10 * 86400, "10 days ago"],
  ])("%i s ago reads %s", (seconds, text) => {
    expect(relativeTime(now - seconds * 1000, now)).toBe(text);
  });
});

describe("a free workspace name", () => {
  it.each([
    ["web", [], "web"],
    ["web", ["web"], "web 2"],
    ["web", ["web", "web 2", "web 3"], "web 4"],
  ])("%s among %j is %s", (name, taken, free) => {
    expect(freeWorkspaceName(name, taken)).toBe(free);
  });
});
