// Provider and agent usage limits: one record per source and session, the countdown text and
// the banner's words.
export type LimitSource = "zuziz" | "terminal";

export interface UsageLimit {
  id: string;
  source: LimitSource;
  sessionId?: string;
  label: string;
  resetAt: number | null;
  message: string;
  notify: boolean;
  retry: boolean;
}

export type LimitReport = Omit<UsageLimit, "id" | "notify" | "retry">;

export const limitIdentity = (l: { source: LimitSource; sessionId?: string }) => (l.source === "zuziz" ? "zuziz:" : "terminal:" + (l.sessionId ?? ""));

const base36Tail = (random: () => number) => {
  let s = "";
  for (let i = 0; i < 4; i++) s += Math.floor(random() * 36).toString(36);
  return s;
};

export const newLimitId = (now: number, random: () => number = Math.random) => "limit-" + now + "-" + base36Tail(random);

// A report replaces the record of its identity, keeping the user's choices and its id.
export function withReport(limits: readonly UsageLimit[], report: LimitReport, defaults: { notify: boolean; retry: boolean }, id: string): UsageLimit[] {
  const key = limitIdentity(report);
  const old = limits.find((l) => limitIdentity(l) === key);
  const record: UsageLimit = old ? { ...report, id: old.id, notify: old.notify, retry: old.retry } : { ...report, id, ...defaults };
  return old ? limits.map((l) => (l === old ? record : l)) : [...limits, record];
}

export function dueLimits(limits: readonly UsageLimit[], now: number): { due: UsageLimit[]; rest: UsageLimit[] } {
  const due: UsageLimit[] = [];
  const rest: UsageLimit[] = [];
  for (const l of limits) (l.resetAt !== null && l.resetAt <= now ? due : rest).push(l);
  return { due, rest };
}

const pad = (n: number) => String(n).padStart(2, "0");

export function formatCountdown(ms: number): string {
  // Rounded up, so the countdown reads 0:00 only when the reset has come.
  const total = Math.max(0, Math.ceil(ms / 1000));
  const d = Math.floor(total / 86_400);
  const h = Math.floor((total % 86_400) / 3_600);
  const m = Math.floor((total % 3_600) / 60);
  const s = total % 60;
  if (d > 0) return `${d}d ${h}h`;
  if (total >= 3_600) return `${h}:${pad(m)}:${pad(s)}`;
  return `${m}:${pad(s)}`;
}

export function limitTitle(l: UsageLimit, now: number): string {
  return l.label + " limit" + (l.resetAt === null ? " reached" : " · resets in " + formatCountdown(l.resetAt - now));
}

const onOff = (on: boolean) => (on ? " (on)" : " (off)");
export const notifyToggleText = (l: UsageLimit) => "Notify when it resets" + onOff(l.notify);
export const retryToggleText = (l: UsageLimit) => (l.source === "zuziz" ? "Resend when it resets" : 'Type "continue" when it resets') + onOff(l.retry);

export const resetTitle = (l: UsageLimit) => l.label + " limit has reset";
export const resetBody = (l: UsageLimit) => (l.source === "zuziz" ? "Viruz can send again" : "The agent can continue");
export const LIMIT_TAG = "quenvel-usage-limit";

// The terminal watcher's repeat rule: the same agent and message within ten minutes is one limit.
export const REPEAT_WINDOW_MS = 600_000;
export function isRepeat(last: { key: string; at: number } | null, key: string, now: number): boolean {
  return last !== null && last.key === key && now - last.at < REPEAT_WINDOW_MS;
}

export interface AiUsageSettings {
  watchTerminals: boolean;
  notifyOnReset: boolean;
  autoRetry: boolean;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function aiUsageSettings(settings: Record<string, unknown>): AiUsageSettings {
  const g = isRecord(settings.aiUsage) ? settings.aiUsage : {};
  return { watchTerminals: g.watchTerminals !== false, notifyOnReset: g.notifyOnReset !== false, autoRetry: g.autoRetry === true };
}

// Escape sequences and carriage returns stand between the words of a drawn line.
export function plainOutput(text: string): string {
  return text.replace(/\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]/g, "").replace(/\r(?!\n)/g, "\n");
}
