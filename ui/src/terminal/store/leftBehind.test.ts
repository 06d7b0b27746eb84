import { describe, expect, it } from "vitest";
import { PAGE_SESSIONS_KEY, endLeftBehind, recordSessions, type LeftBehindEnv } from "./leftBehind";

function env(held: string[] | null) {
  const closed: string[] = [];
  const e: LeftBehindEnv = {
    storage: localStorage,
    heldLocks: async () => (held ? new Set(held.map((p) => "quenvel-page-" + p)) : null),
    hold: async () => {},
    close: async (id) => {
      closed.push(id);
      if (id === "fails") throw "Core gone";
    },
  };
  return { e, closed };
}

describe("sessions left behind by earlier pages", () => {
  it.each([
    { name: "a gone page's sessions end, a living page's stay", held: ["live"], closed: ["a", "b", "fails"], left: ["me", "live"] },
    { name: "without locks every other page counts as gone", held: null, closed: ["a", "b", "fails", "c"], left: ["me"] },
  ])("$name", async ({ held, closed, left }) => {
    localStorage.clear();
    recordSessions(localStorage, "gone", ["a", "b", "fails"]);
    recordSessions(localStorage, "live", ["c"]);
    recordSessions(localStorage, "me", ["d"]);
    const t = env(held);
    await endLeftBehind(t.e, "me");
    expect(t.closed).toEqual(closed);
    expect(Object.keys(JSON.parse(localStorage.getItem(PAGE_SESSIONS_KEY)!)).sort()).toEqual([...left].sort());
  });

  it("a page with no sessions leaves no record, and unreadable records read as none", async () => {
    localStorage.setItem(PAGE_SESSIONS_KEY, "{not json");
    recordSessions(localStorage, "me", ["x"]);
    recordSessions(localStorage, "me", []);
    expect(JSON.parse(localStorage.getItem(PAGE_SESSIONS_KEY)!)).toEqual({});
  });
});
