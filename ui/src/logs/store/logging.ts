// Session loggers: a plain text log and a recording per session, started by hand or for new
// sessions automatically, each sending its text through its own write queue. Also the audit
// log of AI actions.
import { create } from "zustand";
import { isDesktop } from "../../bridge/bridge";
import { addOutputListener } from "../../terminal/output/channel";
import { useTerminalStore } from "../../terminal/store";
import { getTerminal, terminalHooks, writeNotice } from "../../terminal/widget/registry";
import { isServiceEnabled } from "../../shell/model/services";
import type { Session } from "../../terminal/model/records";
import { LogLineBuilder, formatFileTime, plainLogHeader } from "../model/logText";
import { castEvent, castHeader } from "../model/cast";
import { LogWriteQueue } from "../model/writeQueue";
import { LOGGING_SERVICE, sessionLoggingOf } from "../model/settings";
import { auditFileName, auditRecord, type AuditCommand, type AuditEvent } from "../model/audit";
import { errorMessage, logCommands } from "./commands";

export type LoggerKind = "log" | "cast";

export interface ActiveLog {
  name: string;
  startedAt: number;
}

export const useActiveLogs = create<{ active: Record<string, Partial<Record<LoggerKind, ActiveLog>>> }>(() => ({ active: {} }));

interface Handle {
  stop: () => void;
}
const running = new Map<string, Partial<Record<LoggerKind, Handle>>>();

export const DESKTOP_ONLY_NOTICE = "Logs and recordings need the Quenvel desktop app.";

function serviceOn(): boolean {
  return isServiceEnabled(useTerminalStore.getState().settings, LOGGING_SERVICE);
}

export function sessionTitle(s: Session): string {
  return s.customName || s.username + "@" + s.host;
}

function logTarget(s: Session): string {
  if (s.isLocalFolder) return s.projectPath || s.currentWorkingDirectory;
  return s.username + "@" + s.host + (s.port && s.port !== 22 ? ":" + s.port : "");
}

function setActive(id: string, kind: LoggerKind, entry: ActiveLog | undefined): void {
  useActiveLogs.setState((st) => {
    const kinds = { ...st.active[id] };
    if (entry) kinds[kind] = entry;
    else delete kinds[kind];
    const active = { ...st.active };
    if (Object.keys(kinds).length > 0) active[id] = kinds;
    else delete active[id];
    return { active };
  });
}

export function isLogging(id: string, kind: LoggerKind): boolean {
  return !!running.get(id)?.[kind];
}

export function startSessionLog(id: string, kind: LoggerKind): void {
  const session = useTerminalStore.getState().sessions[id];
  if (isLogging(id, kind) || !serviceOn() || !session) return;
  if (!isDesktop()) {
    writeNotice(id, DESKTOP_ONLY_NOTICE, "error");
    return;
  }
  const settings = sessionLoggingOf(useTerminalStore.getState().settings);
  const started = new Date();
  const title = sessionTitle(session);
  const term = getTerminal(id);
  const header =
    kind === "cast"
      ? castHeader(Math.max(1, Math.round(term?.cols ?? 80)), Math.max(1, Math.round(term?.rows ?? 24)), started, title)
      : plainLogHeader(logTarget(session), started);
  const what = kind === "cast" ? "recording" : "logging";
  let startFailed = false;
  let stopped = false;
  const startCall = logCommands.start(title + "_" + formatFileTime(started), kind, header);
  const idPromise = startCall.then((r) => r.id);
  const queue = new LogWriteQueue(idPromise, logCommands.write, (message) => {
    if (startFailed) return;
    writeNotice(id, (kind === "cast" ? "Recording stopped: " : "Logging stopped: ") + message, "error");
    stopSessionLog(id, kind);
  });
  const builder = kind === "log" ? new LogLineBuilder(settings.timestamps) : null;
  const seconds = () => (Date.now() - started.getTime()) / 1000;
  const offs: (() => void)[] = [
    addOutputListener(id, (text) => queue.append(builder ? builder.push(text) : castEvent(seconds(), "o", text))),
  ];
  if (kind === "cast") {
    // The widget may come after the session (an automatic start), so follow its creation.
    offs.push(
      terminalHooks.onCreate((widgetId, widget) => {
        if (widgetId !== id) return;
        // Widgets made later keep this until they go: it must do nothing once stopped.
        const sized = widget.onResize(({ cols, rows }) => {
          if (!stopped) queue.append(castEvent(seconds(), "r", cols + "x" + rows));
        });
        return () => sized.dispose();
      }),
    );
  }
  const handle: Handle = {
    stop: () => {
      if (stopped) return;
      stopped = true;
      offs.forEach((off) => off());
      void queue.close(builder ? builder.finish() : "").then((logId) => {
        if (logId !== null) logCommands.stop(logId).catch(() => {});
      });
    },
  };
  running.set(id, { ...running.get(id), [kind]: handle });
  setActive(id, kind, { name: "", startedAt: started.getTime() });
  startCall.then(
    (r) => {
      if (running.get(id)?.[kind] === handle) setActive(id, kind, { name: r.name, startedAt: started.getTime() });
    },
    (e) => {
      startFailed = true;
      writeNotice(id, "Couldn't start " + what + ": " + errorMessage(e), "error");
      stopSessionLog(id, kind);
    },
  );
}

