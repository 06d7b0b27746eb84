// Agent alerts in the running page: the targets' vault entries, sending through the core (or a
// plain fetch outside the desktop app), each target's last result, and the watcher that turns
// record changes into outside alerts, the chime and desktop notifications.
import { create } from "zustand";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { useTerminalStore } from "../../../terminal/store";
import { playChime } from "../../../terminal/widget/chime";
import { bringWindowForward, showNotification } from "../../../terminal/widget/notify";
import { getApiKey, isLocked, setApiKey } from "../../../vault/store/vault";
import { makeRedactor } from "../../../copilot/store/guard";
import { isServiceOn } from "../../../shell/store/services";
import { bringAgentToFront, onAgentEngineSwitched } from "../../store/hub";
import { useAgentStore } from "../../store/records";
import type { AgentRecord } from "../../model/records";
import {
  AlertLimiter,
  KIND_LABELS,
  NO_EVENTS_MESSAGE,
  TEST_ALERT,
  VAULT_PREFIX,
  buildRequest,
  desktopBody,
  desktopTag,
  desktopTitle,
  eventKey,
  newTargetId,
  parseSecret,
  pauseSeconds,
  readAgentHub,
  recordAlert,
  secretJson,
  slowDownMessage,
  statusMessage,
  urlHint,
  validateSecret,
  watchChange,
  type AgentHubSettings,
  type Alert,
  type AlertEvent,
  type AlertKind,
  type AlertRequest,
  type AlertSecret,
  type AlertTarget,
} from "../model/alerts";

const AGENT_HUB = "agent-hub";
const FETCH_TIMEOUT_MS = 10_000;

export interface AlertResult {
  at: number;
  ok: boolean;
  message: string;
}

export const useAlertResults = create<{ results: Record<string, AlertResult> }>(() => ({ results: {} }));

function recordResult(id: string, ok: boolean, message: string): void {
  useAlertResults.setState((s) => ({ results: { ...s.results, [id]: { at: Date.now(), ok, message } } }));
}

export function agentHubSettings(): AgentHubSettings {
  const s = useTerminalStore.getState().settings;
  return readAgentHub(s.agentHub, s.soundEnabled !== false);
}

// Merges into the stored group, keeping keys other parts of the hub own.
export function updateAgentHub(patch: Record<string, unknown>): void {
  const st = useTerminalStore.getState();
  const raw = st.settings.agentHub;
  const group = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  st.updateSettings({ agentHub: { ...group, ...patch } });
}

export const vaultName = (id: string) => VAULT_PREFIX + id;

export function readSecret(id: string): AlertSecret | null {
  return parseSecret(getApiKey(vaultName(id)));
}

export interface TargetDraft {
  kind: AlertKind;
  name: string;
  events: AlertEvent[];
  url: string;
  token: string;
}

// The editor's check for Test and Save: the URL and token, then the events.
export function checkDraft(d: TargetDraft): string | null {
  return validateSecret(d.kind, { url: d.url, token: d.token }) ?? (d.events.length ? null : NO_EVENTS_MESSAGE);
}

// Writes the vault entry first, so a target in the list always has its secret.
export async function saveTarget(d: TargetDraft, existing?: AlertTarget): Promise<AlertTarget> {
  const problem = checkDraft(d);
  if (problem) throw new Error(problem);
  const id = existing?.id ?? newTargetId(typeof crypto !== "undefined" && crypto.randomUUID ? () => crypto.randomUUID() : undefined);
  await setApiKey(vaultName(id), secretJson({ url: d.url, token: d.token }));
  const target: AlertTarget = {
    id,
    kind: existing?.kind ?? d.kind,
    name: d.name.trim() || KIND_LABELS[existing?.kind ?? d.kind],
    events: d.events,
    enabled: existing ? existing.enabled : true,
    hint: urlHint(d.url),
  };
  const targets = agentHubSettings().alertTargets;
  updateAgentHub({ alertTargets: existing ? targets.map((t) => (t.id === id ? target : t)) : [...targets, target] });
  return target;
}

export async function deleteTarget(id: string): Promise<void> {
  await setApiKey(vaultName(id), null);
  updateAgentHub({ alertTargets: agentHubSettings().alertTargets.filter((t) => t.id !== id) });
  useAlertResults.setState((s) => {
    const { [id]: _gone, ...rest } = s.results;
    return { results: rest };
  });
}

export function setTargetEnabled(id: string, enabled: boolean): void {
  updateAgentHub({ alertTargets: agentHubSettings().alertTargets.map((t) => (t.id === id ? { ...t, enabled } : t)) });
}

interface AlertResponse {
  status: number;
  retryAfter: number | null;
}

async function fetchPost(req: AlertRequest): Promise<AlertResponse> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), FETCH_TIMEOUT_MS);
  try {
    const r = await fetch(req.url, { method: "POST", headers: req.headers, body: req.body, redirect: "error", signal: ctl.signal });
    const n = Number(r.headers.get("Retry-After"));
    return { status: r.status, retryAfter: n > 0 ? n : null };
  } finally {
    clearTimeout(timer);
  }
}

