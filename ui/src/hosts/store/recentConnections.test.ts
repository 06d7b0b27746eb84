import { describe, expect, it } from "vitest";
import {
  RECENT_CONNECTIONS_KEY,
  createRecentConnectionsStore,
  lastConnectedLine,
  normaliseRecentConnections,
  relativeTime,
} from "./recentConnections";

function memoryStorage(initial?: unknown) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(RECENT_CONNECTIONS_KEY, typeof initial === "string" ? initial : JSON.stringify(initial));
  let writes = 0;
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      writes++;
      data.set(k, v);
    },
    stored: () => JSON.parse(data.get(RECENT_CONNECTIONS_KEY) ?? "null"),
    writes: () => writes,
  };
}

describe("recent connections store", () => {
  it("keeps one entry per identity, newest first, with the newer spelling", () => {
    let t = 1000;
    const storage = memoryStorage();
    const store = createRecentConnectionsStore({ storage, now: () => t });
    store.record({ kind: "target", target: "Bob@Host.example" });
    t = 2000;
    store.record({ kind: "host", hostId: "h1" });
    t = 3000;
    store.record({ kind: "target", target: "bob@host.example" });
    expect(store.getState().recents).toEqual([
      { kind: "target", target: "bob@host.example", at: 3000 },
      { kind: "host", hostId: "h1", at: 2000 },
    ]);
    expect(storage.stored()).toEqual(store.getState());
    expect(store.getState().lastConnected).toEqual({ h1: 2000 });
  });

  it("a ninth entry pushes out the oldest", () => {
    let t = 1;
    const store = createRecentConnectionsStore({ storage: memoryStorage(), now: () => t++ });
    for (let i = 0; i < 9; i++) store.record({ kind: "host", hostId: "h" + i });
    const ids = store.getState().recents.map((e) => (e.kind === "host" ? e.hostId : e.target));
    expect(ids).toEqual(["h8", "h7", "h6", "h5", "h4", "h3", "h2", "h1"]);
  });

  it("keeps the 500 newest host times", () => {
    const lastConnected: Record<string, number> = {};
    for (let i = 1; i <= 500; i++) lastConnected["h" + i] = i;
    const store = createRecentConnectionsStore({ storage: memoryStorage({ recents: [], lastConnected }), now: () => 10_000 });
    store.record({ kind: "host", hostId: "new" });
    const keys = Object.keys(store.getState().lastConnected);
    expect(keys).toHaveLength(500);
    expect(keys).toContain("new");
    expect(keys).not.toContain("h1");
  });

  it("forget and prune; prune with every host present writes nothing", () => {
    const storage = memoryStorage({
      recents: [
        { kind: "host", hostId: "a", at: 3 },
        { kind: "target", target: "x@y.example", at: 2 },
        { kind: "host", hostId: "gone", at: 1 },
      ],
      lastConnected: { a: 3, gone: 1 },
    });
    const store = createRecentConnectionsStore({ storage });
    store.prune(["a", "gone"]);
    expect(storage.writes()).toBe(0);
    store.prune(["a"]);
    expect(store.getState()).toEqual({
      recents: [
        { kind: "host", hostId: "a", at: 3 },
        { kind: "target", target: "x@y.example", at: 2 },
      ],
      lastConnected: { a: 3 },
    });
    store.forget({ kind: "target", target: "X@Y.EXAMPLE" });
    expect(storage.stored().recents).toEqual([{ kind: "host", hostId: "a", at: 3 }]);
  });

  it("a broken store still works in memory", () => {
    const store = createRecentConnectionsStore({
      storage: {
        getItem: () => "{not json",
        setItem: () => {
          throw new Error("quota");
        },
      },
      now: () => 5,
    });
    expect(store.getState()).toEqual({ recents: [], lastConnected: {} });
    store.record({ kind: "host", hostId: "h" });
    expect(store.getState().recents).toHaveLength(1);
  });
});

describe("normaliseRecentConnections", () => {
  it("loads the eight newest valid entries and drops bad items", () => {
    const valid = Array.from({ length: 12 }, (_, i) => ({ kind: "host", hostId: "h" + i, at: 100 + ((i * 7) % 12) }));
    const bad = [
      { kind: "host", hostId: "zero", at: 0 },
      { kind: "host", hostId: "neg", at: -5 },
      { kind: "host", hostId: "text", at: "12" },
      { kind: "host", hostId: "", at: 50 },
      { kind: "host", hostId: "x".repeat(201), at: 50 },
      { kind: "folder", path: "/x", at: 50 },
      { kind: "target", target: "", at: 50 },
      "junk",
    ];
    const out = normaliseRecentConnections({ recents: [...bad, ...valid], lastConnected: { ok: 5, bad: 0, "": 3 } });
    expect(out.recents.map((e) => e.at)).toEqual([111, 110, 109, 108, 107, 106, 105, 104]);
    expect(out.lastConnected).toEqual({ ok: 5 });
  });

  it.each([null, 5, "x", [], { recents: "no" }])("%o gives the empty record", (v) => {
    expect(normaliseRecentConnections(v)).toEqual({ recents: [], lastConnected: {} });
  });
});

describe("relativeTime", () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  it.each([
    [59_000, "just now"],
    [-5_000, "just now"],
    [90_000, "2 minutes ago"],
    [60_000, "1 minute ago"],
    [47 * 60_000, "47 minutes ago"],
    [60 * 60_000, "1 hour ago"],
    [5 * 3600_000, "5 hours ago"],
    [24 * 3600_000, "yesterday"],
    [36 * 3600_000, "2 days ago"],
    [29 * 86400_000, "29 days ago"],
  ])("%d ms ago reads %s", (ago, text) => expect(relativeTime(now - ago, now)).toBe(text));

  it("older times show the date", () => {
    expect(relativeTime(Date.UTC(2026, 0, 2, 12), now, "en-GB")).toBe("2 Jan 2026");
  });

  it("tooltip line", () => {
    expect(lastConnectedLine(undefined, now)).toBe("");
    expect(lastConnectedLine(now - 90_000, now)).toBe("\nLast connected 2 minutes ago");
  });
});
