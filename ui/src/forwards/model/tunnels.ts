// Forwards and saved tunnels as the page shows and checks them: their descriptions, the reason
// of a forward that ended by itself, new tunnel ids, and the checks of the new-tunnel form and
// of a host's saved tunnels.
import { isLocalSessionRecord } from "../../hosts/model/normalise";

export type ForwardKind = "local" | "remote" | "dynamic";

// The page's copy of a running forward, as the core lists it.
export interface Forward {
  id: string;
  sessionId: string;
  kind: ForwardKind;
  localPort: number;
  localHost: string;
  remoteHost: string;
  remotePort: number;
  savedId: string | null;
}

// A tunnel kept with a saved host.
export interface SavedTunnel {
  id: string;
  kind: ForwardKind;
  name?: string;
  localPort: number;
  localHost?: string;
  remoteHost?: string;
  remotePort: number;
  autoStart: boolean;
}

type Route = Pick<Forward, "kind" | "localPort" | "localHost" | "remoteHost" | "remotePort">;

export function describeForward(f: Route): string {
  if (f.kind === "dynamic") return `SOCKS 127.0.0.1:${f.localPort}`;
  if (f.kind === "remote")
    return `server ${f.remoteHost || "localhost"}:${f.remotePort} -> ${f.localHost || "127.0.0.1"}:${f.localPort}`;
  return `127.0.0.1:${f.localPort} -> ${f.remoteHost}:${f.remotePort}`;
}

export function describeSavedTunnel(t: SavedTunnel): string {
  return describeForward({
    kind: t.kind,
    localPort: t.localPort,
    localHost: t.localHost ?? "127.0.0.1",
    remoteHost: t.remoteHost ?? (t.kind === "remote" ? "localhost" : ""),
    remotePort: t.remotePort ?? 0,
  });
}

// Why a forward ended, from its "port-forward-exit" payload.
export function exitReason(message: string | null | undefined, code: number | null | undefined): string {
  const text = (message ?? "").trim();
  if (text) return text;
  return code == null ? "ssh exited" : `ssh exited with code ${code}`;
}

export function stoppedNotice(f: Route, message: string | null | undefined, code: number | null | undefined): string {
  return `Tunnel ${describeForward(f)} stopped: ${exitReason(message, code)}`;
}

// `uuid` is null where random UUIDs are unavailable.
export function newTunnelId(
  uuid: (() => string) | null = globalThis.crypto?.randomUUID?.bind(globalThis.crypto) ?? null,
  now: () => number = Date.now,
): string {
  return uuid ? `tun-${uuid().slice(0, 8)}` : `tun-${now().toString(36)}`;
}

// A port typed as text: all digits, 1 to 65535.
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : null;
}

const HOST_CHARS = /^[A-Za-z0-9._:-]+$/;
const portOk = (n: number | undefined) => Number.isInteger(n) && (n as number) >= 1 && (n as number) <= 65535;

// Hosts typed into the form: the characters above, and no leading "-".
export function formHostOk(host: string): boolean {
  return HOST_CHARS.test(host) && !host.startsWith("-");
}

export const kBadPort = "Use a port from 1 to 65535.";
export const kBadHost = 'Use a hostname or IP address (letters, digits, ".", "-", "_", ":").';

export type FormField =
  | "pf-session"
  | "pf-local-port"
  | "pf-remote-host"
  | "pf-remote-port"
  | "pf-server-port"
  | "pf-target-host"
  | "pf-target-port"
  | "pf-socks-port";

export interface FormValues {
  sessionId: string | null;
  kind: ForwardKind;
  localPort: string;
  remoteHost: string;
  remotePort: string;
  serverPort: string;
  targetHost: string;
  targetPort: string;
  socksPort: string;
}

export interface StartRequest {
  kind: ForwardKind;
  localPort: number;
  localHost?: string;
  remoteHost?: string;
  remotePort?: number;
}

export type FormCheck = { ok: true; sessionId: string; start: StartRequest } | { ok: false; field: FormField; message: string };

