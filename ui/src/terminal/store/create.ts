// The session records of the three ways the store opens a terminal (a saved host, a local
// shell, a quick connect) with the connection parameters kept beside them.
import { isLocalTarget, type SavedHost } from "../../hosts/model/normalise";
import type { Settings } from "../../shell/model/settings";
import { legacySecretsFor } from "../../state/store/legacySecrets";
import { projectName } from "../../shell/model/projects";
import { windowMinutesOf } from "./failure";
import { LOCAL_ACCENT, serialLineText, type SerialLine, type Session, type SessionParams, type TransientSecrets, type WindowPosition } from "../model/records";

const HOST_WINDOW = { width: 680, height: 480 };
const LOCAL_WINDOW = { width: 720, height: 520 };
const WINDOW_ORIGIN = 40;
const WINDOW_STEP = 30;
const WINDOW_SLOTS = 6;
const MIN_Z = 20;
const DEFAULT_INTERVAL_SEC = 5;
const KEY_METHODS: readonly string[] = ["private_key", "key_and_password"];

function uuid(): string {
  const c = typeof crypto !== "undefined" ? crypto : undefined;
  return typeof c?.randomUUID === "function" ? c.randomUUID() : Date.now().toString(36);
}

export const newHostSessionId = () => "sess-" + uuid();
export const newLocalSessionId = () => "local-" + uuid();
export const newQuickHostId = () => "quick-" + uuid();

export function onWindows(): boolean {
  return typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent);
}

// A new floating window: stepped down and right, above every other window.
export function newWindow(sessions: Record<string, Session>, size: { width: number; height: number }): WindowPosition {
  const list = Object.values(sessions);
  const xy = WINDOW_ORIGIN + (list.length % WINDOW_SLOTS) * WINDOW_STEP;
  const top = Math.max(0, ...list.map((s) => s.windowPosition?.zIndex ?? 0));
  return { x: xy, y: xy, ...size, zIndex: Math.max(MIN_Z, top + 1), isMinimized: false, isMaximized: false };
}

const WINDOWS_ONLY_SHELLS = ["powershell", "cmd", "gitbash", "wsl"];
const LOCAL_SHELL_NAMES = ["powershell", "pwsh", "cmd", "gitbash", "bash", "wsl", "zsh", "fish", "sh"];

// A shell id as this computer can start it: Windows shells become the default shell elsewhere.
export function shellForPlatform(id: string, windows = onWindows()): string {
  const shell = id.trim();
  if (!windows && (WINDOWS_ONLY_SHELLS.includes(shell) || shell.startsWith("wsl:"))) return "";
  return shell;
}

// The shell id a saved host with a local address names in its startup command, or undefined.
export function localShellOfCommand(command: string | undefined): string | undefined {
  const c = (command ?? "").trim();
  if (LOCAL_SHELL_NAMES.includes(c.toLowerCase())) return c.toLowerCase();
  const m = /^wsl:([A-Za-z0-9][A-Za-z0-9._-]{0,63})$/i.exec(c);
  return m ? "wsl:" + m[1] : undefined;
}

export function shellLabel(id: string): string {
  if (id === "powershell" || id === "pwsh") return "PowerShell";
  if (id === "cmd") return "Command Prompt";
  if (id === "gitbash") return "Git Bash";
  if (id === "wsl") return "WSL";
  if (id.startsWith("wsl:")) return id.slice(4) + " (WSL)";
  if (id === "") return "Default shell";
  return id;
}

// The persistent tmux or screen session name for a host, unique among the open sessions.
export function persistentNameFor(hostId: string, taken: ReadonlySet<string>, preferred?: string): string {
  if (preferred && !taken.has(preferred)) return preferred;
  const tail = hostId.replace(/[^A-Za-z0-9]/g, "").slice(-6).toLowerCase() || "host";
  for (let n = 1; ; n++) {
    const name = "quenvel-" + tail + "-" + n;
    if (!taken.has(name)) return name;
  }
}

