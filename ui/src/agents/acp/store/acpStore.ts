// Structured agents in the running page: each one a process of the core spoken to through an
// agent-protocol client, kept in three maps (agents, adapter scans per session, the view per
// session), and mirrored into the agent hub's records while the hub is on.
import { create } from "zustand";
import { invokeCommand, isDesktop, listenEvent } from "../../../bridge/bridge";
import { sessionEvents } from "../../../bridge/sessionEvents";
import { useTerminalStore } from "../../../terminal/store";
import { isServiceOn } from "../../../shell/store/services";
import { closeLaunchDialog, useLaunchStore } from "../../store/launch";
import { agentRecord, appendEvent, dropConversation, registerController, removeAgent, updateEvent, upsertAgent, type AgentController } from "../../store/records";
import type { AgentRecord } from "../../model/records";
import { AcpClient } from "../model/client";
import { errorMessage } from "../model/rpc";
import type { AcpSessionState } from "../model/session";
import { exitText, toAgentRecord, transcriptEventsOf, type AcpAdapter, type AcpMeta } from "../model/publish";
import { setStructuredPlanReader } from "../../workflows/store/reviews";

export const AGENT_HUB = "agent-hub";
export const HUB_OFF = "Switch on the Agent hub service first.";
export const DESKTOP_ONLY = "Structured mode is available in the Quenvel desktop app.";
export const NOT_RUNNING = "This agent is no longer running";
export const ALREADY_ANSWERED = "That question was already answered";
export const CLIENT_VERSION = "0.1.0";
const LOGS_KEPT = 200;

export interface AcpEntry {
  meta: AcpMeta;
  state: AcpSessionState;
  logs: string[];
}

export type AdapterScan = { status: "loading" } | { status: "done"; adapters: AcpAdapter[] } | { status: "error"; error: string };

export interface AgentView {
  open: boolean;
  agentId?: string;
}

interface AcpStoreState {
  agents: Record<string, AcpEntry>;
  scans: Record<string, AdapterScan>;
  views: Record<string, AgentView>;
}

export const useAcpStore = create<AcpStoreState>(() => ({ agents: {}, scans: {}, views: {} }));

// Agents can stream thousands of updates a second: the maps, the views and the hub take the
// latest state at most twenty times a second.
const FLUSH_MS = 50;

const clients = new Map<string, AcpClient>();
// Messages that came before their client: an agent may speak before acp_start has answered.
const early = new Map<string, unknown[]>();
const published = new Map<string, string[]>();
const newLogs = new Map<string, string[]>();
const dirty = new Set<string>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let startsWaiting = 0;

const get = () => useAcpStore.getState();

export const agentsOf = (agents: Record<string, AcpEntry>, sessionId: string): AcpEntry[] =>
  Object.values(agents).filter((e) => e.meta.hostSessionId === sessionId);

export const structuredAgents = (sessionId: string): AcpEntry[] => agentsOf(get().agents, sessionId);

export function setAgentView(sessionId: string, open: boolean, agentId?: string): void {
  useAcpStore.setState((s) => {
    const prev = s.views[sessionId];
    return { views: { ...s.views, [sessionId]: { open, agentId: agentId ?? prev?.agentId } } };
  });
}

function changed(id: string): void {
  dirty.add(id);
  if (flushTimer === null) flushTimer = setTimeout(flushChanges, FLUSH_MS);
}

const logsOf = (e: AcpEntry | undefined, id: string): string[] => [...(e?.logs ?? []), ...(newLogs.get(id) ?? [])].slice(-LOGS_KEPT);

function flushChanges(): void {
  flushTimer = null;
  const ids = [...dirty];
  dirty.clear();
  const agents = { ...get().agents };
  const shown: string[] = [];
  for (const id of ids) {
    const e = agents[id];
    const client = clients.get(id);
    if (!e || !client) continue;
    agents[id] = { ...e, state: client.state, logs: logsOf(e, id) };
    newLogs.delete(id);
    shown.push(id);
  }
  if (shown.length === 0) return;
  useAcpStore.setState({ agents });
  for (const id of shown) syncAgentRecord(id);
}

// --- the hub's mirror ---

// A streaming agent changes little but its last activity time: the record goes out again when
// something else changed, or its time moved by a second, so the hub's views are not redrawn
// on every update.
const ACTIVITY_STEP_MS = 1000;

function sameRecord(a: AgentRecord | undefined, b: AgentRecord): boolean {
  if (!a || Math.abs(b.lastActivityAt - a.lastActivityAt) >= ACTIVITY_STEP_MS) return false;
  for (const k of Object.keys(b) as (keyof AgentRecord)[]) {
    if (k === "lastActivityAt" || a[k] === b[k]) continue;
    if (k !== "prompt" || JSON.stringify(a[k]) !== JSON.stringify(b[k])) return false;
  }
  return Object.keys(a).length === Object.keys(b).length;
}