// The new-tunnel form's checks in their order; the first problem stops them. Ports that running
// forwards hold are refused here, before the core is asked.
export function checkForm(v: FormValues, running: readonly Forward[]): FormCheck {
  const fail = (field: FormField, message: string): FormCheck => ({ ok: false, field, message });
  if (!v.sessionId) return fail("pf-session", "Choose an SSH session.");
  const sessionId = v.sessionId;
  if (v.kind === "local" || v.kind === "dynamic") {
    const field = v.kind === "local" ? "pf-local-port" : "pf-socks-port";
    const localPort = parsePort(v.kind === "local" ? v.localPort : v.socksPort);
    if (localPort == null) return fail(field, kBadPort);
    if (running.some((f) => f.kind !== "remote" && f.localPort === localPort))
      return fail(field, `Local port ${localPort} is already used by another tunnel.`);
    if (v.kind === "dynamic") return { ok: true, sessionId, start: { kind: "dynamic", localPort } };
    const remotePort = parsePort(v.remotePort);
    if (remotePort == null) return fail("pf-remote-port", kBadPort);
    const remoteHost = v.remoteHost.trim();
    if (!formHostOk(remoteHost)) return fail("pf-remote-host", kBadHost);
    return { ok: true, sessionId, start: { kind: "local", localPort, remoteHost, remotePort } };
  }
  const serverPort = parsePort(v.serverPort);
  if (serverPort == null) return fail("pf-server-port", kBadPort);
  const targetPort = parsePort(v.targetPort);
  if (targetPort == null) return fail("pf-target-port", kBadPort);
  const targetHost = v.targetHost.trim();
  if (!formHostOk(targetHost)) return fail("pf-target-host", kBadHost);
  if (running.some((f) => f.kind === "remote" && f.sessionId === sessionId && f.remotePort === serverPort))
    return fail("pf-server-port", `Server port ${serverPort} is already forwarded on this session.`);
  return {
    ok: true,
    sessionId,
    start: { kind: "remote", remotePort: serverPort, remoteHost: "localhost", localHost: targetHost, localPort: targetPort },
  };
}

// The first problem of one saved tunnel, or null.
export function tunnelProblem(t: SavedTunnel): string | null {
  if (!portOk(t.localPort))
    return t.kind === "remote" ? "Use a port from 1 to 65535 on this side." : "Use a local port from 1 to 65535.";
  if (t.kind === "local") {
    if (!t.remoteHost || !HOST_CHARS.test(t.remoteHost)) return "Enter the destination host.";
    if (!portOk(t.remotePort)) return "Use a destination port from 1 to 65535.";
  }
  if (t.kind === "remote") {
    if (!portOk(t.remotePort)) return "Use a server port from 1 to 65535.";
    if (t.localHost && !HOST_CHARS.test(t.localHost)) return "Enter a valid host on this side.";
  }
  return null;
}

// A host's tunnels checked in order, one problem at most per tunnel, numbered from 1.
export function hostTunnelProblems(tunnels: readonly SavedTunnel[]): string[] {
  const problems: string[] = [];
  tunnels.forEach((t, i) => {
    const own = tunnelProblem(t);
    const listens = t.kind !== "remote";
    const clash = listens && tunnels.slice(0, i).some((e) => e.kind !== "remote" && e.localPort === t.localPort);
    if (own) problems.push(`Tunnel ${i + 1}: ${own}`);
    else if (clash) problems.push(`Tunnel ${i + 1}: local port ${t.localPort} is used by another tunnel of this host.`);
  });
  return problems;
}

// What the page needs of a terminal session here.
export interface SessionLike {
  id: string;
  hostId?: string;
  name?: string;
  customName?: string;
  host?: string;
  username?: string;
  status?: string;
  protocol?: unknown;
  isLocalFolder?: unknown;
}

// A session over SSH: not a local folder or terminal, no serial or telnet line, and not this
// computer's own shell (a user on a loopback address is an SSH host).
export function isRemoteSshSession(s: SessionLike): boolean {
  return !s.protocol && !isLocalSessionRecord(s);
}

