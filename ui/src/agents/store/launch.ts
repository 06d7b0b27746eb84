// Starting agents in terminal sessions: the "Launch agent" dialog's state, the launch and
// install typing, and the probe of which agent programs a host has.
import { create } from "zustand";
import { isDesktop } from "../../bridge/bridge";
import { useTerminalStore } from "../../terminal/store";
import { waitForQuiet } from "../../terminal/output/channel";
import { getSessionShell } from "../../terminal/store/commandRunner";
import { typeText } from "../../terminal/store/tracking";
import type { Session } from "../../terminal/model/records";
import type { Snippet } from "../../tools/store/snippetsSlice";
import { cdCommand, launchedAgentName, PROBE_SCRIPT, PROBED_BINARIES, readProbe, type FoundBinary } from "../model/launch";
import { runWorkflow } from "./workflows";
import { workflowErrorLine } from "../model/workflows";
import type { AcpAdapter } from "../acp/model/publish";

export const DESKTOP_ONLY = "Running commands in a terminal is available in the Quenvel desktop app.";
export const NO_HOSTS = "No session is open and there are no saved hosts. Open a session first.";
export const NO_SESSION = "Couldn’t open a session (the vault may be locked). Unlock it and try again.";
const READY_LIMIT_MS = 20_000;
const READY_QUIET_MS = 600;
const PROBE_REUSE_MS = 600_000;
const PROBE_LIMIT_SECS = 60;
const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "::1"]);

export type LaunchView = "launch" | "install";
export interface LaunchStatus {
  busy: boolean;
  text: string;
}

export interface ProbeResult {
  checkedAt: number;
  found: Record<string, FoundBinary>;
  error?: string;
}

interface LaunchState {
  view: LaunchView;
  snippetId: string | null;
  hostId: string | null;
  folder: string | null;
  pressEnter: boolean;
  methods: Record<string, string>;
  status: LaunchStatus | null;
  // The structured-mode adapter chosen for the launch, or none to type the snippet.
  adapter: AcpAdapter | null;
  presetFolder: { folder: string; seq: number } | null;
  byHost: Record<string, ProbeResult>;
  scanning: Record<string, boolean>;
}

export const useLaunchStore = create<LaunchState>(() => ({
  view: "launch",
  snippetId: null,
  hostId: null,
  folder: null,
  pressEnter: true,
  methods: {},
  status: null,
  adapter: null,
  presetFolder: null,
  byHost: {},
  scanning: {},
}));

const store = () => useTerminalStore.getState();

export function openLaunchDialog(folder?: string): void {
  if (folder !== undefined) {
    const seq = (useLaunchStore.getState().presetFolder?.seq ?? 0) + 1;
    useLaunchStore.setState({ presetFolder: { folder, seq } });
  }
  store().setAgentModalOpen(true);
  const active = activeSession();
  if (active && active.status === "connected" && isRemote(active)) void scan(active.id);
}

export function closeLaunchDialog(): void {
  store().setAgentModalOpen(false);
  useLaunchStore.setState({ status: null });
}

export function setLaunchView(view: LaunchView): void {
  useLaunchStore.setState((s) => ({ view, status: s.status && !s.status.busy ? null : s.status }));
}

export const activeSession = (): Session | undefined => {
  const s = store();
  return s.activeSessionId ? s.sessions[s.activeSessionId] : undefined;
};

export function isRemote(s: Session): boolean {
  if (!isDesktop() || s.isLocalFolder || s.protocol === "telnet" || s.protocol === "serial") return false;
  return !LOCAL_HOSTS.has((s.host ?? "").trim().toLowerCase());
}

