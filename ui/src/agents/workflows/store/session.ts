// The sessions workflows work through: one to a saved host, made ready when needed, and text
// sent to the agent in a session.
import { useTerminalStore } from "../../../terminal/store";
import { sendInput, waitForQuiet } from "../../../terminal/output/channel";
import { bracketedPasteOn } from "../../../terminal/widget/registry";
import { dialogs } from "../../../shell/store/dialogs";
import type { SavedHost } from "../../../hosts/model/normalise";
import type { Session } from "../../../terminal/model/records";
import { agentRecord, controllerFor } from "../../store/records";
import { pasteText } from "../model/review";

export const HOST_GONE = "That host is no longer saved. Pick another host.";
export const VAULT_LOCKED = "Unlock the vault to connect to this host, then try again.";
export const AGENT_SESSION_CLOSED = "The agent session is closed. Open it and try again.";
export const NOT_SENT = "Nothing was sent.";

const CONNECT_LIMIT_MS = 30_000;
const CONNECT_POLL_MS = 250;
const QUIET_LIMIT_MS = 10_000;
const QUIET_MS = 500;
const ENTER_AFTER_MS = 150;

const store = () => useTerminalStore.getState();

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// "user@host" when the host names a user, else its name or address.
export function hostLabelOf(h: SavedHost | undefined): string {
  if (!h) return "";
  const address = (h.host ?? "").trim();
  return h.username ? h.username + "@" + address : (h.name ?? "").trim() || address;
}

export const savedHost = (id: string) => store().savedHosts.find((h) => h.id === id);

// The saved hosts worktrees and schedules can use: SSH ones, this computer's among them.
export function sshHosts(): SavedHost[] {
  return store().savedHosts.filter((h) => h.protocol !== "serial" && h.protocol !== "telnet");
}

const usable = (s: Session | undefined): s is Session => !!s && s.protocol !== "serial" && s.protocol !== "telnet";

export function connectedSessionFor(hostId: string, preferred?: string): string | null {
  const sessions = store().sessions;
  const p = preferred ? sessions[preferred] : undefined;
  if (usable(p) && p.hostId === hostId && p.status === "connected") return p.id;
  const any = Object.values(sessions).find((s) => usable(s) && s.hostId === hostId && s.status === "connected");
  return any?.id ?? null;
}

export function sessionName(s: Session | undefined): string {
  if (!s) return "";
  const custom = (s.customName ?? "").trim();
  if (custom) return custom;
  const host = store().savedHosts.find((h) => h.id === s.hostId);
  return (host?.name ?? "").trim() || s.name;
}

// A connected session to the host, made when there is none: it must connect within 30s and
// then go quiet for a moment, so that what runs next does not race the login.
export async function ensureSession(hostId: string, preferred?: string): Promise<string> {
  const ready = connectedSessionFor(hostId, preferred);
  if (ready) return ready;
  const host = savedHost(hostId);
  if (!host) throw new Error(HOST_GONE);
  const pending = Object.values(store().sessions).find((s) => usable(s) && s.hostId === hostId && (s.status === "connecting" || s.status === "reconnecting"));
  let id = pending?.id ?? "";
  if (!id) {
    try {
      id = store().createSession(host);
    } catch {
      id = "";
    }
  }
  if (!id) throw new Error(VAULT_LOCKED);
  const start = Date.now();
  while (store().sessions[id]?.status !== "connected") {
    if (Date.now() - start >= CONNECT_LIMIT_MS || !store().sessions[id])
      throw new Error(`Couldn't connect to ${hostLabelOf(host)} within 30s. Check the terminal; it may be waiting for a password.`);
    await sleep(CONNECT_POLL_MS);
  }
  await waitForQuiet(id, QUIET_LIMIT_MS, QUIET_MS);
  return id;
}

export type SentThrough = "hub" | "terminal";

// Through the agent's own controller when one follows it; else typed into the terminal, after
// asking when no agent is known there (Enter would run the text in a shell).
export async function sendToAgent(sessionId: string, text: string): Promise<SentThrough> {
  const record = agentRecord(sessionId);
  const known = !!record && record.status !== "exited";
  const controller = controllerFor(sessionId);
  if (known && controller) {
    await controller.sendMessage(sessionId, text);
    return "hub";
  }
  const session = store().sessions[sessionId];
  if (!session) throw new Error(AGENT_SESSION_CLOSED);
  if (!known) {
    const yes = await dialogs.confirm({
      title: "No agent running",
      message: `No agent is running in ${sessionName(session)}. Type the message there and press Enter? A shell at its prompt would run it as commands.`,
      confirmText: "Type and send",
      type: "warning",
    });
    if (!yes) throw new SendCancelled();
    if (!store().sessions[sessionId]) throw new Error(AGENT_SESSION_CLOSED);
  }
  await sendInput(sessionId, pasteText(text, bracketedPasteOn(sessionId)));
  await sleep(ENTER_AFTER_MS);
  await sendInput(sessionId, "\r");
  return "terminal";
}

// The user chose not to type into a terminal without an agent.
export class SendCancelled extends Error {
  constructor() {
    super(NOT_SENT);
  }
}
