// The agent records, the controllers that answer them, the live conversations and the screens
// and feeds the views read.
import { create } from "zustand";
import type { AgentRecord, AgentTranscript, TranscriptEvent } from "../model/records";
import type { Answer } from "../model/profiles";
import type { FeedEntry } from "../model/feed";

interface AgentState {
  records: Record<string, AgentRecord>;
  screens: Record<string, string[]>;
  feeds: Record<string, FeedEntry[]>;
}

export const useAgentStore = create<AgentState>(() => ({ records: {}, screens: {}, feeds: {} }));

export const agentRecord = (sessionId: string): AgentRecord | undefined => useAgentStore.getState().records[sessionId];
export const agentRecords = (): AgentRecord[] => Object.values(useAgentStore.getState().records);

export function upsertAgent(record: AgentRecord): void {
  useAgentStore.setState((s) => ({ records: { ...s.records, [record.sessionId]: record } }));
}

export function patchAgent(sessionId: string, changes: Partial<AgentRecord>): void {
  const r = agentRecord(sessionId);
  if (!r) return;
  useAgentStore.setState((s) => ({ records: { ...s.records, [sessionId]: { ...r, ...changes } } }));
}

export function removeAgent(sessionId: string): void {
  if (!agentRecord(sessionId)) return;
  useAgentStore.setState((s) => {
    const records = { ...s.records };
    delete records[sessionId];
    return { records };
  });
}

export function publishScreen(sessionId: string, lines: string[] | null): void {
  useAgentStore.setState((s) => {
    const screens = { ...s.screens };
    if (lines) screens[sessionId] = lines;
    else delete screens[sessionId];
    return { screens };
  });
}

export function publishFeed(sessionId: string, entries: FeedEntry[] | null): void {
  useAgentStore.setState((s) => {
    const feeds = { ...s.feeds };
    if (entries) feeds[sessionId] = [...entries];
    else delete feeds[sessionId];
    return { feeds };
  });
}

// --- controllers ---

export interface AgentController {
  respond(sessionId: string, promptId: string, answer: Answer): Promise<void>;
  sendMessage(sessionId: string, text: string): Promise<void>;
  interrupt?(sessionId: string): Promise<void>;
}

const controllers = new Map<string, AgentController>();

export function registerController(source: string, controller: AgentController): () => void {
  controllers.set(source, controller);
  return () => {
    if (controllers.get(source) === controller) controllers.delete(source);
  };
}

export function controllerFor(sessionId: string): AgentController | undefined {
  const r = agentRecord(sessionId);
  return r ? controllers.get(r.source) : undefined;
}

// --- live conversations ---

const EVENTS_KEPT = 2000;
const TITLE_LIMIT = 120;
const conversations = new Map<string, AgentTranscript>();
const dropListeners = new Set<(t: AgentTranscript) => void>();
const changeListeners = new Set<(t: AgentTranscript) => void>();

export const conversationOf = (sessionId: string) => conversations.get(sessionId);
export const liveConversations = (): AgentTranscript[] => [...conversations.values()];

// Told of every change to a live conversation, so it can be saved a little later.
export function onConversationChanged(fn: (t: AgentTranscript) => void): () => void {
  changeListeners.add(fn);
  return () => changeListeners.delete(fn);
}

const changed = (t: AgentTranscript) => changeListeners.forEach((fn) => fn(t));

// Told of a conversation as it is dropped, so it can be saved.
export function onConversationDropped(fn: (t: AgentTranscript) => void): () => void {
  dropListeners.add(fn);
  return () => dropListeners.delete(fn);
}

export function startConversation(
  sessionId: string,
  f: { kind: AgentTranscript["kind"]; name: string; hostLabel: string; title?: string; cwd?: string; startedAt?: number },
  now = Date.now(),
): AgentTranscript {
  const startedAt = f.startedAt ?? now;
  const t: AgentTranscript = { id: sessionId + ":" + startedAt, sessionId, kind: f.kind, name: f.name, hostLabel: f.hostLabel, startedAt, updatedAt: startedAt, events: [] };
  if (f.title) t.title = f.title;
  if (f.cwd) t.cwd = f.cwd;
  conversations.set(sessionId, t);
  return t;
}

export function appendEvent(sessionId: string, event: Omit<TranscriptEvent, "at" | "role"> & { at?: number; role: TranscriptEvent["role"] | "output" }, now = Date.now()): void {
  const text = event.text.trim();
  if (text === "") return;
  let t = conversations.get(sessionId);
  if (!t) {
    const r = agentRecord(sessionId);
    t = startConversation(sessionId, { kind: r?.kind ?? "other", name: r?.name ?? "Agent", hostLabel: r?.hostLabel ?? "", title: r?.title, cwd: r?.cwd, startedAt: r?.startedAt }, now);
  }
  const e: TranscriptEvent = { ...event, text, role: event.role === "output" ? "agent" : event.role, at: event.at ?? now };
  t.events.push(e);
  if (t.events.length > EVENTS_KEPT) t.events.splice(0, t.events.length - EVENTS_KEPT);
  if (!t.title && e.role === "user" && !e.detail) t.title = text.split("\n")[0].slice(0, TITLE_LIMIT);
  t.updatedAt = e.at;
  changed(t);
}

export function updateEvent(sessionId: string, eventId: string, changes: Partial<TranscriptEvent>, now = Date.now()): void {
  const t = conversations.get(sessionId);
  if (!t) return;
  for (let i = t.events.length - 1; i >= 0; i--) {
    if (t.events[i].id !== eventId) continue;
    t.events[i] = { ...t.events[i], ...changes };
    t.updatedAt = now;
    changed(t);
    return;
  }
}

export function dropConversation(sessionId: string): void {
  const t = conversations.get(sessionId);
  if (!t) return;
  conversations.delete(sessionId);
  dropListeners.forEach((fn) => fn(t));
}
