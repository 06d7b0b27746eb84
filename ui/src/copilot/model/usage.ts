// Token usage rows and what is read from them: merging, totals and groups, budgets with their
// periods and alerts, the labels and formats the usage dialog shows.
import { formatTokens, formatUsd } from "./panel";

export type UsageSource = "zuziz" | "smart-input" | "other" | "claude-code" | "codex";

export interface UsageRow {
  day: string;
  provider: string;
  model: string;
  host: string;
  chatId: string;
  source: UsageSource;
  project?: string;
  requests: number;
  input: number;
  output: number;
  cacheRead?: number;
  cacheWrite?: number;
  usd?: number;
}

export type BudgetScope = "all" | "host" | "project";

export interface UsageBudget {
  id: string;
  scope: BudgetScope;
  target: string;
  host?: string;
  period: "day" | "month";
  unit: "usd" | "tokens";
  limit: number;
}

export type Billing = Record<string, "subscription">;

export interface AgentCostState {
  budgets: UsageBudget[];
  billing: Billing;
  blockZuziz: boolean;
  alerted: Record<string, number>;
}

export const USAGE_KEY = "quenvel_ai_usage_v1";
export const COST_KEY = "quenvel_agent_cost_v1";
export const KEEP_MS = 2_678_400_000;
export const ALERT_KEEP_MS = 3_456_000_000;

export const SOURCE_LABELS: Record<UsageSource, string> = {
  zuziz: "Viruz",
  "smart-input": "Smart input",
  other: "Other",
  "claude-code": "Claude Code",
  codex: "Codex",
};
export const PROVIDER_NAMES: Record<string, string> = { anthropic: "Anthropic", openai: "OpenAI", gemini: "Gemini", xai: "xAI", ollama: "Ollama", custom: "Custom" };

export const isAgentSource = (s: string) => s === "claude-code" || s === "codex";

const pad = (n: number) => String(n).padStart(2, "0");
export const localDay = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const SOURCES = new Set(Object.keys(SOURCE_LABELS));

export function parseRows(text: string | null): UsageRow[] {
  let data: unknown;
  try {
    data = text ? JSON.parse(text) : [];
  } catch {
    return [];
  }
  if (!Array.isArray(data)) return [];
  return data.filter(
    (r): r is UsageRow =>
      isRecord(r) && typeof r.day === "string" && typeof r.provider === "string" && typeof r.model === "string" && SOURCES.has(r.source as string) && finite(r.input) && finite(r.output) && finite(r.requests),
  ).map((r) => ({ ...r, host: typeof r.host === "string" ? r.host : "", chatId: typeof r.chatId === "string" ? r.chatId : "" }));
}

const rowKey = (r: UsageRow) => [r.day, r.provider, r.model, r.host, r.chatId, r.source, r.project ?? ""].join("\u0000");

export function mergeRows(existing: readonly UsageRow[], added: readonly UsageRow[], now: number): UsageRow[] {
  const cut = localDay(now - KEEP_MS);
  const out = existing.filter((r) => r.day >= cut).map((r) => ({ ...r }));
  const index = new Map(out.map((r, i) => [rowKey(r), i]));
  for (const n of added) {
    if (n.day < cut) continue;
    const k = rowKey(n);
    const at = index.get(k);
    if (at === undefined) {
      index.set(k, out.length);
      out.push({ ...n });
      continue;
    }
    const o = out[at];
    o.requests += n.requests;
    o.input += n.input;
    o.output += n.output;
    if (o.cacheRead !== undefined || n.cacheRead !== undefined) o.cacheRead = (o.cacheRead ?? 0) + (n.cacheRead ?? 0);
    if (o.cacheWrite !== undefined || n.cacheWrite !== undefined) o.cacheWrite = (o.cacheWrite ?? 0) + (n.cacheWrite ?? 0);
    if (o.usd === undefined || n.usd === undefined) delete o.usd;
    else o.usd += n.usd;
  }
  return out;
}

export function billingMode(billing: Billing, source: string, host: string): "api" | "subscription" {
  if (!isAgentSource(source)) return "api";
  return billing[source + "|" + host] ?? billing[source + "|*"] ?? "api";
}

export interface Totals {
  requests: number;
  input: number;
  output: number;
  usd: number;
  partialCost: boolean;
  apiEquivalent: boolean;
  subscriptionOnly: boolean;
}

export const emptyTotals = (): Totals => ({ requests: 0, input: 0, output: 0, usd: 0, partialCost: false, apiEquivalent: false, subscriptionOnly: true });

export interface Group extends Totals {
  key: string;
  provider?: string;
  model?: string;
  host?: string;
  source?: UsageSource;
  project?: string;
  day?: string;
}

export interface Aggregation {
  days: string[];
  totals: Totals;
  byModel: Group[];
  byHost: Group[];
  bySource: Group[];
  byProject: Group[];
  byDay: Group[];
}

function add(t: Totals, r: UsageRow, subscription: boolean): void {
  t.requests += r.requests;
  t.input += r.input;
  t.output += r.output;
  if (subscription) return;
  t.subscriptionOnly = false;
  if (isAgentSource(r.source)) t.apiEquivalent = true;
  if (r.usd === undefined) t.partialCost = true;
  else t.usd += r.usd;
}

