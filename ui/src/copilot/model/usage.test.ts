import { describe, expect, it } from "vitest";
import {
  aggregateUsage,
  agentUsageOn,
  alertBody,
  alertTitle,
  budgetBlockMessage,
  budgetLabel,
  budgetStatus,
  costCell,
  dueAlerts,
  emptyTotals,
  localDay,
  mergeRows,
  parseCostState,
  parseLimit,
  projectShortName,
  type UsageBudget,
  type UsageRow,
} from "./usage";

const NOW = new Date(2026, 11, 17, 12).getTime();
const DAY = 86_400_000;
const today = localDay(NOW);
const row = (p: Partial<UsageRow>): UsageRow => ({ day: today, provider: "anthropic", model: "m", host: "", chatId: "", source: "zuziz", requests: 1, input: 10, output: 5, usd: 0.01, ...p });
const budget = (p: Partial<UsageBudget>): UsageBudget => ({ id: "b-1", scope: "all", target: "", period: "month", unit: "usd", limit: 10, ...p });

describe("usage rows", () => {
  it("rows of the same day, model, host, chat and source merge; a price missing on either side is missing", () => {
    const merged = mergeRows([row({ cacheRead: 2 })], [row({ cacheRead: 3, cacheWrite: 1 }), row({ chatId: "c2" })], NOW);
    expect(merged).toEqual([row({ requests: 2, input: 20, output: 10, usd: 0.02, cacheRead: 5, cacheWrite: 1 }), row({ chatId: "c2" })]);
    expect(mergeRows(merged, [row({ usd: undefined })], NOW)[0].usd).toBeUndefined();
    expect(mergeRows([row({ project: "/a" })], [row({})], NOW)).toHaveLength(2);
  });

  it("a row from before the 31-day cut is dropped, kept and added rows alike", () => {
    const old = localDay(NOW - 32 * DAY);
    const edge = localDay(NOW - 31 * DAY);
    expect(mergeRows([row({ day: old }), row({ day: edge })], [row({ day: old, chatId: "x" })], NOW).map((r) => r.day)).toEqual([edge]);
  });

  it("groups are sorted by dollars, then tokens; every day of the list is there; a chat narrows it", () => {
    const rows = [
      row({ model: "cheap", usd: 0.001, input: 9_000 }),
      row({ model: "dear", usd: 0.5 }),
      row({ model: "big", usd: 0.001, input: 50_000 }),
      row({ model: "old", day: localDay(NOW - 8 * DAY), usd: 9 }),
      row({ model: "chat", chatId: "c1", usd: 0.2 }),
    ];
    const a = aggregateUsage(rows, 7, { now: NOW, billing: {} });
    expect(a.byModel.map((g) => g.model)).toEqual(["dear", "chat", "big", "cheap"]);
    expect(a.byDay.map((g) => g.key)).toEqual(a.days);
    expect(a.days).toHaveLength(7);
    expect(a.days.at(-1)).toBe(today);
    expect(a.totals.requests).toBe(4);
    expect(aggregateUsage(rows, 30, { now: NOW, billing: {}, chatId: "c1" }).totals).toMatchObject({ requests: 1, usd: 0.2 });
  });

  it("a CLI agent on a subscription adds tokens, no dollars; billed per token it is API-equivalent", () => {
    const rows = [row({ source: "claude-code", host: "u@h", project: "/w", usd: 1 }), row({ source: "codex", host: "u@h", usd: undefined })];
    const sub = aggregateUsage(rows, 1, { now: NOW, billing: { "claude-code|u@h": "subscription", "codex|*": "subscription" } });
    expect(sub.totals).toMatchObject({ usd: 0, input: 20, subscriptionOnly: true, apiEquivalent: false, partialCost: false });
    const api = aggregateUsage(rows, 1, { now: NOW, billing: {} });
    expect(api.totals).toMatchObject({ usd: 1, subscriptionOnly: false, apiEquivalent: true, partialCost: true });
    expect(api.byProject.map((g) => [g.host, g.project])).toEqual([["u@h", "/w"]]);
    expect(agentUsageOn(rows, "u@h", "/w", NOW, {})).toEqual({ tokens: 15, requests: 1, usd: 1, partialCost: false, subscriptionOnly: false });
  });

  it.each([
    ["all", budget({}), 8.5 + 1],
    ["host", budget({ scope: "host", target: "u@h" }), 1],
    ["project", budget({ scope: "project", target: "/w", host: "u@h" }), 0],
    ["tokens", budget({ unit: "tokens", limit: 100 }), 45],
  ])("budgetStatus for %s counts its rows, subscription rows in tokens only", (_name, b, used) => {
    const rows = [
      row({ usd: 8.5 }),
      row({ host: "u@h", usd: 1 }),
      row({ source: "claude-code", host: "u@h", project: "/w", usd: 3 }),
      row({ day: "2026-11-30", usd: 50 }),
    ];
    const s = budgetStatus(b, rows, NOW, { "claude-code|u@h": "subscription" });
    expect(s.used).toBeCloseTo(used, 9);
    expect(s.periodKey).toBe("2026-12");
  });

  it("alerts: warn once, over once, a new month fresh; the sent map forgets after 40 days", () => {
    const b = budget({});
    const sent1 = dueAlerts([b], [row({ usd: 8.5 })], {}, NOW, {});
    expect(sent1.due.map((a) => [alertTitle(a), alertBody(a)])).toEqual([["Budget 85% used", "All usage, monthly: $8.50 of $10.00"]]);
    expect(Object.keys(sent1.alerted)).toEqual(["b-1|2026-12|warn"]);
    expect(dueAlerts([b], [row({ usd: 9 })], sent1.alerted, NOW, {}).due).toEqual([]);
    const over = dueAlerts([b], [row({ usd: 10 })], sent1.alerted, NOW + 1, {});
    expect(over.due.map(alertTitle)).toEqual(["Budget used up"]);
    expect(dueAlerts([b], [row({ usd: 10 })], over.alerted, NOW + 2, {}).due).toEqual([]);
    const jan = new Date(2027, 0, 2, 12).getTime();
    const fresh = dueAlerts([b], [row({ day: localDay(jan), usd: 12 })], over.alerted, jan, {});
    expect(fresh.due.map(alertTitle)).toEqual(["Budget used up"]);
    expect(Object.keys(fresh.alerted).sort()).toEqual(["b-1|2026-12|over", "b-1|2026-12|warn", "b-1|2027-01|over", "b-1|2027-01|warn"]);
    expect(Object.keys(dueAlerts([], [], fresh.alerted, jan + 41 * DAY, {}).alerted)).toEqual([]);
  });

  it.each([
    ["2,50", 2.5],
    ["20M", 20_000_000],
    ["$5", 5],
    [" 5k ", 5_000],
    ["0", null],
    ["-1", null],
    ["5 dollars", null],
    ["", null],
  ])("a typed limit %j is %j", (text, n) => expect(parseLimit(text)).toBe(n));

  it.each([
    [{ subscriptionOnly: true, input: 5 }, "Plan"],
    [{ subscriptionOnly: false, partialCost: true, usd: 0, input: 5 }, "–"],
    [{ subscriptionOnly: false, apiEquivalent: true, partialCost: true, usd: 1.234, input: 5 }, "≈$1.23+"],
    [{ subscriptionOnly: false, usd: 0.004, input: 5 }, "<$0.01"],
  ])("cost cell %j reads %s", (t, text) => expect(costCell({ ...emptyTotals(), ...t }).text).toBe(text));

  it("labels, the Viruz pause and what the stored state may hold", () => {
    expect(["", "/root", "/home/ann", "/Users/bo/", "/srv/app/", "C:\\work\\site"].map(projectShortName)).toEqual(["Unknown project", "~", "~", "~", "app", "site"]);
    expect(budgetLabel(budget({ scope: "project", target: "/srv/app", host: "u@h", period: "day" }))).toBe("app on u@h, daily");
    const state = { budgets: [budget({ scope: "project", target: "" }), budget({ scope: "host", target: "other" }), budget({ limit: 0.03 })], billing: {}, blockZuziz: true, alerted: {} };
    expect(budgetBlockMessage(state, [row({ usd: 0.05 })], "u@h", NOW)).toBe(
      'Viruz is paused: the budget "All usage, monthly" is used up ($0.05 of $0.03). Raise it, or turn off "Block Viruz requests over budget" in AI usage > Budgets.',
    );
    expect(budgetBlockMessage({ ...state, blockZuziz: false }, [row({ usd: 0.05 })], "u@h", NOW)).toBeUndefined();
    expect(parseCostState('{"budgets":[{"scope":"all"},{"id":"b-2","scope":"all","period":"day","unit":"tokens","limit":5}],"billing":{"codex|*":"subscription","x":"api"},"alerted":{"k":1,"j":"x"}}')).toEqual({
      budgets: [{ id: "b-2", scope: "all", target: "", period: "day", unit: "tokens", limit: 5 }],
      billing: { "codex|*": "subscription" },
      blockZuziz: false,
      alerted: { k: 1 },
    });
    expect(parseCostState("{nope")).toEqual({ budgets: [], billing: {}, blockZuziz: false, alerted: {} });
  });
});
