import { beforeEach, describe, expect, it } from "vitest";
import { broadcastRole, useInputBroadcast } from "../../../terminal/store/broadcast";
import { useTerminalStore } from "../../../terminal/store";
import { placeMenu } from "../titlebar/DropdownMenu";
import { placePopup } from "../workspace/ContextPopup";
import { chooserRows, filterRows } from "../workspace/SplitChooser";

const view = { width: 1000, height: 700 };

describe("menu and popup placement", () => {
  it.each([
    ["below its anchor", { left: 100, right: 140, top: 10, bottom: 40 }, "start", { x: 100, y: 44 }],
    ["aligned to the anchor's end", { left: 900, right: 990, top: 10, bottom: 40 }, "end", { x: 790, y: 44 }],
    ["above when there is no room below", { left: 100, right: 140, top: 600, bottom: 630 }, "start", { x: 100, y: 396 }],
    ["kept off the left edge", { left: 2, right: 20, top: 10, bottom: 40 }, "start", { x: 8, y: 44 }],
  ] as const)("the dropdown opens %s", (_, anchor, align, want) => {
    expect(placeMenu(anchor, { width: 200, height: 200 }, view, align)).toEqual(want);
  });
  it("a popup at a point near the corner is pulled inside and its height limited", () => {
    expect(placePopup({ x: 950, y: 650 }, { width: 200, height: 100 }, view)).toEqual({ x: 792, y: 592, maxHeight: 100 });
  });
  it("an anchored popup flips above only when there is room", () => {
    const anchor = { left: 10, right: 50, top: 650, bottom: 680 } as DOMRect;
    expect(placePopup({ anchor, align: "start" }, { width: 100, height: 100 }, view).y).toBe(546);
    const tall = placePopup({ anchor: { ...anchor, top: 60, bottom: 90 } as DOMRect, align: "start" }, { width: 100, height: 680 }, view);
    expect(tall).toEqual({ x: 10, y: 12, maxHeight: 680 });
  });
});

describe("input broadcast", () => {
  beforeEach(() => {
    useInputBroadcast.setState({ broadcast: null });
    useTerminalStore.setState({
      workspaces: [
        { id: "w1", name: "w1", layoutMode: "tiling", tilingLayout: "single", sessionIds: ["a", "b"], activeSessionId: "a" },
        { id: "w2", name: "w2", layoutMode: "tiling", tilingLayout: "single", sessionIds: ["c"], activeSessionId: "c" },
      ],
    });
  });
  const b = () => useInputBroadcast.getState();
  it("toggling starts, adds, removes and ends; another workspace starts afresh", () => {
    b().toggleTarget("w1", "b");
    expect(b().broadcast).toEqual({ workspaceId: "w1", targets: ["b"] });
    expect([broadcastRole(b().broadcast, "a"), broadcastRole(b().broadcast, "b"), broadcastRole(b().broadcast, "c")]).toEqual(["source", "target", null]);
    b().toggleTarget("w2", "c");
    expect(b().broadcast).toEqual({ workspaceId: "w2", targets: ["c"] });
    b().toggleTarget("w2", "c");
    expect(b().broadcast).toBeNull();
    b().broadcastAll("w1", []);
    expect(b().broadcast).toBeNull();
  });
  it("reconciling drops sessions that left and ends outside the active workspace", () => {
    b().broadcastAll("w1", ["a", "b"]);
    b().reconcile("w1", ["a"]);
    expect(b().broadcast?.targets).toEqual(["a"]);
    b().reconcile("w1", []);
    expect(b().broadcast).toBeNull();
    b().broadcastAll("w1", ["a", "b"]);
    b().reconcile("w2", ["a", "b"]);
    expect(b().broadcast).toBeNull();
  });
});

describe("split chooser rows", () => {
  const rows = chooserRows([{ id: "h1", name: "", host: "db.example.org", username: "root", port: 2222 }, { id: "h2", name: "Web", host: "w", username: "u", port: 22 }], [
    { path: "/srv/Project10", lastOpenedAt: 1 },
    { path: "/srv/Project2", lastOpenedAt: 2, name: "" },
  ]);
  it("lists hosts, then projects in name order", () => {
    expect(rows.map((r) => [r.label, r.detail])).toEqual([
      ["db.example.org", "root@db.example.org:2222"],
      ["Web", "u@w"],
      ["Local shell in Project2", "/srv/Project2"],
      ["Local shell in Project10", "/srv/Project10"],
    ]);
  });
  it.each([
    ["WEB", ["Web"]],
    ["  srv/project1 ", ["Local shell in Project10"]],
    ["nothing", []],
  ])("query %j", (q, want) => expect(filterRows(rows, q).map((r) => r.label)).toEqual(want));
});

describe("tab order", () => {
  it("one representative per tab: the active pane of a split, else its first", async () => {
    const { tabOrder } = await import("../../store/paneActions");
    const split = { dir: "row", sizes: [0.5, 0.5], children: [{ sessionId: "b" }, { sessionId: "c" }] };
    useTerminalStore.setState({ sessions: Object.fromEntries(["a", "b", "c", "d"].map((id) => [id, { id } as never])) });
    const w = { id: "w", name: "w", layoutMode: "tabs" as const, tilingLayout: "single" as const, sessionIds: ["a", "b", "c", "d", "gone"], tabSplits: [split] };
    expect(tabOrder({ ...w, activeSessionId: "c" })).toEqual(["a", "c", "d"]);
    expect(tabOrder({ ...w, activeSessionId: "a" })).toEqual(["a", "b", "d"]);
  });
});