function syncAgentRecord(id: string): void {
  const e = get().agents[id];
  if (!e || !isServiceOn(AGENT_HUB)) return;
  const record = toAgentRecord(e.meta, e.state);
  if (!sameRecord(agentRecord(id), record)) upsertAgent(record);
  const texts = transcriptEventsOf(e.state).filter((ev) => ev.text.trim() !== "");
  const before = published.get(id) ?? [];
  texts.forEach((ev, n) => {
    const text = ev.text.trim();
    if (n >= before.length) appendEvent(id, { id: String(n), at: ev.at, role: ev.role, text, source: "acp" });
    else if (before[n] !== text) updateEvent(id, String(n), { text });
  });
  published.set(
    id,
    texts.map((ev) => ev.text.trim()),
  );
}

// --- the core's events ---

let listening = false;

function ensureAcpListeners(): void {
  if (listening || !isDesktop()) return;
  listening = true;
  void listenEvent<{ id: string; message: unknown }>("acp-message", ({ id, message }) => {
    const client = clients.get(id);
    if (client) return client.receive(message);
    // Only one of this page's starts can still claim it; anything else is another page's.
    if (startsWaiting === 0) return;
    const kept = early.get(id) ?? [];
    kept.push(message);
    early.set(id, kept);
  });
  void listenEvent<{ id: string; line: string }>("acp-log", ({ id, line }) => {
    if (!get().agents[id]) return;
    const kept = newLogs.get(id) ?? [];
    kept.push(line);
    if (kept.length > LOGS_KEPT) kept.shift();
    newLogs.set(id, kept);
    changed(id);
  });
  void listenEvent<{ id: string; code: number | null; message: string }>("acp-exit", ({ id, code, message }) => {
    const client = clients.get(id);
    if (!client) return;
    const e = get().agents[id];
    client.exited(exitText(e?.meta.name ?? "The agent", code, message, logsOf(e, id)));
  });
}

// --- adapter scans ---

export async function scanAdapters(sessionId: string, force = false): Promise<AdapterScan> {
  const stored = get().scans[sessionId];
  if (stored && stored.status !== "error" && !force) return stored;
  const put = (scan: AdapterScan) => useAcpStore.setState((s) => ({ scans: { ...s.scans, [sessionId]: scan } }));
  if (!isDesktop()) {
    const scan: AdapterScan = { status: "error", error: DESKTOP_ONLY };
    put(scan);
    return scan;
  }
  put({ status: "loading" });
  let scan: AdapterScan;
  try {
    const found = await invokeCommand<unknown>("acp_detect", { sessionId });
    scan = { status: "done", adapters: Array.isArray(found) ? (found as AcpAdapter[]) : [] };
  } catch (e) {
    scan = { status: "error", error: errorMessage(e) };
  }
  put(scan);
  return scan;
}

// --- starting and closing ---

function hostLabelOf(sessionId: string): string {
  const s = useTerminalStore.getState().sessions[sessionId];
  if (!s) return "";
  if (s.customName) return s.customName;
  if (s.username) return s.username + "@" + s.host;
  return s.name;
}

export async function startStructuredAgent(sessionId: string, adapter: AcpAdapter, folder: string): Promise<string> {
  if (!isServiceOn(AGENT_HUB)) throw new Error(HUB_OFF);
  ensureAcpListeners();
  let started: { id: string; cwd: string };
  startsWaiting++;
  try {
    started = await invokeCommand<{ id: string; cwd: string }>("acp_start", { sessionId, argv: adapter.argv, cwd: folder.trim() || "~" });
  } catch (e) {
    startsWaiting--;
    if (startsWaiting === 0) early.clear();
    throw e;
  }
  startsWaiting--;
  const { id, cwd } = started;
  const meta: AcpMeta = { id, cwd, hostSessionId: sessionId, agent: adapter.agent, name: adapter.name, hostLabel: hostLabelOf(sessionId), startedAt: Date.now() };
  const client = new AcpClient({
    cwd,
    agentName: adapter.name,
    clientVersion: CLIENT_VERSION,
    transport: {
      send: (message) => invokeCommand("acp_send", { id, message }),
      stop: () => invokeCommand("acp_stop", { id }).catch(() => {}),
    },
    files: {
      read: (path) => invokeCommand<string>("read_remote_file", { sessionId, filePath: path }),
      write: (path, content) => invokeCommand("save_remote_file", { sessionId, filePath: path, content }),
    },
    onChange: () => {
      if (clients.get(id) === client) changed(id);
    },
  });
  clients.set(id, client);
  useAcpStore.setState((s) => ({ agents: { ...s.agents, [id]: { meta, state: client.state, logs: [] } } }));
  setAgentView(sessionId, true, id);
  syncAgentRecord(id);
  const kept = early.get(id) ?? [];
  early.delete(id);
  if (startsWaiting === 0) early.clear();
  for (const m of kept) client.receive(m);
  // Its failure shows in the view.
  client.start().catch(() => {});
  return id;
}

