// Runs one command in an open terminal session and waits for the exit marker appended to it
// (for the copilot and harness checks), and types the one-line shell integration into a newly
// connected SSH session when the user asked for it.
import { isDesktop } from "../../bridge/bridge";
import { addExitListener, addOutputListener, sendTextDirect, waitForQuiet } from "../output/channel";
import { stripEscapes } from "../output/recentOutput";
import {
  CANCELLED_BEFORE,
  CMD_REFUSED,
  DEFAULT_TIMEOUT_MS,
  DESKTOP_ONLY,
  EMPTY_COMMAND,
  OUTPUT_KEPT,
  SESSION_ENDED,
  describeSession,
  exitPattern,
  extractOutput,
  isLocalSession,
  makeMarker,
  noSessionMessage,
  notConnectedMessage,
  resolveSessionIn,
  sendFailedMessage,
  sessionShellOf,
  wrapCommand,
  type SessionShell,
} from "../model/commandRunner";
import { autoIntegrationLine } from "../model/shellScripts";
import type { Session } from "../model/records";
import { useTerminalStore } from "./index";

export { describeSession };

export interface CommandResult {
  sessionId: string;
  host: string;
  command: string;
  output: string;
  exitCode: number | null;
  timedOut: boolean;
  stopped: boolean;
  durationMs: number;
}

export interface RunOptions {
  timeoutMs?: number;
  signal?: AbortSignal;
}

const store = () => useTerminalStore.getState();

export function resolveSession(reference: string): Session | null {
  const s = store();
  return resolveSessionIn(reference, s.sessions, s.activeSessionId);
}

const onWindows = () => typeof navigator !== "undefined" && /win/i.test(navigator.platform ?? "");

export function getSessionShell(session: Session): SessionShell {
  const s = store();
  const host = s.savedHosts.find((h) => h.id === session.hostId);
  return sessionShellOf(session, {
    windows: onWindows(),
    defaultLocalShell: typeof s.settings.defaultLocalShell === "string" ? s.settings.defaultLocalShell : "",
    startupCommand: host?.startupCommand ?? null,
  });
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function executeSessionCommand(reference: string, command: string, options: RunOptions = {}): Promise<CommandResult> {
  const began = Date.now();
  if (!isDesktop()) throw new Error(DESKTOP_ONLY);
  const session = resolveSession(reference);
  if (!session) throw new Error(noSessionMessage(reference.trim()));
  const description = describeSession(session);
  if (session.status !== "connected") throw new Error(notConnectedMessage(description, session.status));
  const shell = getSessionShell(session);
  if (shell === "cmd") throw new Error(CMD_REFUSED);
  const sent = command.replace(/\s+$/, "");
  if (!sent.trim()) throw new Error(EMPTY_COMMAND);
  const marker = makeMarker();
  const pattern = exitPattern(marker);
  const line = wrapCommand(sent, shell, marker);
  const id = session.id;

  return new Promise<CommandResult>((resolve, reject) => {
    let buffer = "";
    let over = false;
    const cleanups: (() => void)[] = [];
    const end = () => {
      if (over) return false;
      over = true;
      cleanups.forEach((c) => c());
      store().setSessionProcessing(id, false);
      return true;
    };
    const finish = (exitCode: number | null, matchAt: number | null, how: { timedOut?: boolean; stopped?: boolean } = {}) => {
      if (!end()) return;
      resolve({
        sessionId: id,
        host: description,
        command: sent,
        output: extractOutput(buffer, marker, matchAt),
        exitCode,
        timedOut: how.timedOut === true,
        stopped: how.stopped === true,
        durationMs: Date.now() - began,
      });
    };
    const fail = (text: string) => {
      if (end()) reject(new Error(text));
    };

    if (options.signal?.aborted) {
      over = true;
      reject(new Error(CANCELLED_BEFORE));
      return;
    }
    cleanups.push(
      addOutputListener(id, (chunk) => {
        buffer = (buffer + stripEscapes(chunk)).slice(-OUTPUT_KEPT);
        const m = pattern.exec(buffer);
        if (m) finish(Number(m[1]), m.index);
      }),
      addExitListener(id, () => fail(SESSION_ENDED)),
    );
    const timer = setTimeout(() => finish(null, null, { timedOut: true }), options.timeoutMs ?? DEFAULT_TIMEOUT_MS);
    cleanups.push(() => clearTimeout(timer));
    if (options.signal) {
      const signal = options.signal;
      const onAbort = () => finish(null, null, { stopped: true });
      signal.addEventListener("abort", onAbort);
      cleanups.push(() => signal.removeEventListener("abort", onAbort));
    }
    store().addSessionHistory(id, sent);
    store().setSessionProcessing(id, true);
    sendTextDirect(id, line + "\r").catch((e: unknown) => fail(sendFailedMessage(message(e))));
  });
}

// ---- the automatic integration line ----

export const QUIET_BEFORE_MS = 800;
export const QUIET_LIMIT_MS = 15_000;

const sentTo = new Set<string>();

function insideTmux(s: Session | undefined): boolean {
  return (s?.tmux as { inTmux?: boolean } | undefined)?.inTmux === true;
}

// Types the line once per connection of a remote POSIX session, once its output has settled.
export async function injectShellIntegration(session: Session): Promise<void> {
  const id = session.id;
  const settings = store().settings as { smartInput?: { shellIntegration?: unknown } };
  if (sentTo.has(id) || settings.smartInput?.shellIntegration !== true || !isDesktop() || isLocalSession(session)) return;
  if (getSessionShell(session) !== "posix") return;
  sentTo.add(id);
  await waitForQuiet(id, QUIET_LIMIT_MS, QUIET_BEFORE_MS);
  const now = store().sessions[id];
  if (now?.status !== "connected" || insideTmux(now)) return;
  try {
    await sendTextDirect(id, autoIntegrationLine + "\r");
  } catch {
    sentTo.delete(id);
  }
}

export function forgetShellIntegration(sessionId: string): void {
  sentTo.delete(sessionId);
}
