// Agent alerts: the targets outside the app (ntfy, webhooks, Slack, Discord), their checks, the
// texts and bodies they are sent, the pauses and rate limits, and which record changes alert.
import { ALERTABLE, ATTENTION, STATUS_INFO, type AgentRecord, type AgentStatus } from "../../model/records";

export type AlertKind = "ntfy" | "webhook" | "slack" | "discord";
export type AlertEvent = "needs-you" | "done" | "error";

export interface AlertTarget {
  id: string;
  kind: AlertKind;
  name: string;
  events: AlertEvent[];
  enabled: boolean;
  hint: string;
}

export interface AlertSecret {
  url: string;
  token?: string;
}

export interface Alert {
  agentName: string;
  hostLabel: string;
  status: AgentStatus | string;
  text?: string;
  test?: boolean;
}

export interface AlertRequest {
  url: string;
  headers: [string, string][];
  body: string;
}

export const ALERT_KINDS: readonly AlertKind[] = ["ntfy", "webhook", "slack", "discord"];
export const KIND_LABELS: Record<AlertKind, string> = { ntfy: "ntfy", webhook: "Webhook (JSON)", slack: "Slack", discord: "Discord" };
export const ALERT_EVENTS: readonly AlertEvent[] = ["needs-you", "done", "error"];
export const EVENT_LABELS: Record<AlertEvent, string> = { "needs-you": "Needs you", done: "Done", error: "Error or usage limit" };
export const DEFAULT_EVENTS: readonly AlertEvent[] = ["needs-you", "error"];

export const VAULT_PREFIX = "agent-alert:";
export const SLACK_HOST = "hooks.slack.com";
export const DISCORD_HOSTS: readonly string[] = [
  "discord.com",
  "ptb.discord.com",
  "canary.discord.com",
  "discordapp.com",
  "ptb.discordapp.com",
  "canary.discordapp.com",
];
export const EXAMPLE_URLS: Record<AlertKind, string> = {
  ntfy: "https://ntfy.sh/my-long-random-topic",
  webhook: "https://example.com/agent-alerts",
  slack: "https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX",
  discord: "https://discord.com/api/webhooks/123456789012345678/abcDEF",
};

export const TEST_ALERT: Alert = { agentName: "Quenvel", hostLabel: "", status: "done", test: true };

export const EVENT_WINDOW_MS = 60_000;
export const TARGET_WINDOW_MS = 600_000;
export const TARGET_WINDOW_MAX = 10;
export const DESKTOP_GAP_MS = 8_000;
const PAUSE_DEFAULT_S = 60;
const PAUSE_MIN_S = 10;
const PAUSE_MAX_S = 600;

export const URL_MESSAGE = "Enter a full URL starting with https://";
export const TOKEN_MESSAGE = "The token contains characters that are not allowed";
export const NO_EVENTS_MESSAGE = "Choose at least one event";

export function isAlertKind(v: unknown): v is AlertKind {
  return typeof v === "string" && (ALERT_KINDS as readonly string[]).includes(v);
}

// Status to the event outside alerts are sent for; other statuses send none.
export function alertEventOf(status: string): AlertEvent | null {
  if (status === "needs-approval" || status === "needs-input") return "needs-you";
  if (status === "done") return "done";
  if (status === "error" || status === "rate-limited") return "error";
  return null;
}

// --- Settings ------------------------------------------------------------------------------

export interface AgentHubSettings {
  alertStatuses: AgentStatus[];
  notify: boolean;
  sound: boolean;
  quietWhenFocused: boolean;
  focusViewByDefault: boolean;
  saveTranscripts: boolean;
  alertTargets: AlertTarget[];
}

function readTarget(v: unknown): AlertTarget | null {
  if (!v || typeof v !== "object") return null;
  const t = v as Record<string, unknown>;
  if (typeof t.id !== "string" || !t.id || !isAlertKind(t.kind)) return null;
  const events = Array.isArray(t.events) ? ALERT_EVENTS.filter((e) => (t.events as unknown[]).includes(e)) : [...DEFAULT_EVENTS];
  return {
    id: t.id,
    kind: t.kind,
    name: typeof t.name === "string" && t.name.trim() ? t.name : KIND_LABELS[t.kind],
    events,
    enabled: t.enabled !== false,
    hint: typeof t.hint === "string" ? t.hint : "",
  };
}

