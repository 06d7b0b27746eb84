// Session records of the terminal store and the path that opens a local shell: the output
// channel is ready before the core is asked, so no early output is lost.
import { invokeCommand, CommandError } from "../../shell/bridge";
import { addExitListener, channelReady, dropChannel, sendInput } from "../output/channel";
import { createTerminal, disposeTerminal, resendSize, terminalHooks, terminalSize, writeNotice } from "../view/registry";
import type { TerminalOptions } from "../view/registry";
import { failureCode } from "./reconnect";
import type { Session } from "./records";
import { LOCAL_ACCENT } from "./records";
import { broadcastInput } from "../broadcast";

export const LOCAL_HOST = "localhost";
// Asked of the core before the widget has been fitted; the first fit corrects it.
const INITIAL_COLS = 80;
const INITIAL_ROWS = 24;

export function newSessionId(): string {
  return "local-" + crypto.randomUUID();
}

export function errorText(e: unknown): string {
  if (e instanceof CommandError) return e.message;
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

let inputWired = false;
// Everything a widget emits as input goes to its session.
export function wireTerminalInput(): void {
  if (inputWired) return;
  inputWired = true;
  terminalHooks.setInputHook((id, data) => {
    sendInput(id, data).catch(() => {});
    broadcastInput(id, data);
  });
}

export interface SessionSink {
  put: (s: Session) => void;
  patch: (id: string, p: Partial<Session>) => void;
  get: (id: string) => Session | undefined;
}

export async function startLocalSession(sink: SessionSink, options: TerminalOptions, name = "Default shell [local]"): Promise<string> {
  wireTerminalInput();
  const id = newSessionId();
  sink.put({
    id,
    hostId: "local-terminal",
    name,
    accentColor: LOCAL_ACCENT,
    host: LOCAL_HOST,
    port: 0,
    username: "local",
    status: "connecting",
    reconnectAttempts: 0,
    autoReconnect: false,
    reconnectIntervalSec: 5,
    currentWorkingDirectory: "~",
    history: [],
  });
  await channelReady(id);
  createTerminal(id, options);
  const stopExit = addExitListener(id, (p) => {
    stopExit();
    if (!sink.get(id)) return;
    sink.patch(id, { status: "disconnected", exitCode: p.code });
    // A local shell never reconnects, whatever its exit code.
    if (p.code === 0) writeNotice(id, "Session ended.");
    else writeNotice(id, "Connection closed (exit code " + (p.code === null ? "unknown" : p.code) + ").", "error");
  });
  const size = terminalSize(id) ?? { cols: INITIAL_COLS, rows: INITIAL_ROWS };
  try {
    await invokeCommand("create_ssh_session", {
      sessionId: id,
      host: LOCAL_HOST,
      port: 22,
      username: "",
      cols: size.cols,
      rows: size.rows,
    });
    if (sink.get(id)) sink.patch(id, { status: "connected" });
    resendSize(id);
  } catch (e) {
    if (failureCode(e) === "cancelled") return id;
    const text = errorText(e);
    sink.patch(id, { status: "disconnected", error: text });
    writeNotice(id, "Could not start the session: " + text, "error");
  }
  return id;
}

export function endSession(id: string): void {
  invokeCommand("close_terminal_session", { sessionId: id }).catch(() => {});
  disposeTerminal(id);
  dropChannel(id);
}
