// Connecting to an address that was typed or passed in: a saved host that matches is opened
// instead, a missing user name is asked for, else a session without saving a host.
import { formatTarget, formatTargetShort, parseAddress, type AddressTarget } from "../model/address";
import { invokeCommand } from "../../bridge/bridge";
import { dialogs } from "../../shell/store/dialogs";
import { recentConnections, type RecentConnectionsStore } from "./recentConnections";
import type { SavedHost } from "../model/normalise";

const DEFAULT_PORT = 22;
const USER_NAME = /^[A-Za-z0-9_.][A-Za-z0-9_.-]{0,63}\$?$/;

export function findSavedHostForTarget(hosts: readonly SavedHost[], target: AddressTarget): SavedHost | undefined {
  return hosts.find((h) => {
    const protocol = h.protocol ?? "ssh";
    const port = typeof h.port === "number" && Number.isFinite(h.port) && h.port > 0 ? h.port : DEFAULT_PORT;
    return (
      protocol === "ssh" &&
      (h.host ?? "").trim().toLowerCase() === target.host &&
      port === target.port &&
      (!target.username || h.username === target.username)
    );
  });
}

export interface QuickConnectDeps {
  savedHosts(): SavedHost[];
  openHost(host: SavedHost, options?: { newSession?: boolean }): { kind: string } | null;
  quickConnect(target: { host: string; port: number; username: string }): string;
}

// The last part of the home folder when it can be the user part of an address, else "".
export function userNameOfHome(home: string): string {
  const last = home.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";
  return USER_NAME.test(last) ? last : "";
}

async function homeUserName(): Promise<string> {
  try {
    return userNameOfHome(String(await invokeCommand<string>("local_home_dir")));
  } catch {
    return "";
  }
}

export async function quickConnectTo(deps: QuickConnectDeps, target: AddressTarget): Promise<void> {
  const saved = findSavedHostForTarget(deps.savedHosts(), target);
  if (saved) {
    if (deps.openHost(saved)?.kind === "choose") deps.openHost(saved, { newSession: true });
    return;
  }
  let username = target.username;
  if (!username) {
    const answer = await dialogs.prompt({
      title: "Quick connect",
      message: "User name on " + formatTargetShort(target),
      inputLabel: "User name",
      placeholder: "root",
      confirmText: "Connect",
      defaultValue: await homeUserName(),
    });
    if (answer === null) return;
    const typed = answer.trim();
    if (!USER_NAME.test(typed)) {
      await dialogs.alert({ type: "warning", title: "Quick connect", message: "“" + answer + "” isn’t a valid user name." });
      return;
    }
    username = typed;
  }
  deps.quickConnect({ host: target.host, port: target.port, username });
}

// Asks for an address and connects to it without saving a host.
export async function promptQuickConnect(deps: QuickConnectDeps): Promise<void> {
  const answer = await dialogs.prompt({
    title: "Quick connect",
    message:
      "Connect without saving a host: user@host, user@host:port, [IPv6]:port or ssh://user@host:port. Signs in with your SSH agent and default keys, then asks for a password.",
    inputLabel: "Address",
    confirmText: "Connect",
  });
  if (answer === null || answer.trim() === "") return;
  const parsed = parseAddress(answer);
  if (!parsed.ok) {
    await dialogs.alert({ type: "warning", title: "Quick connect", message: parsed.reason + "." });
    return;
  }
  await quickConnectTo(deps, parsed.target);
}

export interface RecordedSession {
  hostId: string;
  protocol?: string;
  host: string;
  port: number;
  username: string;
}

// Remembers SSH sessions of saved hosts and of quick connect in the recent list.
export function recordRecentSession(
  session: RecordedSession | undefined,
  savedHosts: readonly SavedHost[],
  recents: RecentConnectionsStore = recentConnections,
): void {
  if (!session || session.protocol) return;
  if (savedHosts.some((h) => h.id === session.hostId)) recents.record({ kind: "host", hostId: session.hostId });
  else if (session.hostId.startsWith("quick-"))
    recents.record({ kind: "target", target: formatTarget({ username: session.username, host: session.host, port: session.port }) });
}