// The stored group with every default applied; `globalSound` is the app's sound setting.
export function readAgentHub(raw: unknown, globalSound: boolean): AgentHubSettings {
  const g = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const statuses = Array.isArray(g.alertStatuses)
    ? ALERTABLE.filter((s) => (g.alertStatuses as unknown[]).includes(s))
    : ALERTABLE.filter((s) => ATTENTION.has(s));
  const targets = Array.isArray(g.alertTargets) ? g.alertTargets.map(readTarget).filter((t): t is AlertTarget => t !== null) : [];
  return {
    alertStatuses: statuses,
    notify: g.notify !== false,
    sound: typeof g.sound === "boolean" ? g.sound : globalSound,
    quietWhenFocused: g.quietWhenFocused !== false,
    focusViewByDefault: g.focusViewByDefault === true,
    saveTranscripts: g.saveTranscripts !== false,
    alertTargets: targets,
  };
}

// Chips keep a fixed order whatever order they were clicked in.
export function toggleInOrder<T>(order: readonly T[], chosen: readonly T[], item: T): T[] {
  const on = chosen.includes(item);
  return order.filter((x) => (x === item ? !on : chosen.includes(x)));
}

// --- Targets and their secrets -------------------------------------------------------------

export function newTargetId(uuid?: () => string, random: () => number = Math.random): string {
  if (uuid) return uuid().slice(0, 8);
  let id = "";
  for (let i = 0; i < 8; i++) id += Math.floor(random() * 36).toString(36);
  return id;
}

// The vault value: JSON with a non-empty url; anything else reads as no secret.
export function parseSecret(raw: string | undefined | null): AlertSecret | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    if (!v || typeof v !== "object") return null;
    const { url, token } = v as Record<string, unknown>;
    if (typeof url !== "string" || !url) return null;
    return typeof token === "string" && token ? { url, token } : { url };
  } catch {
    return null;
  }
}

export function secretJson(secret: AlertSecret): string {
  const url = secret.url.trim();
  const token = secret.token?.trim();
  return JSON.stringify(token ? { url, token } : { url });
}

export function urlHint(url: string): string {
  try {
    return new URL(url.trim()).host;
  } catch {
    return "";
  }
}

const TOKEN_RE = /^[A-Za-z0-9._~+/=:-]{1,512}$/;
const NTFY_TOPIC_RE = /^[A-Za-z0-9_-]{1,64}$/;
const DISCORD_PATH_RE = /^\/api\/webhooks\/\d+\/[^/]+\/?$/;

function pathSegments(u: URL): string[] {
  return u.pathname.split("/").filter((s) => s !== "");
}