function post(req: AlertRequest): Promise<AlertResponse> {
  return isDesktop() ? invokeCommand<AlertResponse>("agent_alert_post", { ...req }) : fetchPost(req);
}

export const limiter = new AlertLimiter();

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "object" && e && "message" in e ? String((e as { message: unknown }).message) : String(e);
}

export async function sendAlert(target: AlertTarget, alert: Alert, override?: AlertSecret): Promise<void> {
  const secret = override ?? readSecret(target.id);
  if (!secret) throw new Error(isLocked() ? "Unlock the vault to send alerts" : "No URL saved for this target");
  const req = buildRequest(target.kind, secret, alert, makeRedactor());
  let answer: AlertResponse;
  try {
    answer = await post(req);
  } catch (e) {
    throw new Error(errorText(e));
  }
  if (answer.status === 429 || answer.status === 503) {
    const seconds = pauseSeconds(answer.retryAfter);
    limiter.pause(target.id, Date.now() + seconds * 1000);
    throw new Error(slowDownMessage(answer.status, seconds));
  }
  if (answer.status < 200 || answer.status > 299) throw new Error(statusMessage(answer.status));
}

export async function testTarget(target: AlertTarget, override?: AlertSecret): Promise<void> {
  try {
    await sendAlert(target, TEST_ALERT, override);
    recordResult(target.id, true, "Test sent");
  } catch (e) {
    recordResult(target.id, false, errorText(e));
    throw e;
  }
}

// The outside alerts for one record change, sent without waiting, each through the limits.
export function alertOnChange(record: AgentRecord, newPrompt: boolean, now = Date.now()): void {
  const alert = recordAlert(record);
  const event = watchEvent(record);
  if (!event) return;
  const key = eventKey(record.sessionId, event, newPrompt ? record.prompt?.id : undefined);
  for (const t of agentHubSettings().alertTargets) {
    if (!t.enabled || !t.events.includes(event)) continue;
    if (!limiter.allow(t.id, key, now)) continue;
    sendAlert(t, alert).then(
      () => recordResult(t.id, true, "Sent"),
      (e: unknown) => recordResult(t.id, false, errorText(e)),
    );
  }
}

function watchEvent(record: AgentRecord): AlertEvent | null {
  return watchChange(undefined, record, { looking: false, settings: { alertStatuses: [], quietWhenFocused: false }, lastDesktopAt: undefined, now: 0 }).event;
}

// Whether the user sees that agent now: the window focused and shown, and its session the
// active one of the active workspace.
export function isLookingAt(sessionId: string): boolean {
  if (typeof document === "undefined" || document.visibilityState !== "visible" || !document.hasFocus()) return false;
  const st = useTerminalStore.getState();
  if (st.activeSessionId !== sessionId) return false;
  return !!st.workspaces.find((w) => w.id === st.activeWorkspaceId)?.sessionIds.includes(sessionId);
}

function notificationsPermitted(): boolean {
  return typeof Notification !== "undefined" && Notification.permission === "granted";
}

export function desktopAlert(record: AgentRecord, settings: AgentHubSettings): void {
  if (settings.sound) playChime();
  if (!settings.notify || !notificationsPermitted()) return;
  try {
    // The window comes back once the agent's terminal holds the keyboard: a key typed as soon as
    // it shows must answer the agent, not the terminal that had the focus before.
    showNotification(desktopTitle(record), { body: desktopBody(record), tag: desktopTag(record.sessionId), silent: true }, () =>
      bringAgentToFront(record.sessionId, undefined, bringWindowForward),
    );
  } catch (e) {
    console.warn("Could not show the agent notification", e);
  }
}

const lastDesktop = new Map<string, number>();
let unwatch: (() => void) | null = null;

function onRecords(next: Record<string, AgentRecord>, prev: Record<string, AgentRecord>): void {
  if (!isServiceOn(AGENT_HUB)) return;
  const settings = agentHubSettings();
  const now = Date.now();
  for (const r of Object.values(next)) {
    const before = prev[r.sessionId];
    if (before === r) continue;
    const res = watchChange(before, r, { looking: isLookingAt(r.sessionId), settings, lastDesktopAt: lastDesktop.get(r.sessionId), now });
    if (res.event) alertOnChange(r, res.newPrompt, now);
    if (res.desktop) {
      lastDesktop.set(r.sessionId, now);
      desktopAlert(r, settings);
    }
  }
}

// Follows the records while the hub is on; going off drops every pause and limit.
export function startAlertWatcher(): void {
  if (unwatch) return;
  unwatch = useAgentStore.subscribe((s, prev) => {
    if (s.records !== prev.records) onRecords(s.records, prev.records);
  });
}

export function stopAlertWatcher(): void {
  unwatch?.();
  unwatch = null;
  limiter.clear();
  lastDesktop.clear();
}

let installed = false;

// Call once after the hub is installed: the watcher runs exactly while the engine does.
export function installAgentAlerts(): void {
  if (installed) return;
  installed = true;
  onAgentEngineSwitched((on) => (on ? startAlertWatcher() : stopAlertWatcher()));
  if (isServiceOn(AGENT_HUB)) startAlertWatcher();
}