export function dayList(days: number, now: number): string[] {
  const out: string[] = [];
  const d = new Date(now);
  for (let i = days - 1; i >= 0; i--) out.push(localDay(new Date(d.getFullYear(), d.getMonth(), d.getDate() - i, 12).getTime()));
  return out;
}

const byCost = (a: Totals, b: Totals) => b.usd - a.usd || b.input + b.output - (a.input + a.output);

export function aggregateUsage(rows: readonly UsageRow[], days: number, o: { now: number; billing: Billing; chatId?: string }): Aggregation {
  const list = dayList(days, o.now);
  const first = list[0];
  const totals = emptyTotals();
  const maps = { model: new Map<string, Group>(), host: new Map<string, Group>(), source: new Map<string, Group>(), project: new Map<string, Group>() };
  const byDay = new Map(list.map((d) => [d, { ...emptyTotals(), key: d, day: d } as Group]));
  const group = (m: Map<string, Group>, key: string, fields: Partial<Group>) => {
    let g = m.get(key);
    if (!g) m.set(key, (g = { ...emptyTotals(), key, ...fields }));
    return g;
  };
  for (const r of rows) {
    if (r.day < first) continue;
    if (o.chatId !== undefined && r.chatId !== o.chatId) continue;
    const sub = billingMode(o.billing, r.source, r.host) === "subscription";
    add(totals, r, sub);
    add(group(maps.model, r.provider + "\u0000" + r.model, { provider: r.provider, model: r.model }), r, sub);
    add(group(maps.host, r.host, { host: r.host }), r, sub);
    add(group(maps.source, r.source, { source: r.source }), r, sub);
    if (r.project) add(group(maps.project, r.host + "\u0000" + r.project, { host: r.host, project: r.project }), r, sub);
    const d = byDay.get(r.day);
    if (d) add(d, r, sub);
  }
  const sorted = (m: Map<string, Group>) => [...m.values()].sort(byCost);
  return { days: list, totals, byModel: sorted(maps.model), byHost: sorted(maps.host), bySource: sorted(maps.source), byProject: sorted(maps.project), byDay: list.map((d) => byDay.get(d)!) };
}

export interface BudgetStatus {
  used: number;
  ratio: number;
  level: "ok" | "warn" | "over";
  periodKey: string;
  partial: boolean;
}

export function budgetStatus(b: UsageBudget, rows: readonly UsageRow[], now: number, billing: Billing): BudgetStatus {
  const today = localDay(now);
  const periodKey = b.period === "day" ? today : today.slice(0, 7);
  let used = 0;
  let partial = false;
  for (const r of rows) {
    if (b.period === "day" ? r.day !== today : r.day.slice(0, 7) !== periodKey) continue;
    if (b.scope === "host" && r.host !== b.target) continue;
    if (b.scope === "project" && (r.project !== b.target || (b.host && r.host !== b.host))) continue;
    if (b.unit === "tokens") used += r.input + r.output;
    else if (billingMode(billing, r.source, r.host) !== "subscription") {
      if (r.usd === undefined) partial = true;
      else used += r.usd;
    }
  }
  const ratio = b.limit > 0 ? used / b.limit : 0;
  const level = !(b.limit > 0) ? "ok" : ratio >= 1 ? "over" : ratio >= 0.8 ? "warn" : "ok";
  return { used, ratio, level, periodKey, partial };
}

export interface DueAlert {
  budget: UsageBudget;
  status: BudgetStatus;
}

// The alerts due now and the sent-map after them.
export function dueAlerts(budgets: readonly UsageBudget[], rows: readonly UsageRow[], alerted: Record<string, number>, now: number, billing: Billing): { due: DueAlert[]; alerted: Record<string, number> } {
  const sent: Record<string, number> = {};
  for (const [k, at] of Object.entries(alerted)) if (now - at < ALERT_KEEP_MS) sent[k] = at;
  const due: DueAlert[] = [];
  for (const b of budgets) {
    const status = budgetStatus(b, rows, now, billing);
    if (status.level === "ok") continue;
    const key = (level: string) => [b.id, status.periodKey, level].join("|");
    if (key("over") in sent || (status.level === "warn" && key("warn") in sent)) continue;
    due.push({ budget: b, status });
    sent[key(status.level)] = now;
    if (status.level === "over") sent[key("warn")] = now;
  }
  return { due, alerted: sent };
}

export function projectShortName(folder: string): string {
  if (!folder) return "Unknown project";
  if (folder === "/root" || /^\/(?:home|Users)\/[^/]+\/?$/.test(folder)) return "~";
  const parts = folder.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? folder;
}

export function budgetLabel(b: UsageBudget): string {
  const what = b.scope === "all" ? "All usage" : b.scope === "host" ? b.target : projectShortName(b.target) + (b.host ? " on " + b.host : "");
  return what + (b.period === "day" ? ", daily" : ", monthly");
}

export const budgetAmount = (b: UsageBudget, n: number) => (b.unit === "usd" ? formatUsd(n) : formatTokens(n) + " tokens");