export function stopSessionLog(id: string, kind: LoggerKind): void {
  const kinds = running.get(id);
  const handle = kinds?.[kind];
  if (!kinds || !handle) return;
  delete kinds[kind];
  if (Object.keys(kinds).length === 0) running.delete(id);
  setActive(id, kind, undefined);
  handle.stop();
}

export function toggleSessionLog(id: string, kind: LoggerKind): void {
  if (isLogging(id, kind)) stopSessionLog(id, kind);
  else startSessionLog(id, kind);
}

export function stopSessionLogs(id: string): void {
  stopSessionLog(id, "log");
  stopSessionLog(id, "cast");
}

function stopAll(): void {
  for (const id of [...running.keys()]) stopSessionLogs(id);
}

let installed = false;

// New sessions are logged as the settings say; sessions that leave the store stop their
// loggers; switching the service off stops every logger and switching it on restarts none.
export function installAutoLogging(): () => void {
  if (installed) return () => {};
  installed = true;
  let known = new Set(Object.keys(useTerminalStore.getState().sessions));
  const off = useTerminalStore.subscribe((s, prev) => {
    if (s.sessions === prev.sessions && s.settings === prev.settings) return;
    const ids = Object.keys(s.sessions);
    if (!isServiceEnabled(s.settings, LOGGING_SERVICE)) {
      stopAll();
      known = new Set(ids);
      return;
    }
    if (s.sessions === prev.sessions) return;
    const settings = sessionLoggingOf(s.settings);
    for (const id of ids) {
      if (known.has(id)) continue;
      const hostId = s.sessions[id]?.hostId;
      const auto = settings.autoLog === "all" || (settings.autoLog === "selected" && !!hostId && settings.hostIds.includes(hostId));
      if (!auto) continue;
      startSessionLog(id, "log");
      if (settings.autoRecord) startSessionLog(id, "cast");
    }
    for (const id of known) if (!(id in s.sessions)) stopSessionLogs(id);
    known = new Set(ids);
  });
  return () => {
    off();
    installed = false;
  };
}

let auditChain: Promise<void> = Promise.resolve();

// Called by the copilot for each command it proposes, runs, finishes or skips.
export function appendAuditEntry(event: AuditEvent, command: AuditCommand | null | undefined, extra: { mode?: "auto" | "confirm" } = {}): Promise<void> {
  const settings = useTerminalStore.getState().settings;
  if (!command || !isServiceEnabled(settings, LOGGING_SERVICE) || !sessionLoggingOf(settings).auditAi || !isDesktop()) return auditChain;
  const now = new Date();
  const line = auditRecord(event, command, extra, now);
  auditChain = auditChain.then(() => logCommands.appendLine(auditFileName(now), line).catch((e) => console.error("[audit log]", e)));
  return auditChain;
}
