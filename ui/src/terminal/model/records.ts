// The records the store keeps per terminal session: the session itself (observable), and
// beside it, never persisted, how to connect it again.
export type SessionStatus = "connecting" | "connected" | "reconnecting" | "disconnected";
export type SessionProtocol = "serial" | "telnet";

export interface WindowPosition {
  x: number;
  y: number;
  width: number;
  height: number;
  zIndex: number;
  isMinimized: boolean;
  isMaximized: boolean;
}

export type SessionRestore =
  | { kind: "host"; hostId: string }
  | { kind: "local-folder"; path: string; shell?: string };

export interface SerialLine {
  baudRate?: number;
  dataBits?: number;
  parity?: "none" | "even" | "odd" | string;
  stopBits?: number;
  flowControl?: "none" | "software" | "hardware" | string;
}

export interface Session {
  id: string;
  hostId: string;
  name: string;
  customName?: string;
  protocol?: SessionProtocol;
  persistentName?: string;
  accentColor?: string;
  host: string;
  port: number;
  username: string;
  status: SessionStatus;
  reconnectAttempts: number;
  reconnectCountdown?: number;
  reconnectWaitingForNetwork?: boolean;
  waitingForVault?: boolean;
  autoReconnect: boolean;
  reconnectIntervalSec: number;
  reconnectWindowMin?: number;
  currentWorkingDirectory: string;
  history: string[];
  windowPosition?: WindowPosition;
  restore?: SessionRestore;
  isLocalFolder?: boolean;
  projectPath?: string;
  authMethod?: unknown;
  authOffer?: unknown;
  tmux?: unknown;
  detectedTmuxSessions?: unknown[];
  notifyOnCompletion?: boolean;
  isProcessing?: boolean;
  activeAgent?: unknown;
  detectedAiSystems?: unknown[];
  activeAiSystemId?: string;
  // The last end of the session and the last failure, for views that show them.
  exitCode?: number | null;
  error?: string;
  [key: string]: unknown;
}

export interface TransientSecrets {
  password?: string;
  privateKey?: string;
  privateKeyPassphrase?: string;
}

export interface SessionParams {
  host: string;
  port: number;
  username: string;
  hostId: string;
  transientSecrets?: TransientSecrets;
  vaultKeyId?: string;
  defaultDir: string | null;
  startupCommand: string | null;
  sshBackend?: string;
  protocol: "ssh" | "serial" | "telnet";
  serial?: SerialLine;
  x11?: boolean;
  persistentName?: string;
  // What a host session needs to resolve its options again before each connect.
  savedHost?: import("../../hosts/model/normalise").SavedHost;
}

export const LOCAL_ACCENT = "#10b981";
export const DEFAULT_SSH_PORT = 22;
export const DEFAULT_TELNET_PORT = 23;

export const SERIAL_DEFAULTS: Required<SerialLine> = { baudRate: 115200, dataBits: 8, parity: "none", stopBits: 1, flowControl: "none" };

// Line settings as a name shows them: 115200 8N1.
export function serialLineText(line: SerialLine | undefined): string {
  const l = { ...SERIAL_DEFAULTS, ...line };
  return l.baudRate + " " + l.dataBits + String(l.parity).charAt(0).toUpperCase() + l.stopBits;
}