export const alertTitle = (a: DueAlert) => (a.status.level === "over" ? "Budget used up" : `Budget ${Math.floor(a.status.ratio * 100)}% used`);
export const alertBody = (a: DueAlert) => `${budgetLabel(a.budget)}: ${budgetAmount(a.budget, a.status.used)} of ${budgetAmount(a.budget, a.budget.limit)}`;
export const alertTag = (b: UsageBudget) => "quenvel-budget-" + b.id;

export const BLOCK_SETTING = "Block Viruz requests over budget";

export function budgetBlockMessage(state: AgentCostState, rows: readonly UsageRow[], host: string | undefined, now: number): string | undefined {
  if (!state.blockZuziz || state.budgets.length === 0) return undefined;
  for (const b of state.budgets) {
    if (b.scope === "project") continue;
    if (b.scope === "host" && b.target !== (host ?? "")) continue;
    const s = budgetStatus(b, rows, now, state.billing);
    if (s.level !== "over") continue;
    return `Viruz is paused: the budget "${budgetLabel(b)}" is used up (${budgetAmount(b, s.used)} of ${budgetAmount(b, b.limit)}). Raise it, or turn off "${BLOCK_SETTING}" in AI usage > Budgets.`;
  }
  return undefined;
}

export interface AgentUsageToday {
  tokens: number;
  requests: number;
  usd: number;
  partialCost: boolean;
  subscriptionOnly: boolean;
}

export function agentUsageOn(rows: readonly UsageRow[], host: string, project: string | undefined, now: number, billing: Billing): AgentUsageToday {
  const today = localDay(now);
  const out: AgentUsageToday = { tokens: 0, requests: 0, usd: 0, partialCost: false, subscriptionOnly: true };
  for (const r of rows) {
    if (r.day !== today || !isAgentSource(r.source) || r.host !== host || (project !== undefined && r.project !== project)) continue;
    out.tokens += r.input + r.output;
    out.requests += r.requests;
    if (billingMode(billing, r.source, r.host) === "subscription") continue;
    out.subscriptionOnly = false;
    if (r.usd === undefined) out.partialCost = true;
    else out.usd += r.usd;
  }
  return out;
}

// A typed budget limit: "." or "," as decimal mark, an optional "$", "k" or "M"; positive only.
export function parseLimit(text: string): number | null {
  const m = /^\s*\$?\s*(\d+(?:[.,]\d+)?|[.,]\d+)\s*([kKmM]?)\s*$/.exec(text);
  if (!m) return null;
  const n = Number(m[1].replace(",", ".")) * (m[2] === "" ? 1 : m[2].toLowerCase() === "k" ? 1_000 : 1_000_000);
  return n > 0 && Number.isFinite(n) ? n : null;
}

export const PLAN_TIP = "On a subscription plan: tokens only, no per-token cost";
export const API_EQUIVALENT_TIP =
  "API-equivalent cost: what these tokens would cost at the provider list prices. A Claude or ChatGPT plan is not billed per token; mark the agent as on a subscription to show tokens only.";
export const PARTIAL_TIP = "Some models have no known price, so this is a lower bound.";

export function costCell(t: Totals): { text: string; tooltip: string } {
  if (t.subscriptionOnly && t.input + t.output > 0) return { text: "Plan", tooltip: PLAN_TIP };
  const tips = [t.apiEquivalent ? API_EQUIVALENT_TIP : "", t.partialCost ? PARTIAL_TIP : ""].filter(Boolean).join(" ");
  if (t.partialCost && t.usd === 0) return { text: "–", tooltip: tips };
  return { text: (t.apiEquivalent ? "≈" : "") + formatUsd(t.usd) + (t.partialCost ? "+" : ""), tooltip: tips };
}

export function parseCostState(text: string | null): AgentCostState {
  let data: unknown;
  try {
    data = text ? JSON.parse(text) : {};
  } catch {
    data = {};
  }
  const o = isRecord(data) ? data : {};
  const budgets = Array.isArray(o.budgets)
    ? o.budgets.filter(
        (b): b is UsageBudget =>
          isRecord(b) && typeof b.id === "string" && ["all", "host", "project"].includes(b.scope as string) && ["day", "month"].includes(b.period as string) && ["usd", "tokens"].includes(b.unit as string) && finite(b.limit) && b.limit > 0,
      ).map((b) => ({ ...b, target: typeof b.target === "string" ? b.target : "" }))
    : [];
  const billing: Billing = {};
  if (isRecord(o.billing)) for (const [k, v] of Object.entries(o.billing)) if (v === "subscription") billing[k] = v;
  const alerted: Record<string, number> = {};
  if (isRecord(o.alerted)) for (const [k, v] of Object.entries(o.alerted)) if (finite(v)) alerted[k] = v;
  return { budgets, billing, blockZuziz: o.blockZuziz === true, alerted };
}

export const newBudgetId = (now: number, random: () => number = Math.random) => {
  let s = "";
  for (let i = 0; i < 4; i++) s += Math.floor(random() * 36).toString(36);
  return "b-" + now.toString(36) + "-" + s;
};
