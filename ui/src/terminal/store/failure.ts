// What the store decides about failed and ended sessions: the class of a failure, its hint,
// whether it may reconnect, and how long to wait before the next attempt.
import { CommandError, type ConnectionErrorCode } from "../../bridge/bridge";

export const DEFAULT_RECONNECT_INTERVAL_SEC = 5;
export const DEFAULT_RECONNECT_WINDOW_MIN = 10;
export const LONG_LIVED_WINDOW_MIN = 60;
const WINDOW_MIN_RANGE = [1, 120] as const;
const WAIT_CAP_SEC = 60;
const JITTER = 0.2;
const LEGACY_DEFAULT_ATTEMPTS = 5;

export const NO_RECONNECT_CODES: ReadonlySet<ConnectionErrorCode> = new Set([
  "auth_failed",
  "auth_cancelled",
  "host_key_changed",
  "host_key_rejected",
  "cancelled",
]);

const HINTS: Partial<Record<ConnectionErrorCode, string>> = {
  auth_failed:
    "Not reconnecting automatically: repeated failed sign-ins can get this computer blocked. Check the credentials, then press Reconnect.",
  auth_cancelled: "Sign-in was cancelled. Press Reconnect to try again.",
  host_key_changed: "Not reconnecting automatically until the host key is sorted out.",
  host_key_rejected: "Not reconnecting automatically until the host key is sorted out.",
  dns: "The host name could not be found. Check the address, or your network and DNS.",
  refused: "The host is up but nothing answered on that port.",
};

export function hintFor(code: ConnectionErrorCode): string | undefined {
  return HINTS[code];
}

const MESSAGE_RULES: [RegExp, ConnectionErrorCode][] = [
  [/^(?:Jump host \S+: )?Authentication cancelled/, "auth_cancelled"],
  [/^(?:Jump host \S+: )?Authentication failed/, "auth_failed"],
  [/^(?:Jump host \S+: )?(?:WARNING: the host key|The host key for)/, "host_key_changed"],
];

// The code of a rejected connect: a CommandError keeps its own, a bare message is read.
export function failureCode(e: unknown): ConnectionErrorCode {
  if (e instanceof CommandError) return e.code;
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : null;
  if (text === null) return "other";
  return MESSAGE_RULES.find(([re]) => re.test(text))?.[1] ?? "other";
}

const OPENSSH_RULES: [RegExp, ConnectionErrorCode][] = [
  [/REMOTE HOST IDENTIFICATION HAS CHANGED|Host key for \S+ has changed/i, "host_key_changed"],
  [/Host key verification failed/i, "host_key_rejected"],
  [/Permission denied \(|Too many authentication failures/i, "auth_failed"],
  [/Could not resolve hostname/i, "dns"],
  [/Connection refused/i, "refused"],
  [/No route to host|Network is unreachable/i, "host_unreachable"],
  [/Connection timed out|Operation timed out/i, "timeout"],
  [/Connection reset|Broken pipe|Timeout, server \S+ not responding|Connection to \S+ closed by remote host/i, "network_lost"],
];

// The class of what an `ssh` printed before it exited with 255, or null to reconnect.
export function classifyOpenSshOutput(text: string): ConnectionErrorCode | null {
  return OPENSSH_RULES.find(([re]) => re.test(text))?.[1] ?? null;
}

function clampWindow(v: number): number {
  return Math.min(WINDOW_MIN_RANGE[1], Math.max(WINDOW_MIN_RANGE[0], v));
}

// A host's (or the settings') window in minutes; undefined when it has none of its own.
export function windowMinutesOf(
  explicit: unknown,
  maxReconnectAttempts: unknown,
  intervalSec: number,
): number | undefined {
  if (typeof explicit === "number" && Number.isFinite(explicit)) return clampWindow(Math.round(explicit));
  if (
    typeof maxReconnectAttempts === "number" &&
    maxReconnectAttempts > 0 &&
    maxReconnectAttempts !== LEGACY_DEFAULT_ATTEMPTS
  )
    return clampWindow(Math.ceil((maxReconnectAttempts * intervalSec) / 60));
  return undefined;
}

export function windowSeconds(minutes: unknown, longLived: boolean): number {
  let m = typeof minutes === "number" && minutes > 0 ? minutes : DEFAULT_RECONNECT_WINDOW_MIN;
  if (longLived) m = Math.max(m, LONG_LIVED_WINDOW_MIN);
  return Math.round(m * 60);
}

// The wait in whole seconds before attempt `attempt` (0 for the first), or null when the
// window is spent. `random` is uniform in [0, 1).
export function reconnectWait(
  attempt: number,
  intervalSec: unknown,
  windowSec: number,
  usedSec: number,
  random: () => number = Math.random,
): number | null {
  const b = typeof intervalSec === "number" && intervalSec >= 1 ? Math.round(intervalSec) : DEFAULT_RECONNECT_INTERVAL_SEC;
  const raw = Math.min(Math.max(WAIT_CAP_SEC, b), b * 2 ** attempt);
  const jittered = Math.max(1, Math.round(raw * (1 - JITTER * random())));
  const remaining = windowSec - usedSec;
  if (remaining < 1) return null;
  return Math.min(jittered, Math.floor(remaining));
}

export function attemptsText(n: number): string {
  return n + " attempt" + (n === 1 ? "" : "s");
}

export function errorText(e: unknown): string {
  if (e instanceof CommandError) return e.message;
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// The time in the stop notice: seconds, minutes, or hours and minutes.
export function spanText(seconds: number): string {
  if (seconds < 60) return Math.round(seconds) + " s";
  if (seconds < 3600) return Math.round(seconds / 60) + " min";
  const h = Math.floor(seconds / 3600);
  const m = Math.round((seconds % 3600) / 60);
  return m === 0 ? h + " h" : h + " h " + m + " min";
}
