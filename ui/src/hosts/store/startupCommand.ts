// The question asked before a shared host's startup command first runs. A command that came
// from an import or a team share runs only once the user has said yes to exactly that command
// for that host; the yes is kept in local storage.
import { dialogs } from "../../shell/store/dialogs";
import { isLocalTarget, type SavedHost } from "../model/normalise";

export { normalizeIncomingHost, mergeSyncedHost } from "../model/incoming";

export const CONFIRMED_STARTUP_COMMANDS_KEY = "quenvel_confirmed_startup_commands_v1";

function text(v: unknown): string {
  return typeof v === "string" ? v.trim() : "";
}

// Host id to confirmed command; what cannot be read counts as nothing confirmed.
export function readConfirmedCommands(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(CONFIRMED_STARTUP_COMMANDS_KEY) ?? "{}");
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [id, cmd] of Object.entries(parsed)) if (typeof cmd === "string") out[id] = cmd;
    return out;
  } catch {
    return {};
  }
}

function recordConfirmed(hostId: string, command: string): void {
  try {
    localStorage.setItem(CONFIRMED_STARTUP_COMMANDS_KEY, JSON.stringify({ ...readConfirmedCommands(), [hostId]: command }));
  } catch {
    // Storage that cannot be written asks again next time.
  }
}

// The shared command that must be confirmed before this host connects, or null.
export function startupCommandToConfirm(host: SavedHost): string | null {
  const ssh = host.protocol !== "serial" && host.protocol !== "telnet";
  if (!ssh || isLocalTarget(host.host, host.username)) return null;
  const command = text(host.startupCommand);
  if (!command || command !== text(host.sharedStartupCommand)) return null;
  return readConfirmedCommands()[host.id] === command ? null : command;
}

export function needsStartupConfirmation(host: SavedHost): boolean {
  return startupCommandToConfirm(host) !== null;
}

export function startupCommandMessage(host: SavedHost): string {
  const label = text(host.name) || text(host.host);
  const origin = host.id.startsWith("team-host-") ? "was shared with you by a team" : "was imported or shared with you";
  return (
    `${label} ${origin} and runs this command on ${host.username ?? ""}@${text(host.host)} each time you connect. ` +
    "Only continue if you trust it. You can change it in the host editor."
  );
}

// Answers kept for callers that ask with `once` (reopening many sessions of one host at start):
// one question per host and command for the life of the page.
const onceAnswers = new Map<string, Promise<boolean>>();

export function resetStartupAnswersForTests(): void {
  onceAnswers.clear();
}

// True when the host may connect: nothing to confirm, or "Run and connect" was chosen. False
// means the user declined; the caller sends nothing and closes the session.
export function confirmStartupCommand(host: SavedHost, options: { once?: boolean } = {}): Promise<boolean> {
  const command = startupCommandToConfirm(host);
  if (command === null) return Promise.resolve(true);
  const key = JSON.stringify([host.id, command]);
  if (options.once) {
    const known = onceAnswers.get(key);
    if (known) return known;
  }
  const answer = dialogs
    .confirm({
      title: "Run this startup command?",
      message: startupCommandMessage(host),
      items: [command],
      type: "warning",
      confirmText: "Run and connect",
      cancelText: "Don’t connect",
    })
    .then((yes) => {
      if (yes) recordConfirmed(host.id, command);
      return yes;
    });
  if (options.once) onceAnswers.set(key, answer);
  return answer;
}
