import { describe, expect, it } from "vitest";
import { buildSnapshot, connectBatches, readSnapshot, reopenedZOrders } from "./snapshot";

const host = (hostId: string, extra: Record<string, unknown> = {}) => ({ kind: "host", hostId, ...extra });
const snap = (workspaces: unknown[], extra: Record<string, unknown> = {}) => ({ version: 1, savedAt: 5, workspaces, ...extra });

describe("reading a snapshot", () => {
  it.each([
    ["version 2", { version: 2, savedAt: 1, workspaces: [{ id: "w", sessions: [host("h")] }] }],
    ["no workspaces array", { version: 1, workspaces: {} }],
    ["a workspace without sessions", snap([{ id: "w", sessions: [] }])],
    ["sessions that is not an array", snap([{ id: "w", sessions: {} }])],
    ["only unknown kinds", snap([{ id: "w", sessions: [{ kind: "serial", port: "/dev/ttyS0" }] }])],
    ["an id over 200 characters", snap([{ id: "w".repeat(201), sessions: [host("h")] }])],
    ["not an object", "[]"],
  ])("%s reopens nothing", (_what, raw) => {
    expect(readSnapshot(raw)).toBeNull();
  });

  it("reads the first 64 of 70 entries", () => {
    const entries = Array.from({ length: 70 }, (_, i) => host("h" + i));
    const read = readSnapshot(snap([{ id: "w", sessions: entries }]))!;
    expect(read.workspaces[0].sessions.map((e) => (e.kind === "host" ? e.hostId : ""))).toEqual(entries.slice(0, 64).map((e) => e.hostId));
  });

  it("checks every field of an entry", () => {
    const read = readSnapshot(
      snap(
        [
          {
            id: " w ",
            sessions: [
              host("  a  ", { name: " Web ", color: "#1a2b3c", persistentName: "qv-1.x", window: { x: 1.6, y: -50_000, width: 0, height: 10 } }),
              host("b", { color: "url(javascript:x)", persistentName: "bad name", window: { x: 1, y: 2, width: 300.4, height: 200, z: 7.5, minimized: true, maximized: false } }),
              { kind: "local-folder", path: "  /srv/app ", shell: "zsh", color: "var(--accent)" },
              host(""),
              { kind: "local-folder", path: "p".repeat(4_097) },
              host("c", { color: "rgba(1, 2, 3, 0.5)", name: "n".repeat(201) }),
            ],
          },
          { id: "w", sessions: [host("dup")] },
        ],
        { savedAt: "yesterday" },
      ),
    )!;
    expect(read.savedAt).toBe(0);
    expect(read.workspaces).toHaveLength(1);
    expect(read.workspaces[0]).toEqual({
      id: "w",
      sessions: [
        { kind: "host", hostId: "a", name: "Web", color: "#1a2b3c", persistentName: "qv-1.x" },
        { kind: "host", hostId: "b", window: { x: 1, y: 2, width: 300, height: 200, z: 8, minimized: true } },
        { kind: "local-folder", path: "/srv/app", shell: "zsh", color: "var(--accent)" },
        { kind: "host", hostId: "c", color: "rgba(1, 2, 3, 0.5)" },
      ],
    });
  });

  it("renumbers the active entry, splits and zoom after dropped entries", () => {
    const read = readSnapshot(
      snap([
        {
          id: "w",
          sessions: [host("a"), { kind: "bogus" }, host("b"), host("c")],
          active: 2,
          splits: [{ dir: "row", sizes: [50, 50], children: [{ sessionId: "2" }, { sessionId: "1" }, { sessionId: "3" }, { sessionId: "12345" }] }],
          zoomed: "3",
        },
      ]),
    )!;
    const w = read.workspaces[0];
    expect(w.active).toBe(1);
    expect(w.zoomed).toBe("2");
    expect(w.splits?.[0].children).toEqual([{ sessionId: "1" }, { sessionId: "2" }]);
  });
});

describe("writing a snapshot", () => {
  const win = { x: 10, y: 20, width: 680, height: 480, zIndex: 21, isMinimized: false, isMaximized: true };
  it("writes only restorable sessions of saved hosts, and reads back the same", () => {
    const built = buildSnapshot(
      {
        workspaces: [
          { id: "w1", sessionIds: ["s1", "local", "s2", "gone", "f"], activeSessionId: "s2", tabSplits: [{ dir: "column", sizes: [0.5, 0.5], children: [{ sessionId: "s2" }, { sessionId: "f" }] }], zoomedSessionId: "f" },
          { id: "w2", sessionIds: ["local"] },
        ],
        sessions: {
          s1: { id: "s1", restore: { kind: "host", hostId: "h1" }, customName: "Prod", persistentName: "quenvel-h1-1", windowPosition: win },
          s2: { id: "s2", restore: { kind: "host", hostId: "h1" }, accentColor: "#fff" },
          local: { id: "local" },
          gone: { id: "gone", restore: { kind: "host", hostId: "deleted" } },
          f: { id: "f", restore: { kind: "local-folder", path: "/srv", shell: "bash" } },
        },
        hostIds: new Set(["h1"]),
      },
      99,
    );
    expect(built.workspaces).toEqual([
      {
        id: "w1",
        sessions: [
          { kind: "host", hostId: "h1", persistentName: "quenvel-h1-1", name: "Prod", window: { x: 10, y: 20, width: 680, height: 480, z: 21, maximized: true } },
          { kind: "host", hostId: "h1", color: "#fff" },
          { kind: "local-folder", path: "/srv", shell: "bash" },
        ],
        active: 1,
        splits: [{ dir: "column", sizes: [0.5, 0.5], children: [{ sessionId: "1" }, { sessionId: "2" }] }],
        zoomed: "2",
      },
    ]);
    expect(readSnapshot(JSON.parse(JSON.stringify(built)))).toEqual(built);
  });
});

describe("reopening order", () => {
  it("puts every local session in the first batch and remote ones three to a batch", () => {
    const order = ["r1", "f1", "r2", "r3", "f2", "r4", "r5"];
    expect(connectBatches(order, (x) => x.startsWith("f"))).toEqual([
      ["f1", "f2", "r1", "r2", "r3"],
      ["r4", "r5"],
    ]);
    expect(connectBatches(["f1"], () => true)).toEqual([["f1"]]);
    expect(connectBatches([], () => true)).toEqual([]);
  });

  it("numbers windows upward by their saved order, ties in order", () => {
    expect(reopenedZOrders([5, 0, 5, 2], 20)).toEqual([22, 20, 23, 21]);
  });
});