const failed = (text: string) => useLaunchStore.setState({ status: { busy: false, text } });
const busy = (text: string) => useLaunchStore.setState({ status: { busy: true, text } });
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The session commands go to: the active one, else a new one to the chosen saved host once it
// has printed something and gone quiet.
async function targetSession(): Promise<string | null> {
  if (!isDesktop()) return failed(DESKTOP_ONLY), null;
  const active = activeSession();
  if (active) return active.id;
  const hosts = store().savedHosts;
  if (hosts.length === 0) return failed(NO_HOSTS), null;
  const host = hosts.find((h) => h.id === useLaunchStore.getState().hostId) ?? hosts[0];
  let id = "";
  try {
    id = store().createSession(host);
  } catch {
    id = "";
  }
  if (!id) return failed(NO_SESSION), null;
  const target = (host.username ? host.username + "@" : "") + (host.host ?? "");
  busy("Connecting to " + target + "…");
  if (!(await waitForQuiet(id, READY_LIMIT_MS, READY_QUIET_MS))) {
    failed("The session to " + target + " didn’t become ready within 20s. Nothing was sent. Check the terminal; it may be waiting for a password.");
    return null;
  }
  return id;
}

export function launchLines(snippet: Snippet, folder: string, powershell: boolean): string[] {
  const lines: string[] = [];
  if (folder.trim() !== "") lines.push(cdCommand(folder, powershell));
  lines.push(...(snippet.preFlightCommands ?? []).filter((c) => c.trim() !== ""));
  if (snippet.launchCommand) lines.push(snippet.launchCommand);
  return lines;
}

// Typed as the user would type it: the session's typed line and history see it, so a launch line
// left for the user to run is recognised when they press Enter.
const typeLine = (id: string, text: string) => typeText({ get: useTerminalStore.getState, set: useTerminalStore.setState }, id, text);

export async function launchSnippet(snippet: Snippet, folder: string, pressEnter: boolean): Promise<boolean> {
  const id = await targetSession();
  if (!id) return false;
  const session = store().sessions[id];
  const powershell = !!session && getSessionShell(session) === "powershell";
  const lines = launchLines(snippet, folder, powershell);
  try {
    for (let i = 0; i < lines.length; i++) {
      const last = i === lines.length - 1 && !!snippet.launchCommand;
      await typeLine(id, last && !pressEnter ? lines[i] : lines[i] + "\r");
    }
  } catch (e) {
    failed("Couldn’t send the commands: " + errorText(e));
    return false;
  }
  if (pressEnter && snippet.agent) {
    const name = snippet.agent === "custom" ? "claude" : launchedAgentName(snippet.agent, snippet.launchCommand ?? "");
    store().setSessionActiveAgent(id, { id: "agent-" + Date.now(), name, displayName: snippet.title, startedAt: new Date().toISOString(), mode: "cli" });
  }
  closeLaunchDialog();
  return true;
}

export async function typeInstallCommand(command: string): Promise<boolean> {
  const id = await targetSession();
  if (!id) return false;
  try {
    await typeLine(id, command + "\r");
  } catch (e) {
    failed("Couldn’t send the command: " + errorText(e));
    return false;
  }
  closeLaunchDialog();
  return true;
}

// --- the host probe ---

const hostKey = (s: Session) => s.hostId || s.username + "@" + s.host;

export async function scan(sessionId: string, force = false): Promise<void> {
  const s = store().sessions[sessionId];
  if (!s || s.status !== "connected" || !isRemote(s)) return;
  const key = hostKey(s);
  const { byHost, scanning } = useLaunchStore.getState();
  const old = byHost[key];
  if (scanning[key]) return;
  if (!force && old && !old.error && Date.now() - old.checkedAt < PROBE_REUSE_MS) return;
  useLaunchStore.setState((st) => ({ scanning: { ...st.scanning, [key]: true } }));
  let result: ProbeResult;
  try {
    const run = await runWorkflow(sessionId, PROBE_SCRIPT, PROBED_BINARIES, PROBE_LIMIT_SECS);
    if (run.code !== 0) throw new Error(workflowErrorLine(run));
    result = { checkedAt: Date.now(), found: readProbe(run.stdout) };
  } catch (e) {
    result = { checkedAt: Date.now(), found: old?.found ?? {}, error: errorText(e) };
  }
  useLaunchStore.setState((st) => ({ byHost: { ...st.byHost, [key]: result }, scanning: { ...st.scanning, [key]: false } }));
}

export function probeFor(s: Session | undefined): { result?: ProbeResult; scanning: boolean } {
  if (!s) return { scanning: false };
  const key = hostKey(s);
  const st = useLaunchStore.getState();
  return { result: st.byHost[key], scanning: !!st.scanning[key] };
}

export { hostKey };
