// What the page makes of launch arguments (the core only filters and queues them): `--host`
// with a saved host's name, a plain address, or an ssh:// link, which is confirmed first.
// The app root starts `startLaunchArgumentHandling` once its stored state is hydrated.
import { type AddressTarget, formatTarget, parseAddress } from "../model/address";
import { invokeCommand, isDesktop, listenEvent } from "../../bridge/bridge";
import { type RecentConnectionsStore, recentConnections } from "./recentConnections";
import { sessionEvents } from "../../bridge/sessionEvents";

export const MAX_HOST_NAME_ARG = 200;
const HOST_ARG_REASON = "Give the name of a saved host after --host";

export type LaunchRequest =
  | { kind: "host"; name: string }
  | { kind: "connect"; target: AddressTarget; fromLink: boolean }
  | { kind: "invalid"; reason: string };

export interface SavedHostLike {
  id: string;
  name: string;
}

export interface AlertOptions {
  type: "warning" | "info";
  title: string;
  message: string;
}
export interface ConfirmOptions extends AlertOptions {
  confirmLabel: string;
  cancelLabel?: string;
}

// What the launch path needs of the rest of the page.
export interface LaunchDeps<H extends SavedHostLike = SavedHostLike> {
  savedHosts(): H[];
  openHost(host: H, options?: { newSession?: boolean }): unknown;
  findSavedHostForTarget(target: AddressTarget): H | undefined;
  quickConnectTo(target: AddressTarget): unknown;
  alert(options: AlertOptions): Promise<unknown>;
  confirm(options: ConfirmOptions): Promise<boolean>;
}

export function readLaunchArgs(args: readonly string[]): LaunchRequest | undefined {
  for (let i = 0; i < args.length; i++) {
    const arg = args[i].trim();
    if (arg === "") continue;
    if (arg === "--host" || arg.startsWith("--host=")) {
      let name: string;
      if (arg === "--host") {
        name = (args[i + 1] ?? "").trim();
      } else {
        name = arg.slice("--host=".length).trim();
      }
      if (name === "" || name.length > MAX_HOST_NAME_ARG || /[\u0000-\u001f\u007f]/.test(name))
        return { kind: "invalid", reason: HOST_ARG_REASON };
      return { kind: "host", name };
    }
    if (arg.startsWith("-")) continue;
    const parsed = parseAddress(arg);
    if (!parsed.ok) return { kind: "invalid", reason: parsed.reason };
    return { kind: "connect", target: parsed.target, fromLink: arg.slice(0, 6).toLowerCase() === "ssh://" };
  }
  return undefined;
}

export function findHostByName<H extends SavedHostLike>(hosts: readonly H[], name: string): H | undefined {
  return hosts.find((h) => h.name === name) ?? hosts.find((h) => h.name.toLowerCase() === name.toLowerCase());
}

export async function openLaunchArgs<H extends SavedHostLike>(args: readonly string[], deps: LaunchDeps<H>): Promise<void> {
  const request = readLaunchArgs(args);
  if (!request) return;
  if (request.kind === "invalid") {
    await deps.alert({ type: "warning", title: "Couldn’t open this address", message: request.reason + "." });
    return;
  }
  if (request.kind === "host") {
    const host = findHostByName(deps.savedHosts(), request.name);
    if (!host) {
      await deps.alert({
        type: "warning",
        title: "Host not found",
        message: "There’s no saved host named “" + request.name + "”.",
      });
      return;
    }
    if ((await deps.openHost(host)) === "choose") await deps.openHost(host, { newSession: true });
    return;
  }
  if (request.fromLink) {
    const saved = deps.findSavedHostForTarget(request.target);
    const ok = await deps.confirm({
      type: "warning",
      title: "Connect to " + formatTarget(request.target) + "?",
      message:
        "A link asked Quenvel to open an SSH connection" +
        (saved ? " to your saved host “" + saved.name + "”" : "") +
        ". Only continue if you opened this link yourself and trust it.",
      confirmLabel: "Connect",
      cancelLabel: "Don’t connect",
    });
    if (!ok) return;
  }
  await deps.quickConnectTo(request.target);
}

export async function drainLaunchArgs<H extends SavedHostLike>(
  deps: LaunchDeps<H>,
  take: () => Promise<unknown> = () => invokeCommand("take_launch_args"),
): Promise<void> {
  let lists: unknown = [];
  try {
    lists = await take();
  } catch (e) {
    console.warn("Could not read the launch arguments", e);
  }
  if (!Array.isArray(lists)) return;
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    // One list's dialogs are answered before the next list is looked at.
    await openLaunchArgs(list.filter((a): a is string => typeof a === "string"), deps);
  }
}

export interface LaunchHandlingOptions<H extends SavedHostLike> extends LaunchDeps<H> {
  whenHydrated(): Promise<unknown>;
  // Called with the saved hosts' ids now and after every change of the list.
  subscribeSavedHostIds(listener: (ids: string[]) => void): () => void;
  recents?: RecentConnectionsStore;
  // Records a connected session in the recent list (SSH sessions of saved hosts, quick connect).
  recordRecentSession?: (sessionId: string) => void;
  desktop?: boolean;
  listen?: typeof listenEvent;
  take?: () => Promise<unknown>;
}

// After hydration: keep the recent list to existing hosts, then (in the desktop program only)
// drain on every "launch-args" and once now. Returns the function that undoes it.
export function startLaunchArgumentHandling<H extends SavedHostLike>(options: LaunchHandlingOptions<H>): () => void {
  const recents = options.recents ?? recentConnections;
  const listen = options.listen ?? listenEvent;
  let stopped = false;
  let unsubscribeHosts: (() => void) | undefined;
  let unlisten: (() => void) | undefined;
  const record = options.recordRecentSession;
  if (record) sessionEvents.connected.add(record);
  void (async () => {
    await options.whenHydrated();
    if (stopped) return;
    unsubscribeHosts = options.subscribeSavedHostIds((ids) => recents.prune(ids));
    if (!(options.desktop ?? isDesktop())) return;
    const stop = await listen("launch-args", () => {
      void drainLaunchArgs(options, options.take);
    });
    if (stopped) {
      stop();
      return;
    }
    unlisten = stop;
    await drainLaunchArgs(options, options.take);
  })();
  return () => {
    stopped = true;
    if (record) sessionEvents.connected.delete(record);
    unsubscribeHosts?.();
    unlisten?.();
  };
}

export function programNameOf(command: string): string {
  const quoted = /^\s*"([^"]+)"/.exec(command);
  const program = quoted ? quoted[1] : (command.trim().split(/\s+/)[0] ?? "");
  const name = program.slice(Math.max(program.lastIndexOf("/"), program.lastIndexOf("\\")) + 1);
  return name === "" ? command : name;
}
