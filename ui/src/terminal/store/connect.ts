// Connecting a session through the core (SSH and local shells, serial lines, telnet), what a
// refused connect means, and how the store follows the session's output and exit.
import { invokeCommand, isDesktop } from "../../bridge/bridge";
import { isLocalHost } from "../../shell/store/firstState";
import { resolveConnectRequest, VAULT_LOCKED_CONNECT, type ConnectRequest } from "../../hosts/store/connectRequest";
import * as vault from "../../vault/store/vault";
import { addExitListener, addOutputListener, channelReady, recentOutput, type ExitPayload } from "../output/channel";
import { resendSize, terminalSize, writeNotice } from "../widget/registry";
import { applyEncoding, encodingOfHost } from "./encoding";
import { classifyOpenSshOutput, errorText, failureCode, hintFor, NO_RECONNECT_CODES } from "./failure";
import { DEFAULT_SSH_PORT, DEFAULT_TELNET_PORT, type SerialLine, type SessionParams } from "../model/records";
import { notifySessionConnected } from "../../bridge/sessionEvents";
import { clearBudget, connectGeneration, dropSubscriptions, openSshSessions, sessionParams, subscriptions } from "./runtime";
import { scheduleReconnect, serviceOn, type StoreAccess } from "./schedule";
import { patchSession } from "./sessions";
import { recordSignIn } from "./authOffers";
import { offerLifecycle, type AuthOffer, type ConnectAnswer } from "../../prompts/store/offers";

export const DESKTOP_ONLY = "Terminal sessions need the Quenvel desktop app. This browser preview can only show the interface.";
export const SERIAL_TELNET_OFF = "Turn on Serial and Telnet in Services to connect to this host.";
const SUCCESS_UPTIME_MS = 20_000;
const OPENSSH_TAIL_CHARS = 600;
const DEFAULT_X11_DISPLAY = "127.0.0.1:6000";
export const SERIAL_DEFAULTS: Required<SerialLine> = { baudRate: 115200, dataBits: 8, parity: "none", stopBits: 1, flowControl: "none" };

function disconnected(a: StoreAccess, id: string, error?: string): void {
  patchSession(a.set, a.get, id, {
    status: "disconnected",
    reconnectCountdown: undefined,
    reconnectWaitingForNetwork: false,
    ...(error !== undefined ? { error } : {}),
  });
}

function nullIfEmpty(v: string | null | undefined): string | null {
  return v === undefined || v === null || v === "" ? null : v;
}

export function serialLineText(line: SerialLine | undefined): string {
  const l = { ...SERIAL_DEFAULTS, ...line };
  return l.baudRate + " " + l.dataBits + String(l.parity).charAt(0).toUpperCase() + l.stopBits;
}

// A refused connect: cancelled ones are silent, the others say why and reconnect unless the
// class forbids it.
export function handleConnectFailure(a: StoreAccess, id: string, e: unknown): void {
  const code = failureCode(e);
  if (code === "cancelled") return;
  const s = a.get().sessions[id];
  if (!s) return;
  const message = errorText(e);
  writeNotice(id, "Could not start the session: " + message, "error");
  const hint = hintFor(code);
  if (NO_RECONNECT_CODES.has(code)) {
    if (hint) writeNotice(id, hint);
    clearBudget(id);
    disconnected(a, id, message);
    return;
  }
  if (hint && s.reconnectAttempts <= 1) writeNotice(id, hint);
  patchSession(a.set, a.get, id, { error: message });
  scheduleReconnect(a, id);
}

export function handleExit(a: StoreAccess, id: string, payload: Partial<ExitPayload> | null | undefined): void {
  const s = a.get().sessions[id];
  if (!s) return;
  const code = typeof payload?.code === "number" ? payload.code : null;
  const uptime = typeof payload?.uptimeMs === "number" ? payload.uptimeMs : 0;
  if (uptime >= SUCCESS_UPTIME_MS) {
    clearBudget(id);
    patchSession(a.set, a.get, id, { reconnectAttempts: 0 });
  }
  patchSession(a.set, a.get, id, { exitCode: code, authOffer: offerLifecycle.exited(id, s.authOffer as AuthOffer | null | undefined) });
  if (code === 0) {
    writeNotice(id, "Session ended.");
    return disconnected(a, id);
  }
  const cls = openSshSessions.has(id) && code === 255 ? classifyOpenSshOutput(recentOutput(id, OPENSSH_TAIL_CHARS)) : null;
  writeNotice(id, "Connection closed (exit code " + (code === null ? "unknown" : code) + ").", "error");
  if (cls && NO_RECONNECT_CODES.has(cls)) {
    const hint = hintFor(cls);
    if (hint) writeNotice(id, hint);
    clearBudget(id);
    return disconnected(a, id);
  }
  scheduleReconnect(a, id);
}

// Follows a session's events; older subscriptions of the same id are dropped first.
export function followSession(a: StoreAccess, id: string): void {
  dropSubscriptions(id);
  const offOutput = addOutputListener(id, () => {
    const s = a.get().sessions[id];
    if (s?.status !== "connecting") return;
    patchSession(a.set, a.get, id, { status: "connected", error: undefined });
    if (!s.protocol) notifySessionConnected(id);
  });
  const offExit = addExitListener(id, (p) => handleExit(a, id, p));
  subscriptions.set(id, [offOutput, offExit]);
}

