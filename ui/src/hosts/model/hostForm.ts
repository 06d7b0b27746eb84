// The host editor's form as plain data: its opening values, its checks and the host it saves.
import { normaliseGroupName, type SavedHost } from "./normalise";
import { proposedGroupName } from "./groups";
import { cleanSshAdvanced, type HostSshAdvanced } from "./sshAdvanced";
import { tunnelsOf, type SavedTunnel } from "../../forwards/model/tunnels";

export type FormProtocol = "ssh" | "telnet" | "serial";
export type FormAuth = "password" | "private_key" | "key_and_password" | "agent";
export const NEW_GROUP = "\u0000new";

export interface SerialSettings {
  baudRate: number;
  dataBits: number;
  parity: "none" | "even" | "odd";
  stopBits: number;
  flowControl: "none" | "hardware" | "software";
}
export const SERIAL_DEFAULTS: SerialSettings = { baudRate: 115200, dataBits: 8, parity: "none", stopBits: 1, flowControl: "none" };
export const BAUD_RATES = [300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600];

export const COLOURS: readonly [string, string][] = [
  ["Blue", "#4364f7"],
  ["Green", "#10b981"],
  ["Amber", "#f59e0b"],
  ["Red", "#f43f5e"],
  ["Purple", "#8b5cf6"],
  ["Cyan", "#06b6d4"],
  ["Grey", "#64748b"],
];

// A host's line settings over the defaults; older records kept them on the host itself.
export function serialOf(host: SavedHost | undefined): SerialSettings {
  const out: SerialSettings = { ...SERIAL_DEFAULTS };
  const s = host?.serial && typeof host.serial === "object" ? (host.serial as Record<string, unknown>) : {};
  for (const k of Object.keys(SERIAL_DEFAULTS) as (keyof SerialSettings)[]) {
    const v = s[k] ?? host?.[k];
    if (v !== undefined && v !== null) (out as unknown as Record<string, unknown>)[k] = v;
  }
  return out;
}

export interface HostDraft {
  name?: string;
  host?: string;
  port?: number;
  username?: string;
  authType?: string;
  privateKeyPath?: string;
}

export interface HostFormValues {
  protocol: FormProtocol;
  host: string;
  port: string;
  name: string;
  group: string; // "" for none, a name, or NEW_GROUP
  newGroup: string;
  terminalProfileId: string; // "" for the group's default
  encoding: string; // "" for the profile's
  username: string;
  authType: FormAuth;
  password: string;
  privateKey: string;
  passphrase: string;
  vaultKeyId: string;
  keyFileName: string;
  privateKeyPath: string;
  persistentSession: boolean | undefined;
  x11Forwarding: boolean;
  tunnels: SavedTunnel[];
  defaultDirectory: string;
  startupCommand: string;
  sshBackend: "builtin" | "openssh";
  advanced: HostSshAdvanced;
  tags: string;
  color: string;
  autoReconnect: boolean;
  reconnectIntervalSec: string;
  reconnectWindowMin: string;
  serial: SerialSettings;
}

export type CredentialField = "password" | "privateKey" | "passphrase";

const str = (v: unknown): string => (typeof v === "string" ? v : "");

function authOf(v: unknown): FormAuth {
  return v === "private_key" || v === "key_and_password" || v === "agent" ? v : "password";
}

export function initialValues(
  host: SavedHost | undefined,
  draft: HostDraft | undefined,
  defaultGroup: string | undefined,
  settingsWindowMin: number | undefined,
): HostFormValues {
  const src: Partial<SavedHost> = host ?? (draft as Partial<SavedHost> | undefined) ?? {};
  const protocol: FormProtocol = src.protocol === "telnet" || src.protocol === "serial" ? src.protocol : "ssh";
  const port = typeof src.port === "number" && src.port > 0 ? String(src.port) : protocol === "telnet" ? "23" : "22";
  const interval = Number(host?.reconnectIntervalSec);
  return {
    protocol,
    host: str(src.host),
    port,
    name: str(src.name),
    group: (host ? normaliseGroupName(host.group) : normaliseGroupName(defaultGroup)) ?? "",
    newGroup: "",
    terminalProfileId: str(host?.terminalProfileId),
    encoding: str(host?.encoding),
    username: str(src.username),
    authType: authOf(src.authType),
    password: "",
    privateKey: "",
    passphrase: "",
    vaultKeyId: str(host?.vaultKeyId),
    keyFileName: str(host?.keyFileName),
    privateKeyPath: str(src.privateKeyPath),
    persistentSession: typeof host?.persistentSession === "boolean" ? host.persistentSession : undefined,
    x11Forwarding: host?.x11Forwarding === true,
    tunnels: tunnelsOf(host),
    defaultDirectory: str(host?.defaultDirectory) || "~",
    startupCommand: str(host?.startupCommand),
    sshBackend: host?.sshBackend === "openssh" ? "openssh" : "builtin",
    advanced: { ...(host?.sshAdvanced ?? {}) },
    tags: Array.isArray(host?.tags) ? host.tags.join(", ") : "",
    color: str(host?.color) || COLOURS[0][1],
    autoReconnect: host?.autoReconnect !== false,
    reconnectIntervalSec: String(Number.isFinite(interval) && interval >= 1 ? interval : 5),
    reconnectWindowMin: String(clampWindow(Number(host?.reconnectWindowMin ?? settingsWindowMin ?? 10))),
    serial: serialOf(host),
  };
}

function clampWindow(n: number): number {
  return Number.isFinite(n) ? Math.min(120, Math.max(1, Math.round(n))) : 10;
}