export function ownSecrets(host: SavedHost): TransientSecrets | undefined {
  const out: TransientSecrets = { ...legacySecretsFor(host.id) };
  for (const f of ["password", "privateKey", "privateKeyPassphrase"] as const) {
    const v = host[f];
    if (typeof v === "string" && v !== "") out[f] = v;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

function reconnectFields(host: SavedHost, settings: Settings, local: boolean) {
  const interval =
    typeof host.reconnectIntervalSec === "number" && host.reconnectIntervalSec > 0
      ? host.reconnectIntervalSec
      : (settings.reconnectIntervalSec ?? DEFAULT_INTERVAL_SEC);
  return {
    autoReconnect: local ? false : (host.autoReconnect ?? settings.autoReconnectEnabled ?? true),
    reconnectIntervalSec: interval,
    reconnectWindowMin: windowMinutesOf(host.reconnectWindowMin, host.maxReconnectAttempts, interval),
  };
}

// The line settings a serial host gives; missing ones take the defaults when connecting.
function serialLineOf(host: SavedHost): SerialLine {
  const line: SerialLine = {};
  // The editor keeps them in `serial`; older records kept them on the host itself.
  const saved = host.serial && typeof host.serial === "object" ? (host.serial as Record<string, unknown>) : {};
  for (const k of ["baudRate", "dataBits", "parity", "stopBits", "flowControl"] as const) {
    const v = saved[k] ?? host[k];
    if (v !== undefined && v !== null) (line as Record<string, unknown>)[k] = v;
  }
  return line;
}

export interface HostSessionInput {
  host: SavedHost;
  sessions: Record<string, Session>;
  settings: Settings;
  persistentOn: boolean;
  transientSecrets?: TransientSecrets;
  restorable: boolean;
  preferredPersistentName?: string;
}

export function hostSession(input: HostSessionInput): { session: Session; params: SessionParams } {
  const { host, settings } = input;
  const id = newHostSessionId();
  const address = (host.host ?? "").trim();
  const protocol = host.protocol === "serial" || host.protocol === "telnet" ? host.protocol : "ssh";
  const local = protocol === "ssh" && isLocalTarget(address, host.username);
  const startup = (host.startupCommand ?? "").trim();
  let persistentName: string | undefined;
  if (protocol === "ssh" && !local && !startup && input.persistentOn) {
    const wanted = host.persistentSession ?? (settings.persistentSessions as { defaultOn?: boolean } | undefined)?.defaultOn ?? false;
    if (wanted) {
      const taken = new Set(Object.values(input.sessions).map((s) => s.persistentName).filter((n): n is string => !!n));
      persistentName = persistentNameFor(host.id, taken, input.preferredPersistentName);
    }
  }
  const serial = protocol === "serial" ? serialLineOf(host) : undefined;
  const username = host.username ?? "";
  const name =
    protocol === "telnet" ? "telnet " + address : protocol === "serial" ? address + " · " + serialLineText(serial) : username + "@" + address;
  const port = Number(host.port) || 0;
  const session: Session = {
    id,
    hostId: host.id,
    name,
    ...(protocol !== "ssh" ? { protocol } : {}),
    ...(persistentName ? { persistentName } : {}),
    accentColor: host.color,
    host: address,
    port,
    username,
    status: "connecting",
    reconnectAttempts: 0,
    ...reconnectFields(host, settings, local),
    currentWorkingDirectory: (host.defaultDirectory ?? "").trim() || "~",
    history: [],
    windowPosition: newWindow(input.sessions, HOST_WINDOW),
    ...(input.restorable ? { restore: { kind: "host" as const, hostId: host.id } } : {}),
  };
  const localShell = local ? shellForPlatform(localShellOfCommand(startup) ?? String(settings.defaultLocalShell ?? "")) : undefined;
  const params: SessionParams = {
    host: address,
    port: protocol === "ssh" ? port || 22 : port,
    username,
    hostId: host.id,
    transientSecrets: input.transientSecrets,
    vaultKeyId: KEY_METHODS.includes(String(host.authType)) ? host.vaultKeyId : undefined,
    defaultDir: (host.defaultDirectory ?? "").trim() || null,
    startupCommand: local ? localShell || null : startup || null,
    sshBackend: host.sshBackend,
    protocol,
    serial,
    x11: protocol === "ssh" && !local && host.x11Forwarding === true,
    persistentName,
    savedHost: host,
  };
  return { session, params };
}

export function localSession(shellId: string, sessions: Record<string, Session>): { session: Session; params: SessionParams } {
  const id = newLocalSessionId();
  const shell = shellForPlatform(shellId);
  const session: Session = {
    id,
    hostId: "local-terminal",
    name: shellLabel(shell) + " [local]",
    accentColor: LOCAL_ACCENT,
    host: "localhost",
    port: 0,
    username: "local",
    status: "connecting",
    reconnectAttempts: 0,
    autoReconnect: false,
    reconnectIntervalSec: DEFAULT_INTERVAL_SEC,
    currentWorkingDirectory: "~",
    history: [],
    windowPosition: newWindow(sessions, LOCAL_WINDOW),
  };
  const params: SessionParams = {
    host: "localhost",
    port: 22,
    username: "",
    hostId: "local-terminal",
    transientSecrets: {},
    defaultDir: null,
    startupCommand: shell || null,
    protocol: "ssh",
  };
  return { session, params };
}

export interface ShellChoice {
  id: string;
  label: string;
  detail?: string;
}

// The shells offered for a local terminal when the detected list is not used; a configured
// shell that is not among them comes first, marked as missing.
export function localShellChoices(configured: string | undefined, windows = onWindows()): ShellChoice[] {
  const base: ShellChoice[] = windows
    ? [
        { id: "powershell", label: "PowerShell", detail: "Windows PowerShell" },
        { id: "cmd", label: "Command Prompt" },
        { id: "gitbash", label: "Git Bash" },
        { id: "wsl", label: "WSL" },
      ]
    : [{ id: "", label: "Login shell" }];
  const id = (configured ?? "").trim();
  if (base.some((c) => c.id === id)) return base;
  return [{ id, label: shellLabel(id), detail: "Not found on this computer" }, ...base];
}

// A project folder's session: the local shell (the project's, else the default one) in the folder.
export function folderSession(
  folder: { path: string; shell?: string; name?: string },
  sessions: Record<string, Session>,
  settings: Settings,
): { session: Session; params: SessionParams } {
  const { session, params } = localSession(folder.shell || String(settings.defaultLocalShell ?? ""), sessions);
  return {
    session: {
      ...session,
      hostId: "local-folder",
      name: projectName({ path: folder.path, name: folder.name, lastOpenedAt: 0 }),
      currentWorkingDirectory: folder.path,
      isLocalFolder: true,
      projectPath: folder.path,
      restore: { kind: "local-folder", path: folder.path, ...(folder.shell ? { shell: folder.shell } : {}) },
    },
    params: { ...params, hostId: "local-folder", defaultDir: folder.path },
  };
}
