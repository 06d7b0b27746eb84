// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { PAGE_AGENTS_KEY, PAGE_SESSIONS_KEY, endLeftBehind, recordAgents, recordSessions, type LeftBehindEnv } from "./leftBehind";

// Locks as pages hold them: a held lock is granted to a waiter once its page lets go.
function env(held: string[] | null) {
  const closed: string[] = [];
  const stopped: string[] = [];
  const waiting = new Map<string, () => Promise<void>>();
  const holding = new Set((held ?? []).map((p) => "quenvel-page-" + p));
  const e: LeftBehindEnv = {
    storage: localStorage,
    locks: held
      ? {
          tryLock: async (name, then) => (holding.has(name) ? false : (await then(), true)),
          whenFree: (name, then) => void waiting.set(name, then),
        }
      : null,
    hold: async () => {},
    close: async (id) => {
      closed.push(id);
      if (id === "fails") throw "Core gone";
    },
    stopAgent: async (id) => {
      stopped.push(id);
      if (id === "acp-fails") throw "The agent is not running";
    },
  };
  const leave = (page: string) => waiting.get("quenvel-page-" + page)?.();
  return { e, closed, stopped, leave };
}

const pages = () => Object.keys(JSON.parse(localStorage.getItem(PAGE_SESSIONS_KEY)!)).sort();

describe("sessions left behind by earlier pages", () => {
  it.each([
    { name: "a gone page's sessions end, a living page's stay", held: ["live"], closed: ["a", "b", "fails"], left: ["live", "me"] },
    { name: "without locks every other page counts as gone", held: null, closed: ["a", "b", "c", "fails"], left: ["me"] },
  ])("$name", async ({ held, closed, left }) => {
    localStorage.clear();
    recordSessions(localStorage, "gone", ["a", "b", "fails"]);
    recordSessions(localStorage, "live", ["c"]);
    recordSessions(localStorage, "me", ["d"]);
    const t = env(held);
    await endLeftBehind(t.e, "me");
    expect([...t.closed].sort()).toEqual(closed);
    expect(pages()).toEqual(left);
  });

  it("a page still living at the start has its sessions ended once it goes, and only once", async () => {
    localStorage.clear();
    recordSessions(localStorage, "reloading", ["a"]);
    recordSessions(localStorage, "me", ["d"]);
    const t = env(["reloading"]);
    const watched = new Set<string>();
    await endLeftBehind(t.e, "me", watched);
    expect(t.closed).toEqual([]);
    await t.leave("reloading");
    expect(t.closed).toEqual(["a"]);
    expect(pages()).toEqual(["me"]);
    recordSessions(localStorage, "later", ["x"]);
    await endLeftBehind(t.e, "me", watched);
    expect(t.closed).toEqual(["a", "x"]);
  });

  it("the agents of a gone page are stopped beside its sessions, a living page's once it goes", async () => {
    localStorage.clear();
    recordSessions(localStorage, "gone", ["a"]);
    recordAgents(localStorage, "gone", ["acp-1", "acp-fails"]);
    recordAgents(localStorage, "agentsOnly", ["acp-2"]);
    recordAgents(localStorage, "live", ["acp-3"]);
    recordAgents(localStorage, "me", ["acp-4"]);
    const t = env(["live"]);
    await endLeftBehind(t.e, "me");
    expect([t.closed, [...t.stopped].sort()]).toEqual([["a"], ["acp-1", "acp-2", "acp-fails"]]);
    expect(Object.keys(JSON.parse(localStorage.getItem(PAGE_AGENTS_KEY)!)).sort()).toEqual(["live", "me"]);
    await t.leave("live");
    expect(t.stopped).toContain("acp-3");
    expect(Object.keys(JSON.parse(localStorage.getItem(PAGE_AGENTS_KEY)!))).toEqual(["me"]);
  });

  it("a page with no sessions leaves no record, and unreadable records read as none", async () => {
    localStorage.setItem(PAGE_SESSIONS_KEY, "{not json");
    recordSessions(localStorage, "me", ["x"]);
    recordSessions(localStorage, "me", []);
    expect(JSON.parse(localStorage.getItem(PAGE_SESSIONS_KEY)!)).toEqual({});
  });
});