export function closeStructuredAgent(agentId: string): void {
  const client = clients.get(agentId);
  if (client && client.state.phase !== "exited") client.stop();
  clients.delete(agentId);
  early.delete(agentId);
  published.delete(agentId);
  newLogs.delete(agentId);
  dirty.delete(agentId);
  dropConversation(agentId);
  removeAgent(agentId);
  const entry = get().agents[agentId];
  if (!entry) return;
  const sessionId = entry.meta.hostSessionId;
  useAcpStore.setState((s) => {
    const agents = { ...s.agents };
    delete agents[agentId];
    const view = s.views[sessionId];
    if (!view || (view.agentId !== undefined && view.agentId !== agentId)) return { agents };
    const next = agentsOf(agents, sessionId)[0];
    const views = { ...s.views };
    if (next) views[sessionId] = { open: view.open, agentId: next.meta.id };
    else views[sessionId] = { open: false };
    return { agents, views };
  });
}

// Launch from the launch dialog: its status line says what happens.
export async function launchStructured(sessionId: string, adapter: AcpAdapter, folder: string): Promise<boolean> {
  useLaunchStore.setState({ status: { busy: true, text: "Starting " + adapter.name + "…" } });
  try {
    await startStructuredAgent(sessionId, adapter, folder);
  } catch (e) {
    useLaunchStore.setState({ status: { busy: false, text: "Couldn’t start " + adapter.name + ": " + errorMessage(e) } });
    return false;
  }
  closeLaunchDialog();
  return true;
}

// --- talking to an agent ---

export function sendPrompt(agentId: string, text: string): void {
  clients.get(agentId)?.prompt(text);
}

export function interruptAgent(agentId: string): void {
  clients.get(agentId)?.cancel();
}

export function answerQuestion(agentId: string, questionId: string, optionId?: string): boolean {
  return clients.get(agentId)?.answer(questionId, optionId) ?? false;
}

export const acpController: AgentController = {
  async respond(agentId, questionId, answer) {
    const client = clients.get(agentId);
    if (!client) throw new Error(NOT_RUNNING);
    if ("optionId" in answer) {
      if (!client.answer(questionId, answer.optionId)) throw new Error(ALREADY_ANSWERED);
      return;
    }
    const q = client.state.pending.find((p) => p.id === questionId);
    const deny = q?.options.find((o) => o.kind === "deny");
    if (q && deny) client.answer(q.id, deny.id);
    client.prompt(answer.text);
  },
  async sendMessage(agentId, text) {
    const client = clients.get(agentId);
    if (!client) throw new Error(NOT_RUNNING);
    client.prompt(text);
  },
  async interrupt(agentId) {
    clients.get(agentId)?.cancel();
  },
};

// --- what ends them ---

function forgetSession(sessionId: string): void {
  for (const e of structuredAgents(sessionId)) closeStructuredAgent(e.meta.id);
  useAcpStore.setState((s) => {
    const scans = { ...s.scans };
    const views = { ...s.views };
    delete scans[sessionId];
    delete views[sessionId];
    return { scans, views };
  });
}

function closeAll(): void {
  for (const id of Object.keys(get().agents)) closeStructuredAgent(id);
  useAcpStore.setState({ scans: {}, views: {} });
}

let installed = false;

// The plan a review of this session reads: the shown structured agent's, else the newest one
// that has a plan; answers go to that agent's record.
export function structuredPlanOf(sessionId: string): { agentSessionId: string; entries: unknown[] } | null {
  const withPlan = structuredAgents(sessionId).filter((e) => e.state.plan.length > 0);
  const shown = get().views[sessionId]?.agentId;
  const e = withPlan.find((a) => a.meta.id === shown) ?? withPlan.sort((a, b) => b.meta.startedAt - a.meta.startedAt)[0];
  return e ? { agentSessionId: e.meta.id, entries: e.state.plan } : null;
}

export function installStructuredMode(): void {
  if (installed) return;
  installed = true;
  registerController("acp", acpController);
  setStructuredPlanReader(structuredPlanOf);
  sessionEvents.closed.add((sessionId) => forgetSession(sessionId));
  useTerminalStore.subscribe((s, prev) => {
    if (s.settings?.services !== prev.settings?.services && !isServiceOn(AGENT_HUB)) closeAll();
  });
}
