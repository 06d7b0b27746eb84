// The active usage limits: reported by Viruz's provider replies and by the terminal watchers,
// counted down every second while any has a reset time, and at the reset a chime, a
// notification and, when asked, a resend or a "continue" typed to the agent.
import { create } from "zustand";
import { useTerminalStore } from "../../terminal/store";
import { addOutputListener, sendInput } from "../../terminal/output/channel";
import { notificationsAllowed, playChime } from "../../terminal/widget/chime";
import { showNotification } from "../../terminal/widget/notify";
import { isServiceOn } from "../../shell/store/services";
import { isServiceEnabled } from "../../shell/model/services";
import { detectUsageLimit } from "../../agents/model/usageLimit";
import {
  LIMIT_TAG,
  aiUsageSettings,
  dueLimits,
  isRepeat,
  limitIdentity,
  newLimitId,
  plainOutput,
  resetBody,
  resetTitle,
  withReport,
  type AiUsageSettings,
  type LimitReport,
  type UsageLimit,
} from "../model/usageLimits";

export const AI_USAGE_SERVICE = "ai-usage";
export const TICK_MS = 1_000;

export interface LimitsState {
  limits: UsageLimit[];
}

export const useUsageLimits = create<LimitsState>(() => ({ limits: [] }));

const get = () => useUsageLimits.getState().limits;
const put = (limits: UsageLimit[]) => useUsageLimits.setState({ limits });

export const currentAiUsageSettings = (): AiUsageSettings => aiUsageSettings(useTerminalStore.getState().settings);

export function setAiUsageSetting(key: keyof AiUsageSettings, on: boolean): void {
  const store = useTerminalStore.getState();
  const g = store.settings.aiUsage;
  const group = typeof g === "object" && g !== null && !Array.isArray(g) ? g : {};
  store.updateSettings({ aiUsage: { ...group, [key]: on } });
}

let retryHook: (() => void) | null = null;

// Viruz registers its resend at start.
export function registerRetryHook(fn: (() => void) | null): void {
  retryHook = fn;
}

let ticker: ReturnType<typeof setInterval> | null = null;

function stopTicker(): void {
  if (ticker !== null) clearInterval(ticker);
  ticker = null;
}

function startTicker(): void {
  if (ticker === null && get().some((l) => l.resetAt !== null)) ticker = setInterval(tick, TICK_MS);
}

async function notifyReset(l: UsageLimit): Promise<void> {
  playChime();
  if (!(await notificationsAllowed())) return;
  try {
    showNotification(resetTitle(l), { body: resetBody(l), tag: LIMIT_TAG });
  } catch (e) {
    console.warn("Could not show the notification", e);
  }
}

function fire(l: UsageLimit): void {
  if (l.notify) void notifyReset(l);
  if (!l.retry) return;
  if (l.source === "zuziz") {
    try {
      retryHook?.();
    } catch (e) {
      console.warn("Could not resend the message", e);
    }
  } else if (l.sessionId) void sendInput(l.sessionId, "continue\r").catch(() => {});
}

export function tick(now = Date.now()): void {
  if (!isServiceOn(AI_USAGE_SERVICE)) {
    clearLimits();
    return;
  }
  const { due, rest } = dueLimits(get(), now);
  if (due.length > 0) put(rest);
  for (const l of due) fire(l);
  if (!get().some((l) => l.resetAt !== null)) stopTicker();
}

// `retryOff`: the report comes from a turn that was itself an automatic resend.
export function reportLimit(report: LimitReport, options: { retryOff?: boolean } = {}, now = Date.now()): void {
  if (!isServiceOn(AI_USAGE_SERVICE)) return;
  const s = currentAiUsageSettings();
  const defaults = { notify: s.notifyOnReset, retry: report.source === "zuziz" && s.autoRetry && !options.retryOff };
  put(withReport(get(), report, defaults, newLimitId(now)));
  startTicker();
}

export function updateLimit(id: string, changes: Partial<Pick<UsageLimit, "notify" | "retry">>): void {
  put(get().map((l) => (l.id === id ? { ...l, ...changes } : l)));
}

export function dismissLimit(id: string): void {
  put(get().filter((l) => l.id !== id));
  if (!get().some((l) => l.resetAt !== null)) stopTicker();
}

export function clearLimits(): void {
  stopTicker();
  if (get().length > 0) put([]);
}

export const limitFor = (limits: readonly UsageLimit[], source: "zuziz" | "terminal", sessionId?: string) =>
  limits.find((l) => limitIdentity(l) === limitIdentity({ source, sessionId }));

let watchingService = false;

// Switching the service off drops every record at once.
export function followUsageService(): void {
  if (watchingService) return;
  watchingService = true;
  useTerminalStore.subscribe((s, prev) => {
    if (s.settings === prev.settings) return;
    if (!isServiceEnabled(s.settings, AI_USAGE_SERVICE)) clearLimits();
  });
}

export const WATCH_BUFFER = 4_000;
export const WATCH_QUIET_MS = 400;

// One watcher per terminal pane: the last output, read for an agent's limit notice once the
// output has paused.
export function watchTerminalLimits(sessionId: string): () => void {
  let buffer = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: { key: string; at: number } | null = null;
  const check = () => {
    timer = null;
    const text = buffer;
    buffer = "";
    const now = Date.now();
    const found = detectUsageLimit(plainOutput(text), now);
    if (!found) return;
    const key = found.agent + "|" + found.message;
    if (isRepeat(last, key, now)) return;
    last = { key, at: now };
    reportLimit({ source: "terminal", sessionId, label: found.agent, resetAt: found.resetAt, message: found.message }, {}, now);
  };
  const off = addOutputListener(sessionId, (chunk) => {
    buffer = (buffer + chunk).slice(-WATCH_BUFFER);
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(check, WATCH_QUIET_MS);
  });
  return () => {
    off();
    if (timer !== null) clearTimeout(timer);
  };
}