// Telnet takes port 23 for an empty or 22 port, SSH takes 22 back from 23.
export function withProtocol(v: HostFormValues, protocol: FormProtocol): HostFormValues {
  let port = v.port;
  if (protocol === "telnet" && (port.trim() === "" || port.trim() === "22")) port = "23";
  if (protocol === "ssh" && port.trim() === "23") port = "22";
  return { ...v, protocol, port };
}

export type FormErrors = Partial<Record<"host" | "port", string>>;

export function validate(v: HostFormValues): FormErrors {
  const errors: FormErrors = {};
  const host = v.host.trim();
  if (!host) errors.host = v.protocol === "serial" ? "Choose a serial port" : "Enter a hostname or IP address";
  else if (/\s/.test(host)) errors.host = "Hostnames can’t contain spaces";
  if (v.protocol !== "serial" && v.port.trim() !== "") {
    const p = v.port.trim();
    if (!/^\d+$/.test(p) || Number(p) < 1 || Number(p) > 65535) errors.port = "Use 1–65535";
  }
  return errors;
}

export interface SaveContext {
  original: SavedHost | undefined;
  groupNames: readonly string[];
  settingsWindowMin: number | undefined;
  // Credential fields that are hidden (locked vault) are never sent.
  credentialsHidden: boolean;
  touched: ReadonlySet<CredentialField>;
}

const KEY_METHODS = new Set<FormAuth>(["private_key", "key_and_password"]);

// The host to hand to addHost or updateHost. Members set to undefined remove a field on update.
export function buildHost(v: HostFormValues, ctx: SaveContext): Partial<SavedHost> {
  const ssh = v.protocol === "ssh";
  const host = v.host.trim();
  const portText = v.port.trim();
  const out: Partial<SavedHost> = {
    name: v.name.trim() || host,
    group: groupOf(v, ctx.groupNames),
    host,
    port: v.protocol === "serial" ? 0 : portText === "" ? (v.protocol === "telnet" ? 23 : 22) : Number(portText),
    username: ssh ? v.username.trim() || "root" : v.username.trim(),
    authType: v.authType,
    keyFileName: v.keyFileName || undefined,
    privateKeyPath: v.privateKeyPath || undefined,
    vaultKeyId: KEY_METHODS.has(v.authType) && v.vaultKeyId ? v.vaultKeyId : undefined,
    defaultDirectory: v.defaultDirectory.trim() || "~",
    startupCommand: v.startupCommand.trim() || undefined,
    sshBackend: v.sshBackend === "openssh" ? "openssh" : undefined,
    sshAdvanced: cleanSshAdvanced(v.advanced),
    color: v.color,
    tags: v.tags.split(",").map((t) => t.trim()).filter((t) => t !== ""),
    autoReconnect: v.autoReconnect,
    reconnectIntervalSec: intervalOf(v.reconnectIntervalSec),
    reconnectWindowMin: windowOf(v, ctx),
    maxReconnectAttempts: undefined,
    protocol: ssh ? undefined : v.protocol,
    serial: v.protocol === "serial" ? { ...SERIAL_DEFAULTS, ...v.serial } : ctx.original?.serial,
    tunnels: v.tunnels.length > 0 ? v.tunnels : undefined,
    x11Forwarding: v.x11Forwarding || undefined,
    persistentSession: v.persistentSession,
    terminalProfileId: v.terminalProfileId || undefined,
    encoding: v.encoding || undefined,
  };
  Object.assign(out, credentialMembers(v, ctx));
  return out;
}

function groupOf(v: HostFormValues, names: readonly string[]): string | undefined {
  if (v.group === NEW_GROUP) return normaliseGroupName(v.newGroup.trim() || proposedGroupName(names));
  return normaliseGroupName(v.group);
}

function intervalOf(text: string): number {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(n) ? Math.max(1, n) : 5;
}

function windowOf(v: HostFormValues, ctx: SaveContext): number | undefined {
  const n = clampWindow(Number(v.reconnectWindowMin));
  const ownBefore = typeof ctx.original?.reconnectWindowMin === "number";
  if (!ownBefore && n === clampWindow(Number(ctx.settingsWindowMin ?? 10))) return undefined;
  return n;
}

function credentialMembers(v: HostFormValues, ctx: SaveContext): Partial<SavedHost> {
  if (ctx.credentialsHidden) return {};
  const fields: [CredentialField, "password" | "privateKey" | "privateKeyPassphrase", string][] = [
    ["password", "password", v.password],
    ["privateKey", "privateKey", v.privateKey.trim()],
    ["passphrase", "privateKeyPassphrase", v.passphrase],
  ];
  const out: Partial<SavedHost> = {};
  for (const [field, member, value] of fields) {
    if (ctx.original ? ctx.touched.has(field) : value !== "") out[member] = value;
  }
  return out;
}

// The form differs from how it opened, or a credential field was touched.
export function isDirty(now: HostFormValues, opened: HostFormValues, touched: ReadonlySet<CredentialField>): boolean {
  return touched.size > 0 || JSON.stringify(now) !== JSON.stringify(opened);
}

// "Advanced" opens by itself for a host that uses any of its settings.
export function advancedStartsOpen(host: SavedHost | undefined, advancedOn: boolean): boolean {
  if (!host) return false;
  return (
    !!str(host.startupCommand) ||
    host.sshBackend === "openssh" ||
    (Array.isArray(host.tunnels) && host.tunnels.length > 0) ||
    host.x11Forwarding === true ||
    typeof host.persistentSession === "boolean" ||
    (advancedOn && cleanSshAdvanced(host.sshAdvanced) !== undefined) ||
    (str(host.defaultDirectory) !== "" && host.defaultDirectory !== "~")
  );
}
