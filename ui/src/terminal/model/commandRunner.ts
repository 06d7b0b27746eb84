// The rules of running one command in a terminal session and reading its result: which session a
// reference names, how it is described, which shell it runs, the line that wraps the command
// with an exit marker, and the output taken back; and the prompt tracker's reading of a failure
// and of the folder in a prompt.
import { escapeRegex } from "./regex";
import { isLocalSessionRecord } from "../../hosts/model/normalise";

export type SessionShell = "posix" | "powershell" | "cmd";

export interface RunnerSession {
  id: string;
  name?: string;
  customName?: string;
  host?: string;
  username?: string;
  hostId?: string;
  isLocalFolder?: boolean;
  status?: string;
}

export const OUTPUT_KEPT = 80_000;
export const OUTPUT_RETURNED = 20_000;
export const DEFAULT_TIMEOUT_MS = 120_000;
export const MARKER_PREFIX = "__QV_DONE_";

export const DESKTOP_ONLY = "Running commands in a terminal is available in the Quenvel desktop app only.";
export const CMD_REFUSED =
  "Exit-status tracking is not supported in cmd.exe sessions. Run the command yourself, or use a PowerShell or bash session.";
export const EMPTY_COMMAND = "The command is empty.";
export const SESSION_ENDED = "The session ended before the command finished.";
export const CANCELLED_BEFORE = "Cancelled before the command was sent.";
export const noSessionMessage = (reference: string) => 'No open session matches "' + reference + '". Open that session and try again.';
export const notConnectedMessage = (description: string, status: string) => "Session " + description + " is " + status + "; wait until it is connected.";
export const sendFailedMessage = (message: string) => "Could not send the command: " + message;

export function isLocalSession(s: { host?: unknown; username?: unknown; hostId?: unknown; isLocalFolder?: unknown }): boolean {
  return isLocalSessionRecord(s);
}

export function describeSession(s: RunnerSession): string {
  if (isLocalSession(s)) return "local terminal (" + (s.customName || s.name || "") + ")";
  return (s.username ?? "") + "@" + (s.host ?? "");
}

// An id, "active" or "current" (any case), else the first session whose host, name or
// user@host is the reference ignoring case.
export function resolveSessionIn<S extends RunnerSession>(reference: string, sessions: Record<string, S>, activeId: string | null): S | null {
  const ref = reference.trim();
  if (!ref) return null;
  if (Object.prototype.hasOwnProperty.call(sessions, ref)) return sessions[ref];
  const lower = ref.toLowerCase();
  if (lower === "active" || lower === "current") return activeId ? (sessions[activeId] ?? null) : null;
  return (
    Object.values(sessions).find(
      (s) => (s.host ?? "").toLowerCase() === lower || (s.name ?? "").toLowerCase() === lower || ((s.username ?? "") + "@" + (s.host ?? "")).toLowerCase() === lower,
    ) ?? null
  );
}

const LOCAL_SHELL_IDS = new Set(["powershell", "pwsh", "cmd", "gitbash", "bash", "wsl", "zsh", "fish", "sh"]);

export function isKnownLocalShellId(text: string): boolean {
  const t = text.trim().toLowerCase();
  return LOCAL_SHELL_IDS.has(t) || /^wsl:.+/.test(t);
}

export function shellOfId(id: string): SessionShell {
  const t = id.trim().toLowerCase();
  if (t === "cmd" || t === "cmd.exe" || t.endsWith("\\cmd.exe")) return "cmd";
  if (t === "wsl" || t === "wsl.exe" || t.startsWith("wsl:") || t.includes("bash")) return "posix";
  return "powershell";
}

// Only a local session on Windows can run anything but a POSIX shell.
export function sessionShellOf(
  s: RunnerSession,
  page: { windows: boolean; defaultLocalShell?: string; startupCommand?: string | null },
): SessionShell {
  if (!isLocalSession(s) || !page.windows) return "posix";
  const fallback = page.defaultLocalShell ?? "";
  let id = fallback;
  if (!s.isLocalFolder && page.startupCommand && isKnownLocalShellId(page.startupCommand)) id = page.startupCommand;
  return shellOfId(id);
}

