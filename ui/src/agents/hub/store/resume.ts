// Resume: the background scan of a host for agents in tmux and recent conversations, and the
// two actions that go back to them. Nothing here types into a terminal but the chosen lines.
import { create } from "zustand";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { useTerminalStore } from "../../../terminal/store";
import { sendInput, waitForQuiet } from "../../../terminal/output/channel";
import { tmuxOf, typeAtTmuxPrompt } from "../../../terminal/store/tracking";
import type { Session } from "../../../terminal/model/records";
import { agentRecord } from "../../store/records";
import { holdsControl, parseAgentScan, resumeLine, selectPaneKeys, UNSAFE_TYPING, type AgentScan, type ScannedConversation, type ScannedPane } from "../model/scan";
import { closeDashboard, showAgentSession } from "./dashboard";

export const DESKTOP_ONLY = "Scanning a host needs the Quenvel desktop app";
export const SESSION_CLOSED = "The session was closed";
export const BUSY_NOT_SAVED = "This session is busy and its host is not saved. Open a new session to the host first.";
export const UNLOCK_VAULT = "Unlock the vault to open a new session, then try again";
const READY_LIMIT_MS = 20_000;
const READY_QUIET_MS = 600;
const SELECT_AFTER_MS = 1200;
const IN_TMUX_LIMIT_MS = 15_000;

export interface HostScan {
  scan?: AgentScan;
  scannedAt?: number;
  error?: string;
  scanning: boolean;
}

export const useResume = create<{ scans: Record<string, HostScan> }>(() => ({ scans: {} }));

const store = () => useTerminalStore.getState();
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function scanHost(sessionId: string): Promise<AgentScan> {
  if (!isDesktop()) throw new Error(DESKTOP_ONLY);
  const report = await invokeCommand<string>("scan_agent_work", { sessionId });
  return parseAgentScan(String(report ?? ""));
}

function setScan(sessionId: string, patch: Partial<HostScan>): void {
  useResume.setState((s) => ({ scans: { ...s.scans, [sessionId]: { ...(s.scans[sessionId] ?? { scanning: false }), ...patch } } }));
}

export async function rescan(sessionId: string): Promise<void> {
  if (useResume.getState().scans[sessionId]?.scanning) return;
  setScan(sessionId, { scanning: true });
  try {
    const scan = await scanHost(sessionId);
    setScan(sessionId, { scan, scannedAt: Date.now(), error: undefined, scanning: false });
  } catch (e) {
    setScan(sessionId, { error: errorText(e), scanning: false });
  }
}

// --- the hosts Resume can scan ---

const hostKeyOf = (s: Session) => s.hostId || (s.username ? s.username + "@" : "") + s.host;

export function resumeLabel(s: Session): string {
  if (typeof s.customName === "string" && s.customName) return s.customName;
  if (s.isLocalFolder && s.projectPath) return s.projectPath.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || s.projectPath;
  return s.host ? (s.username ? s.username + "@" : "") + s.host : s.name;
}

// One connected shell session per host, the active session's host first.
export function resumeHosts(): { sessionId: string; label: string }[] {
  const st = store();
  const seen = new Set<string>();
  const out: { sessionId: string; label: string }[] = [];
  const active = st.activeSessionId ? st.sessions[st.activeSessionId] : undefined;
  const all = Object.values(st.sessions).filter((s) => s.status === "connected" && s.protocol !== "serial" && s.protocol !== "telnet");
  const ordered = active && all.includes(active) ? [active, ...all.filter((s) => s !== active)] : all;
  for (const s of ordered) {
    const key = hostKeyOf(s);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ sessionId: s.id, label: resumeLabel(s) });
  }
  return out;
}

// --- choosing the session an action types into ---

function isBusy(s: Session): boolean {
  const r = agentRecord(s.id);
  return (!!r && r.status !== "exited") || tmuxOf(s).inTmux || s.isProcessing === true;
}

export async function chooseSession(sessionId: string): Promise<string> {
  const s = store().sessions[sessionId];
  if (!s) throw new Error(SESSION_CLOSED);
  if (!isBusy(s)) return sessionId;
  const host = store().savedHosts.find((h) => h.id === s.hostId);
  if (!host) throw new Error(BUSY_NOT_SAVED);
  let id = "";
  try {
    id = store().createSession(host);
  } catch {
    id = "";
  }
  if (!id) throw new Error(UNLOCK_VAULT);
  if (!(await waitForQuiet(id, READY_LIMIT_MS, READY_QUIET_MS))) throw new Error("The new session to " + (host.name || host.host) + " did not become ready. Check its terminal.");
  return id;
}

export async function resumeConversation(sessionId: string, c: ScannedConversation): Promise<string> {
  const line = resumeLine(c);
  if (line === null) throw new Error(UNSAFE_TYPING);
  const id = await chooseSession(sessionId);
  await sendInput(id, line + "\r");
  showAgentSession(id);
  return id;
}

export async function attachPane(sessionId: string, pane: ScannedPane): Promise<string> {
  if (holdsControl(pane.tmuxSession)) throw new Error(UNSAFE_TYPING);
  const s = store().sessions[sessionId];
  if (!s) throw new Error(SESSION_CLOSED);
  const id = tmuxOf(s).inTmux ? sessionId : await chooseSession(sessionId);
  await store().attachTmux(id, pane.tmuxSession);
  showAgentSession(id);
  if (/^\d+\.\d+$/.test(pane.pane))
    setTimeout(() => {
      void whenInTmux(id, IN_TMUX_LIMIT_MS).then((inTmux) => {
        const keys = inTmux ? selectPaneKeys(pane.pane, tmuxOf(store().sessions[id]).prefix) : null;
        if (keys) return typeAtTmuxPrompt(id, keys[0], keys[1]).catch(() => {});
      });
    }, SELECT_AFTER_MS);
  return id;
}

// Whether the session is inside tmux now or becomes so within `limitMs` (a slow host's tmux
// draws late); false once the session is gone.
function whenInTmux(id: string, limitMs: number): Promise<boolean> {
  const state = (): boolean => {
    const s = store().sessions[id];
    return s ? tmuxOf(s).inTmux : false;
  };
  if (state()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const end = (v: boolean) => {
      clearTimeout(timer);
      unsubscribe();
      resolve(v);
    };
    const timer = setTimeout(() => end(false), limitMs);
    const unsubscribe = useTerminalStore.subscribe(() => {
      if (state()) end(true);
      else if (!store().sessions[id]) end(false);
    });
  });
}

export async function runResumeAction(run: () => Promise<string>): Promise<string | null> {
  try {
    await run();
    closeDashboard();
    return null;
  } catch (e) {
    return errorText(e);
  }
}
