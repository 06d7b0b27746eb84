// Saved hosts as the page keeps them, and the group rule applied to every stored host.
import type { HostSshAdvanced } from "./sshAdvanced";

export type HostAuthType = "password" | "private_key" | "key_and_password" | "agent";

export interface SavedHost {
  id: string;
  name?: string;
  host?: string;
  port?: number;
  username?: string;
  group?: string;
  tags?: string[];
  color?: string;
  authType?: HostAuthType | string;
  vaultKeyId?: string;
  privateKeyPath?: string;
  protocol?: "ssh" | "serial" | "telnet" | string;
  sshBackend?: "builtin" | "openssh" | string;
  startupCommand?: string;
  // Set, equal to startupCommand, for a host that came from an import or a share.
  sharedStartupCommand?: string;
  defaultDirectory?: string;
  x11Forwarding?: boolean;
  persistentSession?: boolean;
  autoReconnect?: boolean;
  reconnectIntervalSec?: number;
  reconnectWindowMin?: number;
  maxReconnectAttempts?: number;
  encoding?: string;
  baudRate?: number;
  dataBits?: number;
  parity?: string;
  stopBits?: number;
  flowControl?: string;
  sshAdvanced?: HostSshAdvanced;
  // Secrets: never kept on a stored record; present only on what an editor hands in.
  password?: string;
  privateKey?: string;
  privateKeyPassphrase?: string;
  [key: string]: unknown;
}

// A host's group: trimmed, with "Default" or blank meaning none.
export function normaliseGroupName(group: unknown): string | undefined {
  const g = typeof group === "string" ? group.trim() : "";
  return g === "" || g === "Default" ? undefined : g;
}

export function normaliseHostGroup<T extends SavedHost>(host: T): T {
  const group = normaliseGroupName(host.group);
  const tags = Array.isArray(host.tags) ? host.tags : [];
  // Only the old "Default" group's own tag goes; an ungrouped host's tag of that name is the user's.
  const wasDefault = typeof host.group === "string" && host.group.trim() === "Default";
  const defaultTag = wasDefault && tags.length === 1 && tags[0] === "Default";
  const out: T = { ...host, tags: defaultTag ? [] : tags };
  if (group === undefined) delete out.group;
  else out.group = group;
  return out;
}

// A host text that names this computer.
export function isLocalHost(host: string | null | undefined): boolean {
  const h = (host ?? "").trim();
  return h === "" || h === "localhost" || h === "127.0.0.1";
}

// This computer's own shell: a host text that names this computer and no user. A host with a
// user is reached over SSH wherever it is (a forwarded port, a container, a VM), as the core
// reaches it.
export function isLocalTarget(host: unknown, username: unknown): boolean {
  return isLocalHost(typeof host === "string" ? host : "") && (typeof username === "string" ? username : "").trim() === "";
}

// A session of this computer: a local terminal or folder, or a host that is this computer's
// own shell by the rule above. Local terminals carry the user "local" but send none.
export function isLocalSessionRecord(s: { host?: unknown; username?: unknown; hostId?: unknown; isLocalFolder?: unknown; protocol?: unknown }): boolean {
  if (s.isLocalFolder === true || s.hostId === "local-terminal" || s.hostId === "local-folder") return true;
  return !s.protocol && isLocalTarget(s.host, s.username);
}