// "__QV_DONE_" + up to 8 base-36 characters + "_".
export function makeMarker(random: number = Math.random()): string {
  return MARKER_PREFIX + random.toString(36).slice(2, 10) + "_";
}

export function exitPattern(marker: string): RegExp {
  return new RegExp(escapeRegex(marker) + "(\\d+)");
}

export function wrapCommand(command: string, shell: SessionShell, marker: string): string {
  if (shell === "powershell") {
    const c = command.replace(/\r\n|\r|\n/g, "\r");
    return (
      "$global:LASTEXITCODE = 0; " +
      c +
      '; $__qvOk = $?; Write-Output ("' +
      marker +
      '" + $(if ($__qvOk -and $LASTEXITCODE -eq 0) { 0 } elseif ($LASTEXITCODE) { $LASTEXITCODE } else { 1 }))'
    );
  }
  if (shell === "cmd") return command;
  const c = command.replace(/[;\s]+$/, "");
  const status = "printf '\\n" + marker + "%s__\\n' \"$?\"";
  if (/[\r\n#]/.test(c) || /&$/.test(c)) return "{ " + c.replace(/\r\n|\n/g, "\r") + "\r}; " + status;
  return c + "; " + status;
}

// What the command printed: after the echo of the typed line, before the exit marker. A line
// editor redrawing at the terminal's right edge can repeat a character of the echo, so an echo
// without the whole marker is found by the marker's fixed start.
export function extractOutput(buffer: string, marker: string, matchAt: number | null): string {
  let text = matchAt === null ? buffer : buffer.slice(0, matchAt);
  let at = text.lastIndexOf(marker);
  if (at < 0) at = text.lastIndexOf(MARKER_PREFIX);
  if (at >= 0) {
    const nl = text.indexOf("\n", at);
    text = nl < 0 ? "" : text.slice(nl + 1);
  }
  text = text.replace(/^\n+/, "").replace(/\s+$/, "");
  if (text.length <= OUTPUT_RETURNED) return text;
  const dropped = text.length - OUTPUT_RETURNED;
  return "[… " + dropped + " earlier characters omitted]\n" + text.slice(-OUTPUT_RETURNED);
}

const FAILURES: readonly RegExp[] = [
  /command not found/,
  /: not found$/m,
  /No such file or directory/,
  /Permission denied/,
  /is not recognized as the name of a cmdlet/,
  /is not recognized as an internal or external command/,
  /syntax error/,
  /Segmentation fault/,
  /Traceback \(most recent call last\)/,
  /^(?:E|error|fatal|ERROR|FATAL)(?:\[[^\]\n]*\]|\([^)\n]*\))?:\s/m,
  /^Error:\s/m,
  /Unable to locate package/,
  /could not resolve host/,
  /Connection refused/,
];

// With a status anything but 0 and 130 (an interrupt) failed; without one the output tells.
export function commandFailed(exitCode: number | null, output: string): boolean {
  if (exitCode !== null) return exitCode !== 0 && exitCode !== 130;
  return FAILURES.some((re) => re.test(output));
}

export const TRACKER_KEPT = 16_000;
export const TRACKER_REPORTED = 8_000;

// The last stretch of a command's output without its first line (the echoed command), trimmed.
export function reportedOutput(buffer: string): string {
  const tail = buffer.slice(-TRACKER_REPORTED);
  const nl = tail.indexOf("\n");
  return (nl < 0 ? "" : tail.slice(nl + 1)).trim();
}

// The folder shown in a prompt such as "user@h:~/src$ ", or null.
export function promptFolder(prompt: string): string | null {
  const m = /[:\s]([~/][^\s$#%>]*)\s*[$#%>]\s*$/.exec(prompt);
  if (m) return m[1];
  const alone = /^([~/][^\s$#%>]*)\s*[$#%>]$/.exec(prompt.trim());
  return alone ? alone[1] : null;
}
