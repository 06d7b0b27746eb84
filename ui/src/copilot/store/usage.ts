// Usage rows and budgets on this device: every AI request's tokens and cost, the budgets with
// their alerts, and the check that pauses Viruz over budget. Kept in local storage only.
import { create } from "zustand";
import { isServiceOn } from "../../shell/store/services";
import { notificationsAllowed } from "../../terminal/widget/chime";
import { bringWindowForward, showNotification } from "../../terminal/widget/notify";
import { usageCost, type TokenUsage } from "../model/limits";
import {
  COST_KEY,
  USAGE_KEY,
  agentUsageOn,
  alertBody,
  alertTag,
  alertTitle,
  budgetBlockMessage,
  dueAlerts,
  localDay,
  mergeRows,
  parseCostState,
  parseRows,
  type AgentCostState,
  type AgentUsageToday,
  type UsageRow,
  type UsageSource,
} from "../model/usage";
import { modelPrice } from "./catalogue";
import { AI_USAGE_SERVICE } from "./usageLimits";

export const ALERT_DELAY_MS = 1_500;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // The state in memory still changes.
  }
}

export type UsageTab = "usage" | "budgets";

export interface UsageState {
  rows: UsageRow[];
  cost: AgentCostState;
  dialog: UsageTab | null;
}

export const useUsage = create<UsageState>(() => ({ rows: parseRows(read(USAGE_KEY)), cost: parseCostState(read(COST_KEY)), dialog: null }));

export const openUsageDialog = (tab: UsageTab = "usage") => useUsage.setState({ dialog: tab });
export const closeUsageDialog = () => useUsage.setState({ dialog: null });

export function addUsageRows(rows: readonly UsageRow[], now = Date.now()): void {
  const merged = mergeRows(useUsage.getState().rows, rows, now);
  write(USAGE_KEY, merged);
  useUsage.setState({ rows: merged });
  scheduleBudgetCheck();
}

export function clearUsage(): void {
  write(USAGE_KEY, []);
  useUsage.setState({ rows: [] });
}

export interface UsageContext {
  source: Extract<UsageSource, "zuziz" | "smart-input" | "other">;
  host?: string;
  chatId?: string;
}

export function recordUsage(provider: string, model: string, usage: TokenUsage, context: UsageContext, now = Date.now()): void {
  if (!isServiceOn(AI_USAGE_SERVICE)) return;
  if (!Number.isFinite(usage.input) || !Number.isFinite(usage.output)) return;
  const read = usage.cacheRead ?? 0;
  const written = usage.cacheWrite ?? 0;
  const row: UsageRow = {
    day: localDay(now),
    provider,
    model,
    host: context.host ?? "",
    chatId: context.chatId ?? "",
    source: context.source,
    requests: 1,
    input: usage.input + read + written,
    output: usage.output,
  };
  if (usage.cacheRead !== undefined) row.cacheRead = read;
  if (usage.cacheWrite !== undefined) row.cacheWrite = written;
  const usd = usageCost(provider, modelPrice(provider, model), usage);
  if (usd !== undefined) row.usd = usd;
  addUsageRows([row], now);
}

export function updateCostState(patch: Partial<AgentCostState>): void {
  const cost = { ...useUsage.getState().cost, ...patch };
  write(COST_KEY, cost);
  useUsage.setState({ cost });
}

export function zuzizBudgetBlock(host: string | undefined, now = Date.now()): string | undefined {
  if (!isServiceOn(AI_USAGE_SERVICE)) return undefined;
  const { cost, rows } = useUsage.getState();
  return budgetBlockMessage(cost, rows, host, now);
}

export function agentUsageToday(host: string, project?: string, now = Date.now()): AgentUsageToday {
  const { cost, rows } = useUsage.getState();
  return agentUsageOn(rows, host, project, now, cost.billing);
}

let alertTimer: ReturnType<typeof setTimeout> | null = null;

export function scheduleBudgetCheck(): void {
  if (alertTimer !== null) clearTimeout(alertTimer);
  alertTimer = setTimeout(() => {
    alertTimer = null;
    void checkBudgetAlerts();
  }, ALERT_DELAY_MS);
}

export async function checkBudgetAlerts(now = Date.now()): Promise<void> {
  if (!isServiceOn(AI_USAGE_SERVICE)) return;
  const { cost, rows } = useUsage.getState();
  const { due, alerted } = dueAlerts(cost.budgets, rows, cost.alerted, now, cost.billing);
  if (due.length === 0 && Object.keys(alerted).length === Object.keys(cost.alerted).length) return;
  updateCostState({ alerted });
  if (due.length === 0 || !(await notificationsAllowed())) return;
  for (const a of due) {
    try {
      showNotification(alertTitle(a), { body: alertBody(a), tag: alertTag(a.budget), silent: false }, () => {
        bringWindowForward();
        openUsageDialog("budgets");
      });
    } catch (e) {
      console.warn("Could not show the notification", e);
    }
  }
}
