// Connecting a session through its terminal face (SSH and local shells, serial lines, telnet).
// A connect answers what came of it; the session's life machine decides what that means.
import { isDesktop } from "../../bridge/bridge";
import { isLocalTarget } from "../../hosts/model/normalise";
import { isServiceEnabled } from "../../shell/model/services";
import { sshSessionRequest } from "../../hosts/store/connectRequest";
import { channelReady, startTerminal } from "../output/channel";
import { writeNotice } from "../widget/registry";
import { applyEncoding, sessionEncoding } from "./encoding";
import { DEFAULT_TELNET_PORT, SERIAL_DEFAULTS, serialLineText, type SessionParams } from "../model/records";
import { openSshSessions } from "./runtime";
import { recordSignIn } from "./authOffers";
import { offerLifecycle, type ConnectAnswer } from "../../prompts/store/offers";
import type { StoreAccess } from "./types";

export const DESKTOP_ONLY = "Terminal sessions need the Quenvel desktop app. This browser preview can only show the interface.";
export const SERIAL_TELNET_OFF = "Turn on Serial and Telnet in Services to connect to this host.";

export type ConnectOutcome =
  | { type: "created"; connectedNow: boolean }
  | { type: "halted"; text: string }
  | { type: "refused"; error: unknown }
  // Closed or replaced meanwhile: nothing to report.
  | { type: "gone" };

// `current` tells whether this connect is still the session's latest.
export async function connectSession(a: StoreAccess, id: string, params: SessionParams, current: () => boolean): Promise<ConnectOutcome> {
  offerLifecycle.connectStarted(id);
  if (!isDesktop()) return { type: "halted", text: DESKTOP_ONLY };
  try {
    if (params.protocol === "serial" || params.protocol === "telnet") return await connectRaw(a, id, params, current);
    return await connectSsh(a, id, params, current);
  } catch (e) {
    offerLifecycle.connectFailed(id);
    return { type: "refused", error: e };
  }
}

// Waits for the session's event listeners, so no early output is lost, and sets its encoding.
async function prepare(a: StoreAccess, id: string): Promise<void> {
  await channelReady(id);
  await applyEncoding(id, sessionEncoding(a, id));
}

async function connectRaw(a: StoreAccess, id: string, params: SessionParams, current: () => boolean): Promise<ConnectOutcome> {
  if (!isServiceEnabled(a.get().settings, "serial-telnet")) return { type: "halted", text: SERIAL_TELNET_OFF };
  await prepare(a, id);
  if (!current()) return { type: "gone" };
  if (params.protocol === "telnet") {
    await startTerminal(id, "create_telnet_session", { host: params.host, port: params.port || DEFAULT_TELNET_PORT });
    return { type: "created", connectedNow: false };
  }
  const line = { ...SERIAL_DEFAULTS, ...params.serial };
  await startTerminal(id, "create_serial_session", { port: params.host, ...line });
  if (!current()) return { type: "gone" };
  writeNotice(id, "Opened " + params.host + " at " + serialLineText(line) + ".");
  return { type: "created", connectedNow: true };
}

async function connectSsh(a: StoreAccess, id: string, params: SessionParams, current: () => boolean): Promise<ConnectOutcome> {
  const local = isLocalTarget(params.host, params.username);
  const { savedHosts, settings } = a.get();
  const made = sshSessionRequest(params, savedHosts, settings, local);
  if ("error" in made) return { type: "halted", text: made.error };
  await prepare(a, id);
  if (!current()) return { type: "gone" };
  for (const n of made.notices) writeNotice(id, n);
  if (made.openSsh) openSshSessions.add(id);
  const info = await startTerminal<ConnectAnswer | null>(id, "create_ssh_session", made.args);
  if (!current()) return { type: "gone" };
  if (info?.authMethod?.kind === "unknown") openSshSessions.add(id);
  if (!local) recordSignIn(a, id, params, info, made.request);
  return { type: "created", connectedNow: false };
}