// The connected SSH sessions of a host, the active one first, the others in store order.
export function connectedSessionsOfHost<S extends SessionLike>(
  sessions: Record<string, S>,
  activeId: string | null,
  hostId: string,
  except?: string,
): S[] {
  const all = Object.values(sessions).filter(
    (s) => s.hostId === hostId && s.id !== except && s.status === "connected" && isRemoteSshSession(s),
  );
  const active = all.filter((s) => s.id === activeId);
  return [...active, ...all.filter((s) => s.id !== activeId)];
}

export const sessionName = (s: SessionLike): string => (s.customName ?? "").trim() || (s.name ?? "");

// How the session select names a session: as its tab does (its own name, else its saved host's,
// else its name), with its number among them, in the order given, where several share a name.
export function sessionChoiceLabels(sessions: readonly SessionLike[], hostName: (hostId: string) => string | undefined): Map<string, string> {
  const base = sessions.map((s) => {
    const own = (s.customName ?? "").trim();
    const saved = s.hostId && s.isLocalFolder !== true ? (hostName(s.hostId) ?? "").trim() : "";
    return own || saved || (s.name ?? "");
  });
  const count = new Map<string, number>();
  for (const b of base) count.set(b, (count.get(b) ?? 0) + 1);
  const seen = new Map<string, number>();
  const out = new Map<string, string>();
  sessions.forEach((s, i) => {
    const b = base[i];
    if ((count.get(b) ?? 0) < 2) return out.set(s.id, b);
    const n = (seen.get(b) ?? 0) + 1;
    seen.set(b, n);
    out.set(s.id, `${b} (${n})`);
  });
  return out;
}

// The session the form starts with: the last choice while it is there, else the active session
// when it is one of the choices, else the first.
export function preselectSession(choices: readonly string[], last: string | null, active: string | null): string | null {
  if (last && choices.includes(last)) return last;
  if (active && choices.includes(active)) return active;
  return choices[0] ?? null;
}

// A running forward's route as its row shows it: where it listens and where it leads.
export function forwardRoute(f: Route): { from: string; to: string } {
  if (f.kind === "dynamic") return { from: `127.0.0.1:${f.localPort}`, to: "SOCKS5 via server" };
  if (f.kind === "remote")
    return { from: `server ${f.remoteHost || "localhost"}:${f.remotePort}`, to: `${f.localHost || "127.0.0.1"}:${f.localPort}` };
  return { from: `127.0.0.1:${f.localPort}`, to: `${f.remoteHost}:${f.remotePort}` };
}

export const kindBadge = (kind: ForwardKind): string | null => (kind === "remote" ? "Remote" : kind === "dynamic" ? "SOCKS" : null);

// A port field of the tunnel editor: digits only, nothing is 0, and 0 shows as empty.
export function editorPort(text: string): number {
  const digits = text.replace(/\D/g, "").slice(0, 5);
  return digits === "" ? 0 : Number(digits);
}
export const editorPortText = (n: number | undefined): string => (n ? String(n) : "");

// The tunnel "Add tunnel" appends.
export function newSavedTunnel(id: string): SavedTunnel {
  return { id, kind: "local", localPort: 0, remoteHost: "127.0.0.1", remotePort: 0, autoStart: true };
}

// A saved tunnel as the editor changes it: an empty name is removed.
export function withTunnelPatch(t: SavedTunnel, patch: Partial<SavedTunnel>): SavedTunnel {
  const next: SavedTunnel = { ...t, ...patch };
  if (!next.name) delete next.name;
  return next;
}

// The tunnels of a copied host, each with an id of its own.
export function tunnelsWithNewIds(tunnels: unknown, makeId: () => string = newTunnelId): SavedTunnel[] | undefined {
  if (!Array.isArray(tunnels) || tunnels.length === 0) return undefined;
  return (tunnels as SavedTunnel[]).map((t) => ({ ...t, id: makeId() }));
}

// A host's saved tunnels, whatever its record holds.
export const tunnelsOf = (host: Record<string, unknown> | undefined): SavedTunnel[] =>
  Array.isArray(host?.tunnels) ? (host.tunnels as SavedTunnel[]) : [];