// The first problem with a target's URL and token, or null.
export function validateSecret(kind: AlertKind, secret: AlertSecret): string | null {
  const raw = secret.url.trim();
  let u: URL;
  try {
    if (raw.length > 2048 || /\s/.test(raw)) return URL_MESSAGE;
    u = new URL(raw);
  } catch {
    return URL_MESSAGE;
  }
  if (u.protocol !== "https:" && u.protocol !== "http:") return URL_MESSAGE;
  const token = secret.token?.trim();
  if (token && !TOKEN_RE.test(token)) return TOKEN_MESSAGE;
  const host = u.hostname.toLowerCase();
  switch (kind) {
    case "slack":
      if (u.protocol !== "https:" || host !== SLACK_HOST || !/^\/(services|workflows|triggers)\//.test(u.pathname))
        return "Use a Slack incoming webhook URL (" + EXAMPLE_URLS.slack + ")";
      return null;
    case "discord":
      if (u.protocol !== "https:" || !DISCORD_HOSTS.includes(host) || !DISCORD_PATH_RE.test(u.pathname))
        return "Use a Discord webhook URL (" + EXAMPLE_URLS.discord + ")";
      return null;
    case "ntfy": {
      const segs = pathSegments(u);
      if (!segs.length || !NTFY_TOPIC_RE.test(segs[segs.length - 1])) return "Use the topic URL, e.g. " + EXAMPLE_URLS.ntfy;
      return null;
    }
    default:
      return null;
  }
}

// --- Texts ---------------------------------------------------------------------------------

const CONTROL_RE = /[\u0000-\u001f\u007f-\u009f]/g;

// Control characters become spaces, whitespace runs one space; a longer text ends in "…".
export function clip(text: string, n: number): string {
  const flat = text.replace(CONTROL_RE, " ").replace(/\s+/g, " ").trim();
  const chars = Array.from(flat);
  if (chars.length <= n) return flat;
  return chars.slice(0, n - 1).join("").trimEnd() + "…";
}

function sentence(agent: string, status: string): string {
  switch (status) {
    case "needs-approval":
      return agent + " needs your approval";
    case "needs-input":
      return agent + " has a question";
    case "done":
      return agent + " finished";
    case "error":
      return agent + " stopped with an error";
    case "rate-limited":
      return agent + " hit a usage limit";
    default:
      return agent + ": " + status;
  }
}

export interface AlertText {
  title: string;
  detail: string;
  host: string;
}

export function alertText(alert: Alert, redact: (text: string) => string): AlertText {
  if (alert.test) return { title: "Test alert from Quenvel", detail: "Agent alerts will arrive here.", host: "" };
  const host = clip(redact(alert.hostLabel ?? ""), 60);
  const title = clip(sentence(alert.agentName || "Agent", alert.status) + (host ? " on " + host : ""), 120);
  const detail = alert.text ? clip(redact(alert.text), 160) : "";
  return { title, detail, host };
}

const slackEscape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const discordEscape = (s: string) => s.replace(/[\\*_~`|>#[\]()-]/g, "\\$&").replace(/@/g, "@\u200b");

// The request for one alert to one target; throws the validation message.
export function buildRequest(kind: AlertKind, secret: AlertSecret, alert: Alert, redact: (text: string) => string, now = Date.now()): AlertRequest {
  const problem = validateSecret(kind, secret);
  if (problem) throw new Error(problem);
  const url = secret.url.trim();
  const token = secret.token?.trim();
  const { title, detail, host } = alertText(alert, redact);
  const event = alertEventOf(alert.status);
  const headers: [string, string][] = [["Content-Type", "application/json"]];
  if (token && (kind === "ntfy" || kind === "webhook")) headers.push(["Authorization", "Bearer " + token]);
  switch (kind) {
    case "ntfy": {
      const u = new URL(url);
      const segs = pathSegments(u);
      const topic = segs.pop() as string;
      u.pathname = segs.length ? "/" + segs.join("/") + "/" : "/";
      u.search = "";
      u.hash = "";
      const priority = !alert.test && (event === "needs-you" || event === "error") ? 4 : 3;
      const tags = event === "error" ? ["warning"] : event === "done" ? ["white_check_mark"] : ["robot"];
      return { url: u.toString(), headers, body: JSON.stringify({ topic, title, message: detail || title, priority, tags }) };
    }
    case "slack":
      return { url, headers, body: JSON.stringify({ text: "*" + slackEscape(title) + "*" + (detail ? "\n" + slackEscape(detail) : "") }) };
    case "discord":
      return {
        url,
        headers,
        body: JSON.stringify({
          content: "**" + discordEscape(title) + "**" + (detail ? "\n" + discordEscape(detail) : ""),
          allowed_mentions: { parse: [] },
        }),
      };
    default:
      return {
        url,
        headers,
        body: JSON.stringify({
          source: "quenvel",
          event: alert.test ? "test" : event,
          status: alert.status,
          agent: clip(alert.agentName ?? "", 60),
          host,
          title,
          text: detail,
          at: new Date(now).toISOString(),
        }),
      };
  }
}

// --- Answers, pauses and rate limits -------------------------------------------------------

export function pauseSeconds(retryAfter: number | null | undefined): number {
  const s = typeof retryAfter === "number" && Number.isFinite(retryAfter) ? retryAfter : PAUSE_DEFAULT_S;
  return Math.min(PAUSE_MAX_S, Math.max(PAUSE_MIN_S, s));
}

export function slowDownMessage(status: number, seconds: number): string {
  return "The service asked to slow down (HTTP " + status + "); paused for " + seconds + " s";
}

export function statusMessage(status: number): string {
  return "The service answered HTTP " + status;
}

export function eventKey(sessionId: string, event: AlertEvent, promptId?: string): string {
  return sessionId + ":" + event + (promptId ? ":" + promptId : "");
}

// In memory, per target: a pause, the last send of each event key and the sends of the window.
export class AlertLimiter {
  private paused = new Map<string, number>();
  private lastByKey = new Map<string, number>();
  private sent = new Map<string, number[]>();

  // Checks and records one send at once, so parallel sends cannot both pass.
  allow(targetId: string, key: string, now: number): boolean {
    if ((this.paused.get(targetId) ?? 0) > now) return false;
    const k = targetId + "\u0000" + key;
    const last = this.lastByKey.get(k);
    if (last !== undefined && now - last < EVENT_WINDOW_MS) return false;
    const recent = (this.sent.get(targetId) ?? []).filter((t) => now - t < TARGET_WINDOW_MS);
    if (recent.length >= TARGET_WINDOW_MAX) {
      this.sent.set(targetId, recent);
      return false;
    }
    recent.push(now);
    this.sent.set(targetId, recent);
    this.lastByKey.set(k, now);
    return true;
  }

  isPaused(targetId: string, now: number): boolean {
    return (this.paused.get(targetId) ?? 0) > now;
  }

  pause(targetId: string, until: number): void {
    this.paused.set(targetId, until);
  }

  clear(): void {
    this.paused.clear();
    this.lastByKey.clear();
    this.sent.clear();
  }
}

// --- Watching records ----------------------------------------------------------------------

export interface WatchContext {
  looking: boolean;
  settings: Pick<AgentHubSettings, "alertStatuses" | "quietWhenFocused">;
  lastDesktopAt: number | undefined;
  now: number;
}

export interface WatchResult {
  event: AlertEvent | null;
  desktop: boolean;
  newPrompt: boolean;
}

const NOTHING: WatchResult = { event: null, desktop: false, newPrompt: false };

// What one record change raises: the outside event (or none) and whether a desktop alert.
export function watchChange(prev: AgentRecord | undefined, next: AgentRecord, ctx: WatchContext): WatchResult {
  const newPrompt = !!next.prompt && next.prompt.id !== prev?.prompt?.id;
  const statusChanged = prev?.status !== next.status;
  if (!statusChanged && !newPrompt) return NOTHING;
  if (prev?.status === "starting" && next.status === "exited") return NOTHING;
  if (ctx.settings.quietWhenFocused !== false && ctx.looking) return NOTHING;
  const desktop =
    ctx.settings.alertStatuses.includes(next.status) &&
    (newPrompt || ctx.lastDesktopAt === undefined || ctx.now - ctx.lastDesktopAt >= DESKTOP_GAP_MS);
  return { event: alertEventOf(next.status), desktop, newPrompt };
}

// The text an outside alert carries: the question for needs-you, else the record's title.
export function recordAlert(record: AgentRecord): Alert {
  const event = alertEventOf(record.status);
  const text = event === "needs-you" && record.prompt ? record.prompt.text : record.title;
  return { agentName: record.name, hostLabel: record.hostLabel, status: record.status, text };
}

export function desktopTitle(record: AgentRecord): string {
  const n = record.name;
  switch (record.status) {
    case "needs-approval":
      return n + " needs your approval";
    case "needs-input":
      return n + " has a question";
    case "error":
      return n + " stopped with an error";
    case "rate-limited":
      return n + " hit a usage limit";
    case "done":
      return n + " finished";
    case "exited":
      return n + " exited";
    default:
      return n + ": " + (STATUS_INFO[record.status]?.label ?? record.status);
  }
}

export function desktopBody(record: AgentRecord): string {
  return [record.prompt?.text || record.activity || record.title, record.hostLabel].filter((s) => !!s).join(" · ");
}

export const desktopTag = (sessionId: string) => "quenvel-agent-" + sessionId;

// " · Sent at 14:05" after a try; the time as the user's clock shows it.
export function resultLine(result: { at: number; message: string } | undefined): string {
  if (!result) return "";
  const d = new Date(result.at);
  const hhmm = String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
  return " · " + result.message + " at " + hhmm;
}
