// The user's ssh_config as the core reads it, and the rules that match its entries and jump
// hosts against the saved hosts.
import type { SavedHost } from "../../model/normalise";

export interface JumpSpec {
  host: string;
  port?: number | null;
  user?: string | null;
}

export interface ConfigHost {
  alias: string;
  hostName: string;
  user?: string | null;
  port?: number | null;
  identityFiles: string[];
  proxyJump: JumpSpec[];
  forwardAgent?: boolean | null;
  unsupported: string[];
}

export interface ConfigImport {
  path: string;
  hosts: ConfigHost[];
  warnings: string[];
  localUser: string;
}

const lower = (v: unknown) => (typeof v === "string" ? v.toLowerCase() : "");
const savedPort = (h: SavedHost) => {
  const n = Number(h.port);
  return Number.isFinite(n) && n !== 0 ? n : 22;
};

// A saved host at this address: the same host (ignoring case) and port and, when a user is
// asked for, exactly that user.
function atAddress(h: SavedHost, host: string, port: number | null | undefined, user: string | null | undefined): boolean {
  if (lower(h.host) !== lower(host) || savedPort(h) !== (port || 22)) return false;
  return !user || h.username === user;
}

export function isAlreadySaved(entry: ConfigHost, saved: readonly SavedHost[]): boolean {
  return saved.some((h) => lower(h.name) === lower(entry.alias) || atAddress(h, entry.hostName, entry.port, entry.user));
}

// A jump that names a configuration entry stands for that entry's address, port and user,
// where the jump gives none of its own.
export function jumpAddress(jump: JumpSpec, config: Pick<ConfigImport, "hosts">): JumpSpec {
  const listed = config.hosts.find((h) => lower(h.alias) === lower(jump.host));
  if (!listed) return jump;
  return { host: listed.hostName, port: jump.port || listed.port, user: jump.user || listed.user };
}

export function savedJumpHost(jump: JumpSpec, address: JumpSpec, saved: readonly SavedHost[]): SavedHost | undefined {
  return saved.find((h) => lower(h.name) === lower(jump.host) || atAddress(h, address.host, address.port, address.user));
}

export function defaultUser(config: Pick<ConfigImport, "localUser">): string {
  return config.localUser || "root";
}

// The row's second line: user@, the address, a port other than 22, the key file, the jumps.
export function entrySummary(e: ConfigHost): string {
  let s = (e.user ? e.user + "@" : "") + e.hostName;
  if (e.port && e.port !== 22) s += ":" + e.port;
  if (e.identityFiles.length > 0) s += " · " + (e.identityFiles[0].split(/[/\\]/).pop() ?? "");
  if (e.proxyJump.length > 0) s += " · via " + e.proxyJump.map((j) => j.host).join(", ");
  return s;
}