export async function connectSession(a: StoreAccess, id: string): Promise<void> {
  const params = sessionParams.get(id);
  if (!params || !a.get().sessions[id]) return;
  const generation = (connectGeneration.get(id) ?? 0) + 1;
  connectGeneration.set(id, generation);
  const current = () => connectGeneration.get(id) === generation && !!a.get().sessions[id];
  offerLifecycle.connectStarted(id);
  if (!isDesktop()) {
    writeNotice(id, DESKTOP_ONLY, "error");
    return disconnected(a, id);
  }
  try {
    if (params.protocol === "serial" || params.protocol === "telnet") await connectRaw(a, id, params, current);
    else await connectSsh(a, id, params, current);
  } catch (e) {
    offerLifecycle.connectFailed(id);
    if (current()) handleConnectFailure(a, id, e);
  }
}

async function prepare(a: StoreAccess, id: string, params: SessionParams): Promise<void> {
  await channelReady(id);
  const host = a.get().savedHosts.find((h) => h.id === params.hostId) ?? params.savedHost;
  await applyEncoding(id, encodingOfHost(host, a.get().settings));
}

async function connectRaw(a: StoreAccess, id: string, params: SessionParams, current: () => boolean): Promise<void> {
  if (!serviceOn(a, "serial-telnet")) {
    writeNotice(id, SERIAL_TELNET_OFF, "error");
    return disconnected(a, id);
  }
  await prepare(a, id, params);
  if (!current()) return;
  if (params.protocol === "serial") {
    const line = { ...SERIAL_DEFAULTS, ...params.serial };
    await invokeCommand("create_serial_session", {
      sessionId: id,
      port: params.host,
      baudRate: line.baudRate,
      dataBits: line.dataBits,
      parity: line.parity,
      stopBits: line.stopBits,
      flowControl: line.flowControl,
    });
    if (!current()) return;
    writeNotice(id, "Opened " + params.host + " at " + serialLineText(line) + ".");
    if (a.get().sessions[id]?.status === "connecting") patchSession(a.set, a.get, id, { status: "connected", error: undefined });
  } else {
    const size = terminalSize(id);
    await invokeCommand("create_telnet_session", {
      sessionId: id,
      host: params.host,
      port: params.port || DEFAULT_TELNET_PORT,
      cols: size?.cols ?? null,
      rows: size?.rows ?? null,
    });
    if (!current()) return;
  }
  resendSize(id);
}

async function connectSsh(a: StoreAccess, id: string, params: SessionParams, current: () => boolean): Promise<void> {
  const local = isLocalHost(params.host);
  let secrets = params.transientSecrets;
  if (!secrets && !local) {
    const found = vault.resolveHostCredentials(params.hostId, params.vaultKeyId);
    if (!found) {
      writeNotice(id, VAULT_LOCKED_CONNECT, "error");
      return disconnected(a, id);
    }
    secrets = found;
  }
  let request: ConnectRequest | null = null;
  if (!local) {
    const { savedHosts, settings } = a.get();
    const hosts = params.savedHost && !savedHosts.some((h) => h.id === params.hostId) ? [...savedHosts, params.savedHost] : savedHosts;
    const r = resolveConnectRequest(
      { hostId: params.hostId, host: params.host, port: params.port, username: params.username, sshBackend: params.sshBackend, secrets },
      hosts,
      settings,
    );
    if ("error" in r) {
      writeNotice(id, r.error, "error");
      return disconnected(a, id);
    }
    request = r;
  }
  await prepare(a, id, params);
  if (!current()) return;
  for (const n of request?.notices ?? []) writeNotice(id, n);
  const settings = a.get().settings;
  const x11 = settings.tunnelsPlus as { x11Display?: string } | undefined;
  const x11Display =
    params.x11 && serviceOn(a, "tunnels-plus") ? (x11?.x11Display ?? "").trim() || DEFAULT_X11_DISPLAY : null;
  const engine = request?.engine ?? (params.sshBackend === "openssh" ? "openssh" : "builtin");
  if (engine === "openssh" && !local) openSshSessions.add(id);
  const persistentSession =
    !local && serviceOn(a, "persistent-sessions") && !params.startupCommand ? (params.persistentName ?? null) : null;
  const used = request?.secrets ?? secrets ?? {};
  const size = terminalSize(id);
  const info = await invokeCommand<ConnectAnswer | null>("create_ssh_session", {
    sessionId: id,
    host: params.host,
    port: params.port || DEFAULT_SSH_PORT,
    username: request?.username || params.username,
    password: nullIfEmpty(used.password),
    privateKey: nullIfEmpty(used.privateKey),
    keyPassphrase: nullIfEmpty(used.privateKeyPassphrase),
    defaultDir: nullIfEmpty(params.defaultDir),
    startupCommand: nullIfEmpty(params.startupCommand),
    cols: size?.cols ?? null,
    rows: size?.rows ?? null,
    backend: engine,
    x11Display,
    persistentSession,
    options: local ? null : (request?.options ?? null),
  });
  if (!current()) return;
  if (info?.authMethod?.kind === "unknown") openSshSessions.add(id);
  if (!local) recordSignIn(a, id, params, info, request);
  resendSize(id);
}
